// Point clouds: stylization instances and their parameters, the native renderer as the
// reality-capture SDK's visitor, the view bridge's level of detail, and the draw call.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMfactory.h"
#include "PointCloud/DMPointAttributes.h"
#include "PointCloud/DMPointCloudEffects.h"
#include "PointCloud/DMPointCloudRenderer.h"
#include "PointCloud/GRxPointCloudGeom.h"

#include "capture/Testing.h"
#include "host/GRxPointCloud.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

using namespace Nimbal::Devices;
namespace SDK = Vorandel::Depthory::SDK::Interface;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Interning gives equal texts the same pointer, so the tests compare names with a plain EXPECT_EQ
// on pointers and never look at the characters.
const UString* Name(const wchar_t* text) { return UString::Intern(text); }

// Reads one component of a float parameter whose width the caller need not know. The widths 16, 4,
// 3 and 1 are tried in turn and the first read that succeeds ends the chain. The array starts
// zeroed, and component must stay below 16.
float FloatOf(const EffectInstance* instance, const wchar_t* name, int component = 0)
{
    float v[16] = {};
    EXPECT_TRUE(instance->GetFloats(Name(name), v, 16) || instance->GetFloats(Name(name), v, 4) ||
                instance->GetFloats(Name(name), v, 3) || instance->GetFloats(Name(name), v, 1))
        << "no float parameter " << UString::Intern(name)->Utf8();
    return v[component];
}
int IntOf(const EffectInstance* instance, const wchar_t* name)
{
    // The result of GetInt is not checked here. The odd starting value is there so that a read
    // that leaves v alone shows up as -12345 in the failed comparison, not as a plausible 0.
    std::int32_t v = -12345;
    instance->GetInt(instance->ParameterIndex(Name(name)), v);
    return v;
}
bool BoolOf(const EffectInstance* instance, const wchar_t* name)
{
    bool v = false;
    EXPECT_TRUE(instance->GetBool(instance->ParameterIndex(Name(name)), v)) << UString::Intern(name)->Utf8();
    return v;
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kZero[3] = {0, 0, 0};

// Serves two kinds of test. Those that call Prepare and Renderer drive the container, the two
// instances and the renderer by hand; those that call AddPoints and Draw go through the draw
// target, which hangs its own geometry and helper on m_resource. Both share the engine and the
// cloud that reads from it.
class PointCloudTest : public DrawnPictureTest {
protected:

    AVirtualDevice* Device(GRxDMDrawTarget* target) { return target->GetDMFactory()->GetVirtualDevice(); }
    void TearDown() override
    {
        // The references are dropped before the base class tears down. Left to the member
        // destructors they would go only afterwards, because GoogleTest destroys the fixture
        // object after TearDown has returned.
        m_plain.reset(), m_lidar.reset(), m_container.reset();
        DrawnPictureTest::TearDown();
    }
    // An attached draw target, a container of the cloud (with its style as set) and the plain
    // and LiDAR instances.
    bool Prepare()
    {
        // The cloud's style has to be set before this runs: the instances are acquired here, and
        // their names are made from the style's type, point size and render option.
        m_target = Attached();
        if (!m_target)
            return false;
        m_device = Device(m_target);
        m_container = new GRxDMPointCloudAttributesContainer(&m_cloud, kIdentity, kZero);
        m_plain = m_container->AcquireEffectInstance(m_device, nullptr, 0, nullptr);
        // 256 is bit 8 of the macro flags, the one that switches LIDAR_FORMAT_ENABLE at index 8 of
        // the container's macros. The plain instance above is acquired with no flag set.
        m_lidar = m_container->AcquireEffectInstance(m_device, nullptr, 256, nullptr);
        return m_plain && m_lidar;
    }
    // Builds a renderer from what Prepare left in the members, so Prepare must have succeeded
    // first. The tests then call the visitor methods themselves, without an engine visit in
    // between.
    AutoPtr<PointCloudNativeRenderer> Renderer()
    {
        AutoPtr<PointCloudNativeRenderer> renderer = new PointCloudNativeRenderer(m_device);
        renderer->Instances(m_plain.get(), m_lidar.get());
        renderer->Container(m_container.get());
        renderer->TakeDrawContext(m_target->DrawContext());
        return renderer;
    }

    // A cloud of explicit points in model space drawn with identity scan transform.
    void AddPoints(std::vector<SDK::QPPoint> points, bool lidar = false)
    {
        // The engine answers a refused scan with -1 and an accepted one with its index from 0 up.
        // A failed ASSERT in a helper leaves only the helper, so the calling test still runs on.
        ASSERT_GE(m_engine.AddPointScan(std::move(points), {}, lidar), 0);
    }
    static SDK::QPPoint Point(double x, double y, std::uint32_t argb)
    {
        SDK::QPPoint p;
        p.x = x, p.y = y, p.z = 0, p.argb = argb;
        return p;
    }
    void Draw(GRxDMDrawTarget* target, int view = 1)
    {
        GRxPointCloudDrawParameters parameters;
        parameters.resource = &m_resource;
        parameters.source = &m_cloud;
        // The number given here is the id under which View finds the engine's camera view after
        // the draw.
        parameters.drawValue = view;
        target->DrawPointCloudK2(parameters);
    }
    // Returns null when no view has the id, which the tests check before they use the result. The
    // pointer stays the engine's; callers here do not delete it.
    SDK::QPCameraView* View(int id) const
    {
        for (int i = 0; i < m_engine.GetViewCount(); ++i)
            if (m_engine.GetView(i)->GetId() == id)
                return m_engine.GetView(i);
        return nullptr;
    }

    // Members are destroyed in reverse order, so the resource goes first, with any geometry and
    // helper still on it, then the cloud that the helper's container uses, and last the engine the
    // cloud points to. Keep this order when adding members.
    SDK::QPEngine m_engine;
    GRxPointCloud m_cloud{&m_engine};
    GRxGeometryResource m_resource;
    GRxDMDrawTarget* m_target = nullptr;
    AVirtualDevice* m_device = nullptr;
    AutoPtr<GRxDMPointCloudAttributesContainer> m_container;
    AutoPtr<EffectInstance> m_plain, m_lidar;
};

// A visitor that counts what a visit hands it.
struct CountingVisitor : SDK::IQPVisiblePointVisitor {
    int begins = 0, ends = 0, scans = 0, nodes = 0;
    std::uint64_t points = 0;
    void OnVisitBegin() override { ++begins; }
    void OnVisitEnd() override { ++ends; }
    void OnScanBegin(const SDK::QPScanRecord&) override { ++scans; }
    void OnScanEnd(const SDK::QPScanRecord&) override {}
    void OnNodeBegin(const SDK::QPNodeRecord&) override { ++nodes; }
    void OnNodeEnd(const SDK::QPNodeRecord&) override {}
    bool OnPoints(const void*, std::uint32_t count) override
    {
        points += count;
        return true;
    }
};

// A perspective camera over a terrain of the given edge, from a height above its centre.
SDK::QPCameraView* TerrainView(double edge, double height, int id)
{
    // Column vectors: view = translate(-centre, -centre, -height); projection with a 60 degree
    // field of view on a square viewport.
    SDK::QPTransform modelView;
    // The matrix is stored row by row, so the translation of a column-vector transform sits in
    // elements 3, 7 and 11. With edge 100 and height 60 the terrain's centre (50, 50, 0) lands at
    // (0, 0, -60), straight ahead of a camera looking down -z.
    modelView.matrix.m[3] = -edge / 2, modelView.matrix.m[7] = -edge / 2, modelView.matrix.m[11] = -height;
    SDK::QPProjection projection;
    // The angle is half the field of view: pi / 6 is 30 degrees, so f is about 1.732. From a
    // height of 60 the view reaches 60 * tan 30 = 34.6 to each side of the centre.
    const double f = 1.0 / std::tan(3.14159265 / 6), n = 0.1, far = 1e6;
    projection.matrix = {};
    projection.matrix.m[0] = f, projection.matrix.m[5] = f;
    projection.matrix.m[10] = -(far + n) / (far - n), projection.matrix.m[11] = -2 * far * n / (far - n);
    // Puts -z into w, so the perspective divide shrinks what lies farther from the camera.
    projection.matrix.m[14] = -1;
    // The caller owns the new view. One that was added to an engine has to be removed from it
    // before it is deleted.
    return new SDK::QPCameraView(modelView, projection, 512, 512, 2.0, id, 0);
}

} // namespace

