// Strings of any code units through the shaping and glyph path of a text style: the first
// byte picks the implementation mode and the shaping switch, the rest are code units of
// 16 bits (surrogates, controls and every plane's characters) with, now and then, a raw
// 32-bit value past Unicode. Measuring, preparing and collecting codes must never fail hard.
#include "FuzzInput.h"

#include "ImagesAndText/DMtextstyle.h"

#include "win/Testing.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {
struct Styles {
    std::unique_ptr<GRxDMFontManager> manager;
    GRxDMTextStyle* styles[3] = {};
};

Styles& Made()
{
    static Styles* made = [] {
        auto* s = new Styles;
        Win::Testing::SetFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        s->manager = std::make_unique<GRxDMFontManager>(Fuzz::StartedFactory());
        const EImplementation modes[3] = {kBitmapText, kTextureText, kHighResolutionText};
        for (int i = 0; i < 3; ++i) {
            const int index = s->manager->AddTextStyle(GRxTextStyleTemplate(L"DejaVu Sans", 12.0, modes[i]));
            s->styles[i] = static_cast<GRxDMTextStyle*>(s->manager->GetTextStyle(index));
        }
        std::atexit([] { delete made; });
        return s;
    }();
    return *made;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Reader input(data, size);
    const auto choice = input.Take<std::uint8_t>();
    GRxDMTextStyle* style = Made().styles[choice % 3];
    style->ComplexShaping((choice & 0x4) != 0);
    style->SetVertical((choice & 0x8) != 0);
    std::wstring text;
    while (!input.Empty() && text.size() < 600) {
        const auto unit = input.Take<std::uint16_t>();
        if (unit == 0xFFFF)
            text += static_cast<wchar_t>(input.Take<std::uint32_t>() | 0x110000u);
        else if (unit != 0)
            text += static_cast<wchar_t>(unit);
    }
    const CString string(text);
    style->PrepareGlyphs(string);
    std::vector<std::int32_t> codes;
    style->CollectCharCodes(string, codes);
    style->GetTextBox(string);
    style->GetTextSize(string);
    style->GetStringAdvance(string);
    return 0;
}
