/*
 * Replays recorded display lists in a second frame with two render items of one list altered, then
 * saves the window as a PNG. Change pushes a colour onto one item and an opacity onto the other
 * before the frame, and pops both after it, so the caller's lists stay usable.
 */
#include "SecondFrame.h"
#include "Factory/DMfactory.h"
#include "Picture.h"
#include "RenderItems/GRxRenderItem.h"

#include "host/GRxDevice.h"
#include "host/GRxDrawTarget.h"

#include <cstdio>
#include <memory>

namespace {
// One push or pop of a colour or an opacity change on an item, as the host sends them.
void Change(GRxDMFactory* factory, GRxRenderItem* item, int colorOp, int opacityOp)
{
    // An op of 1 pushes, 2 pops and 0 goes with the kind left alone. The colour and opacity data
    // are filled in whichever op is sent.
    GRxChangeData change;
    change.colorOp = colorOp;
    change.opacityOp = opacityOp;
    change.colorData.diffuse = change.colorData.ambient = {1.0f, 0.85f, 0.1f, 1.0f};
    change.colorData.emissive = {0.6f, 0.45f, 0.0f, 1.0f};
    change.opacityData.opacity = 0.3f;
    GRxBridgeChangeData bridge;
    item->ApplyChanges(change, bridge, factory, nullptr, nullptr);
}
} // namespace

bool DrawHighlightedFrame(GRxDMFactory* factory, HWND window, const std::vector<DemoList>& lists,
                          const std::string& picture)
{
    // Without a break, the last list holding at least two items wins; items 0 and 1 are both
    // needed below.
    GRxDMFactory::RenderItemList* items = nullptr;
    for (const DemoList& list : lists)
        if (GRxDMFactory::RenderItemList* found = factory->GetCRIList(list.id); found && found->size() >= 2)
            items = found;
    if (!items)
        return false;
    GRxRenderItem* highlighted = (*items)[0].get();
    GRxRenderItem* ghosted = (*items)[1].get();

    std::unique_ptr<GRxDisplay> display(factory->CreateDisplay());
    std::unique_ptr<GRxDrawTarget> target(factory->CreateDrawTarget());
    if (!display || !display->Attach(window) || !target || !target->Attach(display.get()))
        return false;
    // Pushed only after the last early return before the pops, so no failure leaves an item
    // altered.
    Change(factory, highlighted, 1, 0);
    Change(factory, ghosted, 0, 1);
    target->SetBackgroundColor({0.10f, 0.14f, 0.22f, 1.0f});
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->SetCamera(DemoSceneCamera());
    target->EnableDepthTest(true);
    for (const DemoList& list : lists)
        target->ExecuteList(list.id);
    target->EndDraw();
    display->Present();
    // The lists go back to what they drew before.
    Change(factory, highlighted, 2, 0);
    Change(factory, ghosted, 0, 2);

    // The items are already restored here, so a failed capture or write affects only the result.
    Picture pixels;
    if (!CaptureWindow(window, pixels) || !WritePng(pixels, picture))
        return false;
    std::printf("second frame, one item highlighted and one ghosted, written to %s\n", picture.c_str());
    return true;
}