TEST(PointCloudEffects, InstanceNamesAndTechniquesFollowTypeAndPointSize)
{
    // A point size of 1 selects the NoGS stock names, larger sizes the plain ones. Technique and
    // stock name are looked up separately and need not agree on the suffix: type 6 at size 1 has
    // it in the stock name only.
    struct Case {
        int type, pointSize;
        const wchar_t* prefix;
        const wchar_t* technique;
    } cases[] = {
        {0, 3, L"Stock_PointCloud_SimpleColor", L"RenderSimpleColor"},
        {3, 4, L"Stock_PointCloud_NormalRamp", L"RenderNormalRamp"},
        {6, 1, L"Stock_PointCloud_IntensityRampNoGS", L"RenderIntensityRamp"},
        {7, 1, L"Stock_PointCloud_ClassRampNoGS", L"RenderClassificationRampNoGS"},
        {1, 1, L"Stock_PointCloud_TrueColorNoGS", L"RenderTrueColorNoGS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " size " + std::to_string(c.pointSize));
        EXPECT_EQ(DMPointCloudEffects::GetPointCloudTechniqueName(c.type, c.pointSize), Name(c.technique));
        EXPECT_EQ(DMPointCloudEffects::StockName(c.type, c.pointSize), Name(c.prefix));
    }
    // The arguments are type, render option, point size, plane count and thread id. Type 3 gives
    // NormalRamp, then follow option 3, 6 planes and thread 1234; size 4 adds no text of its own.
    EXPECT_EQ(DMPointCloudEffects::MakePointCloudEffectKey(3, 3, 4, 6, 1234), Name(L"Stock_PointCloud_NormalRamp3_6_1234"));
    EXPECT_EQ(DMPointCloudEffects::MakePointCloudEffectKey(8, 0, 1, 6, 1), nullptr) << "a type out of range";
}

TEST(PointCloudEffects, MacroFlagsSwitchTheirMacrosAndThePlaneCountStays)
{
    GRxPointCloud cloud;
    AutoPtr<GRxDMPointCloudAttributesContainer> container =
        new GRxDMPointCloudAttributesContainer(&cloud, kIdentity, kZero);
    EXPECT_EQ(container->LimitPlaneCount(), 6);
    // A new container has no point size yet and reports -1. After UpdateEffectParameters
    // GetPointSize gives the style's size, as TheStyleStateReachesBothInstances checks.
    EXPECT_EQ(container->GetPointSize(), -1);
    EXPECT_EQ(container->EffectPointSize(), -1);
    ASSERT_EQ(container->Macros().size(), 11u);
    for (const ShaderMacro& m : container->Macros())
        EXPECT_STREQ(m.value, "(1)") << m.name;
    // 0x101 is 256 + 1, bits 8 and 0, so of the ten flag macros just those at index 0 and 8 stay
    // on. Index 10 is no flag: it holds the plane count and is written without parentheses.
    DMPointCloudEffects::SetPointCloudMacroFlags(*container, 0x101);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_STREQ(container->Macros()[i].value, i == 0 || i == 8 ? "(1)" : "(0)") << container->Macros()[i].name;
    EXPECT_STREQ(container->Macros()[10].name, "LIMITBOX_PLANES");
    EXPECT_STREQ(container->Macros()[10].value, "6");
}

TEST(PointCloudEffects, LimitBoxFacesOfAnAxisAlignedBoxHaveUnitNormals)
{
    // Corners in the order the face table expects: bottom 0-3 counter-clockwise, top 4-7 above them.
    const double box[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    // The box has edges of 2, so the cross product of two edges meeting at a corner has length 4;
    // a normal left unscaled would clearly miss the tolerance.
    for (const auto& plane : DMPointCloudEffects::LimitBoxPlanes(box))
        EXPECT_NEAR(std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]), 1.0, 1e-6);
    // A normal whose components sum to zero stays as it is.
    const double skew[8][3] = {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 0, 3}, {-3, -3, 0}, {0, 0, 0}, {0, 0, 0}, {-3, -3, 3}};
    // The edges from corner 0 to corners 3 and 4 are (0, 0, 3) and (-3, -3, 0), and their cross
    // product is (9, -9, 0). Its components add up to 0, so it keeps its length of about 12.7;
    // scaled to unit length it would begin with 0.707.
    const auto planes = DMPointCloudEffects::LimitBoxPlanes(skew);
    EXPECT_FLOAT_EQ(planes[0][0], 9.0f);
    EXPECT_FLOAT_EQ(planes[0][1], -9.0f);
}

