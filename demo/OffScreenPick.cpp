// The demo's off-screen picture and pick: the scene rendered off screen at twice the window's
// size in tiles and saved with SaveBMP, then the scene's rays drawn into an ID buffer with
// one identifier each and the one under a pixel picked.
#include "OffScreenPick.h"

#include "Scene.h"

#include "host/GRxCamera.h"
#include "host/GRxDrawTarget.h"
#include "host/GRxFactory.h"
#include "host/GRxIDBuffer.h"
#include "host/GRxOffScreen.h"
#include "nimbal/Testing.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <set>

namespace {
// The stand-in device plays a small GPU here: no target side beyond 512 pixels, so that the
// picture takes several tiles (the off-screen device halves its tile size until targets come).
constexpr unsigned kSmallGPUTargetSide = 512;
constexpr unsigned kFirstRayID = 1000;

struct IDSet : GRxIDBufferCallback {
    std::set<unsigned> ids;
    void OnID(unsigned id) override { ids.insert(id); }
};

// The scene's 24 rays round (-4, 0), ray i with identifier 1000 + i.
void DrawPickableRays(GRxDrawTarget& target)
{
    for (unsigned i = 0; i < 24; ++i) {
        const double a = 2.0 * std::numbers::pi * i / 24.0;
        target.SetCurrentID(kFirstRayID + i);
        target.DrawLine({-4.0 + 0.5 * std::cos(a), 0.5 * std::sin(a), 0.0},
                        {-4.0 + 3.5 * std::cos(a), 3.5 * std::sin(a), 0.0}, nullptr);
    }
}

// The identifier nearest to the pixel within a 5 x 5 aperture, as a host picks; 0 for none.
unsigned PickNear(GRxIDBuffer& buffer, int x, int y)
{
    unsigned best = 0;
    int bestDistance = 1 << 30;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (const unsigned id = buffer.GetID(x + dx, y + dy); id && dx * dx + dy * dy < bestDistance) {
                best = id;
                bestDistance = dx * dx + dy * dy;
            }
    return best;
}
} // namespace

bool RenderOffScreenPicture(GRxFactory* factory, HWND window, const std::string& path)
{
    Nimbal::Testing::Settings().largestTargetMade = kSmallGPUTargetSide;
    std::unique_ptr<GRxOffScreen> offScreen(factory->CreateOffScreen());
    std::unique_ptr<GRxDrawTarget> target(factory->CreateDrawTarget());
    bool saved = false;
    if (offScreen && target && offScreen->Begin(window, CRect(0, 0, 2 * kSceneWidth, 2 * kSceneHeight), 0) &&
        target->Attach(offScreen.get())) {
        target->SetBackgroundColor({0.10f, 0.14f, 0.22f, 1.0f});
        target->SetCamera(DemoSceneCamera());
        target->BeginDraw();
        const int tiles = target->GetNumberOfTiles();
        for (int tile = 0; tile < tiles; ++tile) {
            target->BeginTile(tile);
            target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
            DrawDemoSceneLines(*target);
            target->EndTile(tile);
        }
        target->EndDraw();
        saved = offScreen->SaveBMP(Win::FromUtf8(path).c_str());
        const CRect extent = offScreen->GetExtent();
        std::printf("\noff-screen picture of %d x %d pixels drawn in %d tiles%s%s\n", extent.Width(), extent.Height(),
                    tiles, saved ? ", saved to " : ", not saved", saved ? path.c_str() : "");
    } else {
        std::fprintf(stderr, "could not begin the off-screen picture\n");
    }
    target.reset();
    offScreen.reset();
    Nimbal::Testing::Settings().largestTargetMade = 0;
    return saved;
}

bool PickInIDBuffer(GRxFactory* factory)
{
    std::unique_ptr<GRxIDBuffer> buffer(factory->CreateIDBuffer());
    std::unique_ptr<GRxDrawTarget> drawing(factory->CreateDrawTarget());
    std::unique_ptr<GRxIDBufferDrawTarget> target(factory->CreateIDBufferDrawTarget());
    if (!buffer || !drawing || !target || !buffer->Begin(nullptr, CSize(kSceneWidth, kSceneHeight), 32, 0)) {
        std::fprintf(stderr, "could not begin the ID buffer\n");
        return false;
    }
    target->SetTarget(drawing.get());
    if (!target->Attach(buffer.get())) {
        std::fprintf(stderr, "could not attach to the ID buffer\n");
        return false;
    }
    target->SetBackgroundColor({0.0f, 0.0f, 0.0f, 0.0f}); // identifier 0: nothing
    target->SetCamera(DemoSceneCamera());
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    DrawPickableRays(*target);
    target->EndDraw();

    IDSet found;
    target->EnumerateIDs(&found);
    // The middle of ray 3 (45 degrees): world (-4 + 2 cos 45, 2 sin 45), 40 pixels a unit
    // round the window's centre; the ID buffer counts rows from the bottom.
    const double a = std::numbers::pi / 4.0;
    const int x = static_cast<int>((-4.0 + 2.0 * std::cos(a) + 8.0) * 40.0);
    const int row = static_cast<int>((6.0 - 2.0 * std::sin(a)) * 40.0);
    const unsigned picked = PickNear(*buffer, x, kSceneHeight - 1 - row);
    std::printf("ID buffer: %zu identifiers drawn; the pick at pixel (%d, %d) found ", found.ids.size(), x, row);
    if (picked)
        std::printf("identifier %u (ray %u)\n", picked, picked - kFirstRayID);
    else
        std::printf("nothing\n");
    return picked == kFirstRayID + 3;
}
