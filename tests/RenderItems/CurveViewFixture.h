#pragma once
// What the curve and dash tests share: a clean platform and a parallel view whose zoom is
// given in device pixels per world unit.
#include "RenderItems/DMCurveLineContext.h"

#include "testkit/Platform.h"

#include <gtest/gtest.h>

// A 100 x 100 unit parallel view round the origin shown on 100·zoom pixels square.
inline void FillParallelView(DMCurveLineContext& context, double zoom, const GRxLineStyle& style = {})
{
    static thread_local struct {
        GRxDirectCamera camera;
        CRect viewport;
        ZqGeMatrix3d device, projection, identity;
        DMDeviceViewport deviceViewport{};
        DMReservedValue reserved{};
        GRxLineStyle style;
    } held;
    // An owning context copies what it is given; a referencing one points at these values.
    const int pixels = static_cast<int>(100.0 * zoom);
    held.camera = GRxDirectCamera();
    held.camera.SetFieldOfView(-50.0, 50.0, -50.0, 50.0);
    held.viewport = CRect(0, 0, pixels, pixels);
    held.device = ZqGeMatrix3d();
    held.device(0, 0) = pixels / 2.0;
    held.device(0, 3) = pixels / 2.0;
    held.device(1, 1) = -pixels / 2.0;
    held.device(1, 3) = pixels / 2.0;
    held.projection = ZqGeMatrix3d();
    held.projection(0, 0) = held.projection(1, 1) = 1.0 / 50.0;
    held.deviceViewport = {0, 0, pixels, pixels};
    held.style = style;
    context.SetLineStyle(&held.style);
    context.SetModelingMatrix(&held.identity);
    context.SetViewport(&held.viewport);
    context.SetCamera(&held.camera);
    context.SetDeviceMatrix(&held.device);
    context.SetProjectionMatrix(&held.projection);
    context.SetViewProjectionMatrix(&held.projection);
    context.SetInverseViewProjectionMatrix(&held.identity);
    context.SetDeviceViewport(&held.deviceViewport);
    context.SetReservedValue(&held.reserved);
}

class CurveTest : public testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
};