TEST_F(PointCloudTest, InstancesAreCachedPerStyleAndThread)
{
    m_cloud.Style().setType(GRxPointCloudStyle::kNormalRamp);
    m_cloud.Style().setPointSize(4);
    m_cloud.Style().setRenderOption(3);
    ASSERT_TRUE(Prepare());
    AVirtualDevice* device = m_device;
    GRxDMPointCloudAttributesContainer* container = m_container.get();
    EffectInstance* first = m_plain.get();
    EffectInstance* lidar = m_lidar.get();
    // The name ends in the id of the calling thread, so the expected text can only be put together
    // at run time, on the thread that called Prepare.
    const std::wstring key = L"Stock_PointCloud_NormalRamp3_6_" + std::to_wstring(DMPointCloudEffects::CurrentThreadId());
    EXPECT_EQ(first->Name(), Name(key.c_str()));
    EXPECT_EQ(container->AcquireEffectInstance(device, nullptr, 0, nullptr).get(), first) << "cached";
    EXPECT_NE(lidar, first);
    // Prepare acquired the LiDAR instance last, which switched this macro on. The acquire just
    // above was answered from the cache and left the macros as they were.
    EXPECT_STREQ(container->Macros()[8].value, "(1)") << "LIDAR_FORMAT_ENABLE for the LiDAR instance";

    AutoPtr<EffectInstance> other;
    // The join makes it certain that other is written before this thread reads it, and keeps the
    // captured references valid for the thread's whole life. The container itself is never used by
    // two threads at once here.
    std::thread([&] { other = container->AcquireEffectInstance(device, nullptr, 0, nullptr); }).join();
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), first);
    const std::wstring otherName = other->Name()->Text();
    // Cutting both names at their last underscore removes the thread id and leaves type, render
    // option and plane count to compare.
    EXPECT_EQ(otherName.substr(0, otherName.rfind(L'_')), key.substr(0, key.rfind(L'_'))) << "only the thread differs";

    // A missing effect falls back to the simple-colour stock instance.
    m_cloud.Style().setPointSize(1);
    // The style is still a normal ramp and the size is now 1, yet the fallback is neither a ramp
    // nor a NoGS instance: it has one fixed name.
    AutoPtr<EffectInstance> fallback = container->AcquireEffectInstance(device, nullptr, 0, Name(L"NoSuchEffect"));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->Name(), Name(L"Stock_PointCloud_SimpleColor")) << (fallback->Name() ? fallback->Name()->Utf8() : "(none)");
    EXPECT_EQ(container->RegionTexture(), nullptr) << "no region highlight, no region texture";
}

