#include "Markers.h"

#include "host/GRxColor.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxFactory.h"
#include "host/GRxLogicalContext.h"
#include "host/GRxStyles.h"
#include "win/Windows.h"

#include <cstdint>
#include <memory>

namespace {

constexpr int kSymbolSize = 7;

// A bottom-up 24-bit symbol on a black ground, which its style takes as transparent.
template <class Inside>
HBITMAP Symbol(std::uint8_t r, std::uint8_t g, std::uint8_t b, Inside inside)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kSymbolSize;
    info.bmiHeader.biHeight = kSymbolSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* data = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &data, nullptr, 0);
    if (!bitmap || !data)
        return bitmap;
    const int stride = (kSymbolSize * 24 + 31) / 32 * 4;
    for (int y = 0; y < kSymbolSize; ++y)
        for (int x = 0; x < kSymbolSize; ++x) {
            auto* p = static_cast<std::uint8_t*>(data) + y * stride + x * 3;
            const bool on = inside(x - kSymbolSize / 2, y - kSymbolSize / 2);
            p[0] = on ? b : 0, p[1] = on ? g : 0, p[2] = on ? r : 0;
        }
    return bitmap;
}

int Abs(int v) { return v < 0 ? -v : v; }

} // namespace

void DrawDemoMarkers(GRxFactory* factory, GRxDrawTarget& target, const std::vector<GRxPoint3f>& corners)
{
    if (!factory || corners.empty())
        return;
    std::unique_ptr<GRxMarkerManager> manager(factory->CreateMarkerManager());
    if (!manager)
        return;
    HBITMAP symbols[3] = {
        Symbol(0xFF, 0xE0, 0x20, [](int x, int y) { return x == 0 || y == 0; }),             // a cross
        Symbol(0x20, 0xE0, 0xFF, [](int x, int y) { return Abs(x) == 3 || Abs(y) == 3; }),   // a square ring
        Symbol(0xFF, 0x40, 0xC0, [](int x, int y) { return Abs(x) + Abs(y) <= 3; }),         // a diamond
    };
    target.Push(GRxDrawTarget::kPushColor | GRxDrawTarget::kPushMarkerStyle, 0);
    target.SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    for (int s = 0; s < 3; ++s) {
        GRxMarkerStyle* style = manager->GetMarkerStyle(manager->CreateMarkerStyle());
        if (!style || !symbols[s])
            continue;
        style->SetEngineType(0);
        // Black is see-through, and the symbol hangs on its centre.
        style->SetTransparentColorAndHotSpot({0.0f, 0.0f, 0.0f, 1.0f}, kSymbolSize / 2, kSymbolSize / 2);
        style->AddMarkerFromBitmap(symbols[s]);
        DeleteObject(symbols[s]);
        // Corner k takes style k mod 3.
        std::vector<unsigned> mine;
        for (unsigned k = static_cast<unsigned>(s); k < corners.size(); k += 3)
            mine.push_back(k);
        target.SetMarkerStyle(style);
        target.DrawMarkers2D(corners, &mine, 0, 1.0f, false);
    }
    target.SetMarkerStyle(nullptr);
    // The draw target's own dots beside each corner, kept in a list as screen-space items:
    // their size on screen follows the host's screen-space scale, not the zoom.
    std::uint32_t retained = 1;
    GRxLogicalContext screenSpace(GRxLogicalContext::kRetainedFlags, &retained);
    const int list = target.BeginList();
    target.ApplyLogicalContext(&screenSpace);
    target.SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    for (const GRxPoint3f& p : corners)
        target.DrawMarker2D({p.x + 0.25, p.y - 0.25, p.z}, -1, 2.0f, false);
    target.UnApplyLogicalContext(&screenSpace);
    target.EndList();
    target.ExecuteList(list);
    target.DeleteList(list);
    target.Pop(nullptr);
}
