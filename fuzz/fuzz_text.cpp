// Text drawn as the host draws it: a style made from the input (implementation mode, height,
// aspect ratio, spacing, weight, orientation, italic, backwards, inverted, vertical, the cell
// height option) and a string of arbitrary UTF-8 (overlong forms, surrogates and values past
// Unicode decoded as they come), measured and drawn in 3D and 2D, with and without shaping,
// at once and into a display list that is then executed. Heights and ratios are a byte's
// worth of ordinary values or, on a high first byte, the raw doubles of the input.
#include "FuzzInput.h"

#include "DrawTarget/DMdrawtarget.h"
#include "ImagesAndText/DMtextstyle.h"

#include "host/GRxCamera.h"
#include "win/Testing.h"

#include <cstdlib>
#include <string>

namespace {

double Value(Fuzz::Reader& in, double ordinary)
{
    const auto choice = in.Take<std::uint8_t>();
    if (choice < 0xC0)
        return ordinary * (choice % 64) / 8.0;
    return in.Take<double>();
}

// UTF-8 as a lenient decoder reads it: every lead byte takes the continuation bytes that
// follow it, whatever value they make; a stray byte stands for itself.
std::wstring Decoded(const std::string& bytes)
{
    std::wstring text;
    for (std::size_t i = 0; i < bytes.size() && text.size() < 12;) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        const int more = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        std::uint32_t code = more ? lead & (0x3Fu >> more) : lead;
        for (int k = 0; k < more && i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; ++k)
            code = (code << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3F);
        if (code != 0)
            text += static_cast<wchar_t>(code);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMFactory* factory = Fuzz::StartedFactory();
    if (!factory)
        std::abort();
    static const bool font = [] {
        Win::Testing::SetFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        return true;
    }();
    (void)font;
    GRxDMDrawTarget* target = Fuzz::StartedTarget();
    if (!target)
        std::abort();

    Fuzz::Reader in(data, size);
    const auto mode = static_cast<EImplementation>(in.Take<std::uint8_t>() % 5);
    const auto flags = in.Take<std::uint8_t>();
    GRxTextStyleTemplate style(L"DejaVu Sans", Value(in, 4.0), mode);
    style.SetAspectRatio(Value(in, 0.25));
    style.SetSpacing(Value(in, 0.25));
    style.SetFontWeight(in.Take<std::uint8_t>() * 4);
    style.SetOrientation(in.Take<std::int16_t>());
    style.SetFontStyle(flags & 1);
    style.SetBackwards(flags & 2);
    style.SetInverted(flags & 4);
    style.SetVertical(flags & 8);
    style.SetOptionFlags(flags & 16 ? GRxTextStyleTemplate::kMeasureByCellHeight : 0);
    const std::wstring text = Decoded(in.Rest());

    GRxDMFontManager manager(factory);
    auto* textStyle = static_cast<GRxDMTextStyle*>(manager.GetTextStyle(manager.AddTextStyle(style)));
    if (!textStyle)
        std::abort();
    const CString string(text);
    target->BeginDraw();
    target->SetCamera(Fuzz::ParallelView());
    target->SetTextStyle(textStyle);
    if (flags & 32)
        target->Push(0, 0x1000); // shaping on
    textStyle->GetTextBox(string);
    textStyle->GetTextExtents(target, string);
    target->DrawText3D(string);
    target->DrawText2D(ZqGePoint3d{1, 1, 0}, string, (flags & 64) != 0);
    target->DrawText2D(ZqGePoint3d{1, 1, 0}, 0.5, string, false);
    if (flags & 128) {
        const int list = target->BeginList();
        target->DrawText3D(string);
        target->EndList();
        target->ExecuteList(list);
        target->DeleteList(list);
    }
    if (flags & 32) {
        int second = 0;
        target->Pop(&second);
    }
    target->SetTextStyle(nullptr);
    target->EndDraw();
    return 0;
}