TEST_F(PointCloudTest, TheStyleStateReachesBothInstances)
{
    m_cloud.Style().setType(GRxPointCloudStyle::kSingleColor);
    m_cloud.Style().setPointSize(5);
    // The region flag is needed for the texture checks below; the container of the test above,
    // which draws no region highlight, has no region texture.
    m_cloud.Style().setRenderOption(GRxPointCloudStyle::kLimitBox | GRxPointCloudStyle::kLighting |
                                    GRxPointCloudStyle::kHighlightRegion);
    m_cloud.Style().setShadingMode(1);
    m_cloud.Style().setPointColor({0.25f, 0.5f, 0.75f, 1.0f});
    m_cloud.SetRegionColor(3, {10, 20, 30, 40});
    ASSERT_TRUE(Prepare());
    GRxDMPointCloudAttributesContainer* container = m_container.get();
    container->UpdateEffectParameters(m_device, m_plain.get(), m_lidar.get());
    for (EffectInstance* instance : {m_plain.get(), m_lidar.get()}) {
        EXPECT_EQ(IntOf(instance, L"gPointSize"), 5);
        EXPECT_EQ(IntOf(instance, L"gMaxPointSize"), 8);
        EXPECT_EQ(IntOf(instance, L"gLimitPlaneCount"), 6);
        EXPECT_EQ(IntOf(instance, L"gRegionCount"), 64);
        EXPECT_TRUE(BoolOf(instance, L"gSpecularEnable"));
        EXPECT_FLOAT_EQ(FloatOf(instance, L"gGlossiness"), 4.0f);
        EXPECT_FLOAT_EQ(FloatOf(instance, L"gPointColor", 2), 0.75f);
        EXPECT_EQ(instance->GetTexture(instance->ParameterIndex(Name(L"gRegionTex"))), container->RegionTexture());
    }
    EXPECT_EQ(container->GetPointSize(), 5);
    ASSERT_NE(container->RegionTexture(), nullptr);
    // Region 3 is the texel at index 3. Copying the texel into bytes compares the components in
    // memory order, so the check does not depend on how the machine orders the bytes of a 32-bit
    // word.
    const std::uint32_t texel = container->RegionTexture()->TheTexture()->Pixels()[3];
    std::uint8_t bytes[4];
    std::memcpy(bytes, &texel, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 40);
}

TEST_F(PointCloudTest, ScanAndNodeParametersGoToTheInstanceOfTheScansFormat)
{
    m_cloud.Style().setType(GRxPointCloudStyle::kIntensityRamp);
    m_cloud.SetFlags(1);
    ASSERT_TRUE(Prepare());
    AVirtualDevice* device = m_device;
    AutoPtr<EffectInstance> plain = m_plain, lidar = m_lidar;
    AutoPtr<PointCloudNativeRenderer> renderer = Renderer();

    SDK::QPScanRecord scan;
    // The style asks for an intensity ramp but this scan has no intensities, the combination that
    // must turn gForceTrueColor on.
    scan.color[0] = 0.5f, scan.rootRadius = 12.5f, scan.maxDepth = 7, scan.hasIntensity = 0;
    scan.transform.matrix.m[3] = 4.0; // x translation
    SDK::QPNodeRecord node;
    node.lowerLeft[0] = 1, node.lowerLeft[1] = 2, node.lowerLeft[2] = 3, node.regionIndex = 9;
    // Point format 0 belongs to the LiDAR instance and format 1 to the plain one. Each round also
    // checks that the other instance was not written.
    struct Case {
        std::uint32_t format;
        EffectInstance* written;
        EffectInstance* untouched;
    } cases[] = {{0, lidar.get(), plain.get()}, {1, plain.get(), lidar.get()}};
    for (const Case& c : cases) {
        SCOPED_TRACE("point format " + std::to_string(c.format));
        scan.pointFormat = c.format;
        // Without this reset the second round would fail: the first one leaves 7 in the LiDAR
        // instance, which is then the one expected to be untouched.
        for (EffectInstance* instance : {plain.get(), lidar.get()})
            instance->SetInt(instance->ParameterIndex(Name(L"gMaxDepth")), 0);
        renderer->OnScanBegin(scan);
        EXPECT_EQ(renderer->Mode(), static_cast<int>(c.format));
        EXPECT_EQ(IntOf(c.written, L"gMaxDepth"), 7);
        EXPECT_EQ(IntOf(c.untouched, L"gMaxDepth"), 0);
        EXPECT_FLOAT_EQ(FloatOf(c.written, L"gRootRadius"), 12.5f);
        EXPECT_FLOAT_EQ(FloatOf(c.written, L"gScanColor", 3), 0.7f);
        // The scan's transform has its x translation in element 3, row 0 and column 3. The
        // shader's matrix is the transpose, which moves it to row 3 and column 0, element 12.
        EXPECT_FLOAT_EQ(FloatOf(c.written, L"gScanMatrix", 12), 4.0f) << "translation in elements 12 to 14";
        EXPECT_TRUE(BoolOf(c.written, L"gScanHighLight"));
        // Unlike the other scan parameters, this one is set in both instances, whichever format
        // the scan has.
        EXPECT_TRUE(BoolOf(plain.get(), L"gForceTrueColor")) << "intensity ramp of a scan without intensities";
        EXPECT_TRUE(BoolOf(lidar.get(), L"gForceTrueColor"));
        // A node carries no format of its own. Its parameters go to the instance that the last
        // OnScanBegin chose, so the scan has to begin first.
        renderer->OnNodeBegin(node);
        EXPECT_FLOAT_EQ(FloatOf(c.written, L"gLowLeft", 1), 2.0f);
        EXPECT_EQ(IntOf(c.written, L"gGlobalRegionIndex"), 9);
    }
    // A scan of a format neither instance draws writes no scan parameters and draws nothing.
    scan.pointFormat = 7;
    // 99 is a value no earlier step has written, so finding it in either instance would mean that
    // the scan had been applied.
    scan.maxDepth = 99;
    device->ClearDraws();
    renderer->OnScanBegin(scan);
    // One plain point is four 32-bit words, with the colour in the third.
    const std::uint32_t packed[4] = {0, 0, 0xFFFFFFFF, 0};
    EXPECT_TRUE(renderer->OnPoints(packed, 1));
    EXPECT_NE(IntOf(plain.get(), L"gMaxDepth"), 99);
    EXPECT_NE(IntOf(lidar.get(), L"gMaxDepth"), 99);
    EXPECT_TRUE(device->Draws().empty());
    EXPECT_EQ(renderer->VisitedPoints(), 1u) << "counted as visited all the same";
}

TEST_F(PointCloudTest, BlocksAreDrawnInChunksOfThePackedFormats)
{
    // Multithreaded drawing: the device does not take draws of any size.
    Host::Testing::Settings().multiThreading = true;
    Host::Testing::Settings().threadCount = 2;
    ASSERT_TRUE(Prepare());
    AVirtualDevice* device = m_device;
    AutoPtr<EffectInstance> plain = m_plain, lidar = m_lidar;
    AutoPtr<PointCloudNativeRenderer> renderer = Renderer();
    struct Case {
        std::uint32_t format;
        const wchar_t* name;
        unsigned stride;
        // A chunk holds as many whole points as fit in 1 MiB (1048576 bytes): 65536 of 16 bytes,
        // or 52428 of 20 bytes, which make 1048560. The rest of the 100000 points follows in a
        // second draw, 34464 or 47572.
        std::vector<unsigned> chunks;
    } cases[] = {{1, L"PackedPointFormat", 16, {65536, 34464}}, {0, L"PackedPointFormatLidar", 20, {52428, 47572}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(UString::Intern(c.name)->Utf8());
        SDK::QPScanRecord scan;
        scan.pointFormat = c.format;
        renderer->OnScanBegin(scan);
        // The points are all zero bytes; the test looks at counts, strides and instances, not at
        // what is pictured.
        std::vector<std::uint8_t> points(100000u * c.stride);
        device->ClearDraws();
        ASSERT_TRUE(renderer->DrawPoints(points.data(), 100000));
        ASSERT_EQ(device->Draws().size(), c.chunks.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const DrawRecord& d = device->Draws()[i];
            EXPECT_EQ(d.primitiveType, 1);
            EXPECT_EQ(d.primitiveCount, c.chunks[i]);
            EXPECT_EQ(d.sourceFormat, Name(c.name));
            EXPECT_EQ(d.sourceStride, c.stride);
            EXPECT_EQ(d.instance.get(), c.format == 0 ? lidar.get() : plain.get());
        }
        EXPECT_EQ(device->AcquireFormat(Name(c.name))->Stride(), c.stride);
    }
}

TEST_F(PointCloudTest, ADeviceOfSingleThreadedDrawingTakesABlockInOneDraw)
{
    ASSERT_TRUE(Prepare());
    AVirtualDevice* device = m_device;
    // Bit 0 of the device flags marks single-threaded drawing. The test asserts it first, as the
    // single draw below depends on it.
    ASSERT_EQ(device->CreationParameters()->DeviceFlags() & 1u, 1u);
    AutoPtr<PointCloudNativeRenderer> renderer = Renderer();
    renderer->OnScanBegin(SDK::QPScanRecord{});
    std::vector<std::uint8_t> points(100000u * 16);
    device->ClearDraws();
    ASSERT_TRUE(renderer->DrawPoints(points.data(), 100000));
    // In chunks the same block would have taken two draws, since 100000 is more than 65536.
    ASSERT_EQ(device->Draws().size(), 1u);
    EXPECT_EQ(device->Draws()[0].primitiveCount, 100000u);
}

TEST(CaptureVisit, VisibleCountsStayWithinTheBudgetAndFarViewsAreCoarser)
{
    // The settings are shared by the whole test program, so they are reset before the sizes are
    // changed, and changed before the scan is built.
    Capture::Testing::Reset();
    Capture::Testing::Settings().leafPoints = 1024;
    Capture::Testing::Settings().samplePoints = 512;
    SDK::QPEngine engine;
    ASSERT_EQ(engine.AddTerrainScan(200000, 100.0, 7, {}), 0);
    struct Case {
        double height;
        // The first three cases differ only in budget, the last two only in height. At 60 the
        // terrain, 100 wide, overfills the view; at 2000 the view is about 2309 wide and the
        // terrain covers roughly 22 of its 512 pixels.
        int budget; // thousands
    } cases[] = {{60, 0}, {60, 5}, {60, 1000}, {2000, 1000}};
    std::vector<double> levels;
    std::vector<std::uint64_t> counts;
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height) + " budget " + std::to_string(c.budget));
        SDK::QPCameraView* view = TerrainView(100.0, c.height, 1);
        ASSERT_TRUE(engine.AddView(view));
        ASSERT_TRUE(engine.SetPointBudget(c.budget));
        CountingVisitor visitor;
        ASSERT_TRUE(engine.VisitVisiblePoints(view, &visitor, -1));
        EXPECT_EQ(visitor.begins, 1);
        EXPECT_EQ(visitor.ends, 1);
        // The budget counts thousands of points, so 5 allows 5000. It is an upper bound and not a
        // target: a far view may stop well short of it.
        EXPECT_LE(visitor.points, static_cast<std::uint64_t>(c.budget) * 1000);
        EXPECT_EQ(visitor.points, Capture::Testing::LastVisit().points);
        counts.push_back(visitor.points);
        levels.push_back(Capture::Testing::LastVisit().meanLevel);
        // The view must leave the engine before it is deleted, or the engine would keep a dangling
        // pointer. The next round then adds a new view under the same id.
        engine.RemoveView(view);
        delete view;
    }
    EXPECT_EQ(counts[0], 0u) << "a budget of 0 draws nothing";
    EXPECT_GT(counts[1], 2500u) << "a small budget is mostly spent";
    EXPECT_GT(counts[2], 50000u) << "a near camera refines far into the terrain";
    EXPECT_LT(counts[3], counts[2] / 10) << "the far camera needs few points";
    // Levels count upwards from coarse to fine. Both cases have the same budget, so the difference
    // comes from the distance alone.
    EXPECT_GT(levels[2], levels[3]) << "the far camera gets coarser nodes";
    EXPECT_FALSE(engine.SetPointBudget(-1));
}

TEST(CaptureVisit, BadPointsAndEmptyCloudsAreRefused)
{
    SDK::QPEngine engine;
    SDK::QPPoint bad;
    bad.x = std::nan("");
    EXPECT_EQ(engine.AddPointScan({bad}, {}), -1) << "no finite point left";
    EXPECT_EQ(engine.RejectedPoints(), 1u);
    EXPECT_EQ(engine.AddPointScan({}, {}), -1);
    EXPECT_EQ(engine.AddTerrainScan(0, 10, 1, {}), -1);
    SDK::QPPoint good;
    // One bad point does not spoil a scan: it is dropped and the good one kept. The scan gets
    // index 0, so the refused calls above used up none.
    EXPECT_EQ(engine.AddPointScan({bad, good}, {}), 0);
    EXPECT_EQ(engine.GetScanRecord(0)->pointCount, 1u);
    // Still 1 although two bad points have been offered by now: the count is that of the latest
    // point scan, not a running total.
    EXPECT_EQ(engine.RejectedPoints(), 1u);
}

// A visitor that keeps the colour word of every plain point it is handed.
struct ColourVisitor : CountingVisitor {
    std::vector<std::uint32_t> colours;
    bool OnPoints(const void* data, std::uint32_t count) override
    {
        // Holds only for the 16-byte plain format of four words a point, where the colours are
        // words 2, 6, 10 and so on. LiDAR points take 20 bytes and would be read out of step.
        const auto* words = static_cast<const std::uint32_t*>(data);
        for (std::uint32_t i = 0; i < count; ++i)
            colours.push_back(words[i * 4 + 2]);
        // The override replaces the counting one, so it has to pass the call on or points would
        // stay 0.
        return CountingVisitor::OnPoints(data, count);
    }
};

TEST(CaptureVisit, TerrainsTooSmallForTheirHeightsAreRefusedAndTheSmallestIsColoured)
{
    struct Case {
        double edge;
        bool accepted;
    } cases[] = {
        {5e-324, false}, {1e-310, false}, {std::numeric_limits<double>::min(), false}, {1e-290, true}, {100.0, true},
    };
    for (const Case& c : cases) {
        // A stream prints these edges in scientific notation; std::to_string would show the four
        // tiny ones as 0.000000.
        std::ostringstream name;
        name << "edge " << c.edge;
        SCOPED_TRACE(name.str());
        Capture::Testing::Reset();
        SDK::QPEngine engine;
        const int scan = engine.AddTerrainScan(2000, c.edge, 3, {});
        EXPECT_EQ(scan, c.accepted ? 0 : -1);
        if (scan < 0)
            continue;
        // The view of a terrain of edge 100 from a height of 60, scaled down to this edge.
        SDK::QPTransform modelView;
        // For the edge of 1e-290 the scale is 1e292, still a finite double. For the refused edges
        // it would overflow to infinity, but the loop has moved on before this line.
        const double scale = 100.0 / c.edge;
        modelView.matrix.m[0] = modelView.matrix.m[5] = modelView.matrix.m[10] = scale;
        // The translation applies after the scaling and is therefore in units of the 100-wide
        // terrain: the centre at edge / 2 scales to 50 and moves to 0.
        modelView.matrix.m[3] = modelView.matrix.m[7] = -50.0, modelView.matrix.m[11] = -60.0;
        SDK::QPCameraView* reference = TerrainView(100.0, 60.0, 1);
        auto* view = new SDK::QPCameraView(modelView, reference->GetProjectionMatrix(), 512, 512, 2.0, 2, 0);
        delete reference;
        ASSERT_TRUE(engine.AddView(view));
        ColourVisitor visitor;
        ASSERT_TRUE(engine.VisitVisiblePoints(view, &visitor, -1));
        // Without this the colour check below would pass on a visit that handed over no points at
        // all.
        EXPECT_GT(visitor.points, 0u);
        for (std::uint32_t argb : visitor.colours)
            ASSERT_EQ(argb >> 24, 0xFFu) << "every point has its height's colour";
    }
}

TEST_F(PointCloudTest, AFirstDrawHangsGeometryAndHelperOnTheResource)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AddPoints({Point(0, 0, 0xFFFF0000)});
    Draw(target);
    auto* geometry = dynamic_cast<GRxPointCloudGeom*>(m_resource.GetRenderGeom());
    ASSERT_NE(geometry, nullptr);
    // The resource holds the one reference; the pointer taken here does not count.
    EXPECT_EQ(geometry->RefCount(), 1);
    GRxPointCloudImmediateDrawHelper* helper = geometry->GetDrawHelper();
    ASSERT_NE(helper, nullptr);
    ASSERT_NE(helper->Renderer(), nullptr);
    EXPECT_EQ(m_cloud.VisitedPointCount(), 1u);
    EXPECT_EQ(m_cloud.Users(), 2) << "the container and the helper";
    Draw(target);
    EXPECT_EQ(geometry->GetDrawHelper(), helper) << "kept";
    // Setting a helper deletes the one before it. Given the same pointer again it must not, or the
    // geometry would be left with a deleted helper.
    geometry->SetDrawHelper(helper);
    EXPECT_EQ(geometry->GetDrawHelper(), helper) << "the same helper again deletes nothing";
    geometry->SetDrawHelper(nullptr);
    EXPECT_EQ(m_cloud.Users(), 0) << "deleting the helper released the container once";
    Present(target);
}

TEST_F(PointCloudTest, LevelsOfDetailStepTheViewsReduction)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AddPoints({Point(0, 0, 0xFFFF0000), Point(1, 1, 0xFF00FF00)});
    m_cloud.SetLevelOfDetail(1);
    // Two draws more than the limit, so the check sees the reduction stop at 10 and not merely
    // arrive there.
    for (int i = 0; i < 12; ++i)
        Draw(target);
    ASSERT_NE(View(1), nullptr);
    EXPECT_EQ(m_engine.GetViewCount(), 1) << "an unchanged camera keeps its view";
    EXPECT_EQ(View(1)->GetLODReduction(), 10) << "one step a draw, at most 10";
    EXPECT_EQ(m_engine.GetPointBudget(), 2500);
    // A one-pixel resize replaces the view; the new one starts from the old reduction.
    target->SetViewport(CRect(0, 0, 63, 48));
    // The new view takes over the reduction of 10 and this one draw at level 4 lowers it by 2,
    // which gives the 8 expected below. Level 0 then brings it to 0 in a single draw.
    m_cloud.SetLevelOfDetail(4);
    Draw(target);
    ASSERT_NE(View(1), nullptr);
    EXPECT_EQ(m_engine.GetViewCount(), 1);
    EXPECT_EQ(View(1)->GetLODReduction(), 8);
    m_cloud.SetLevelOfDetail(0);
    Draw(target);
    EXPECT_EQ(View(1)->GetLODReduction(), 0);
    EXPECT_EQ(m_engine.GetPointBudget(), 1000);
    Present(target);
}

TEST_F(PointCloudTest, ASmallCloudDrawsSquaresOfThePointSize)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // 4 pixels a unit, origin at device (32, 24), y up.
    AddPoints({Point(-4, 2, 0xFFFF0000), Point(3, -3, 0xFF00FF00), Point(0, 0, 0xFF0000FF)});
    m_cloud.Style().setPointSize(3);
    Draw(target);
    const std::vector<std::uint32_t> pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0xFF0000), 9);
    EXPECT_EQ(Count(pixels, 0x00FF00), 9);
    EXPECT_EQ(Count(pixels, 0x0000FF), 9);
    // (-4, 2) lands at 32 - 4 * 4 = 16 and 24 - 2 * 4 = 16; (3, -3) at 32 + 12 = 44 and 24 + 12 =
    // 36. Each point is a 3 by 3 square, 9 pixels, and three that do not overlap make the 27 taken
    // off the background.
    EXPECT_EQ(At(pixels, 16, 16), 0xFF0000u);
    EXPECT_EQ(At(pixels, 44, 36), 0x00FF00u);
    EXPECT_EQ(At(pixels, 32, 24), 0x0000FFu);
    EXPECT_EQ(Count(pixels, 0x000000), 64 * 48 - 27);
}

// The limit box keeps the points inside it; inverted it keeps those outside, and with the
// outside shown every point is drawn, those outside in the box's colour.
TEST_F(PointCloudTest, TheLimitBoxDecidesWhichPointsArePictured)
{
    struct Case {
        const char* name;
        bool showOut, invert;
        // Pixel counts, 9 for each pictured point. Red and green lie outside the box and blue
        // inside, so showing the rejected points in yellow adds 18 normally and 9 when the box is
        // inverted.
        int red, green, blue, yellow;
    } const cases[] = {
        {"inside only", false, false, 0, 0, 9, 0},
        {"inverted", false, true, 9, 9, 0, 0},
        {"outside shown", true, false, 0, 0, 9, 18},
        {"inverted, inside shown", true, true, 9, 9, 0, 9},
    };
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AddPoints({Point(-4, 2, 0xFFFF0000), Point(3, -3, 0xFF00FF00), Point(0, 0, 0xFF0000FF)});
    m_cloud.Style().setPointSize(3);
    m_cloud.Style().setRenderOption(GRxPointCloudStyle::kLimitBox);
    // A box round the origin: bottom corners counter-clockwise, the top ones above them.
    m_cloud.SetLimitBox({ZqGePoint3d{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1},
                         {1, 1, 1}, {-1, 1, 1}});
    m_cloud.SetLimitBoxColor({1.0f, 1.0f, 0.0f, 1.0f});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_cloud.SetLimitBoxFlags(false, c.showOut, c.invert);
        target->BeginDraw();
        // Pixels left from the case before would otherwise be counted again.
        target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
        Draw(target);
        const std::vector<std::uint32_t> pixels = Present(target);
        EXPECT_EQ(Count(pixels, 0xFF0000), c.red);
        EXPECT_EQ(Count(pixels, 0x00FF00), c.green);
        EXPECT_EQ(Count(pixels, 0x0000FF), c.blue);
        EXPECT_EQ(Count(pixels, 0xFFFF00), c.yellow);
    }
}

TEST_F(PointCloudTest, BadInputDrawsNothingAndDoesNotCrash)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    AVirtualDevice* device = Device(target);
    // No resource, no source, no engine, no scans.
    target->DrawPointCloudK2(GRxPointCloudDrawParameters{});
    GRxGeometryResource resource;
    GRxPointCloudDrawParameters noSource;
    noSource.resource = &resource;
    target->DrawPointCloudK2(noSource);
    // The draw without a source still hangs a geometry on the resource, which the cast relies on,
    // but gives it no helper.
    EXPECT_EQ(dynamic_cast<GRxPointCloudGeom*>(resource.GetRenderGeom())->GetDrawHelper(), nullptr);
    GRxPointCloud noEngine;
    GRxGeometryResource other;
    target->DrawPointCloudK2({&other, &noEngine, 1});
    EXPECT_EQ(noEngine.VisitedPointCount(), 0u);
    device->ClearDraws();
    Draw(target); // an engine without scans
    EXPECT_EQ(m_cloud.VisitedPointCount(), 0u);
    EXPECT_TRUE(device->Draws().empty());
    // A camera of NaN sees nothing.
    AddPoints({Point(0, 0, 0xFFFFFFFF)});
    // The cloud has a point by now, so a count of 0 can only come from the camera. Comparisons
    // with NaN are false, so a visibility test that only looks for points outside would let this
    // one through.
    ZqGeMatrix3d nan;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            nan(r, c) = std::nan("");
    target->SetModelingMatrix(nan);
    Draw(target);
    EXPECT_EQ(m_cloud.VisitedPointCount(), 0u);
    const std::vector<std::uint32_t> pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0xFFFFFF), 0);
}
