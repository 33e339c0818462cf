// Where the line and curve calls go under each line style and switch, what the CPU dash and
// fat-line generators make, which item the line-item factory builds, and the lines, dashes
// and widths that reach the picture.
#include "DrawTarget/DrawTargetFixture.h"

#include "RenderItems/GRxDMCurveRenderItem.h"
#include "RenderItems/GRxLineRenderItem.h"
#include "RenderItems/GRxLinesRenderItem.h"
#include "RenderItems/GRxRenderLine.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"

#include "host/GRxCurveCache.h"
#include "host/GRxLogicalContext.h"
#include "host/Testing.h"
#include "host/ZqGeCurve.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using LC = GRxLogicalContext;
using Points = std::vector<ZqGePoint3d>;

// Widths in model units on the test view (4 pixels a unit).
GRxLineStyle DeviceStyle(double pixels)
{
    // lineDefinition keeps its default here, under which the width is read as device pixels:
    // DeviceStyle(2.5) asks for 2.5 pixels at any zoom.
    GRxLineStyle style(1, pixels);
    return style;
}
GRxLineStyle ModelStyle(double units)
{
    GRxLineStyle style(1, units);
    // Definition 1 makes the width a length in the model, so its size in pixels depends on the
    // camera. ModelStyle(0.1) is 0.4 pixels on the test view and ModelStyle(2) is 8, which is
    // enough to leave the native line path.
    style.lineDefinition = 1;
    return style;
}
GRxLineStyle DashedStyle(std::vector<double> pattern, double units = 0.1)
{
    GRxLineStyle style = ModelStyle(units);
    // The list in dashPattern is used together with pattern 0. A positive entry is a dash, a
    // negative one a gap and a zero a dot, in model units: {1, -1} is 4 pixels on and 4 off on the
    // test view.
    style.pattern = 0;
    style.dashPattern = std::move(pattern);
    return style;
}

// Turns an item into a short text that a failed comparison can print. The wrapper is tested first
// and unwrapped by recursion, so a wrapped item reads "wrapper of" followed by the inner kind. The
// two line kinds are recognised by their C++ type and get fixed names, whatever ClassName() gives
// for them; all other items fall through to the class name.
std::string KindOf(GRxRenderItem* item)
{
    if (!item)
        return "none";
    if (GRxRetainedWrapperRenderItem::SafeCast(item))
        return "wrapper of " + KindOf(GRxRetainedWrapperRenderItem::SafeCast(item)->GetWrappedItem());
    if (dynamic_cast<GRxRenderPatternLine*>(item))
        return "pattern line";
    if (dynamic_cast<GRxRenderFatLine*>(item))
        return "fat line";
    return item->ClassName()->Utf8();
}

// The kinds of the items in a pending list, in order.
std::vector<std::string> Kinds(GRxDMDrawTarget* target, int list)
{
    // A list that does not exist and a list with no items both give an empty vector, so the
    // expected outcomes do not tell them apart.
    std::vector<std::string> kinds;
    if (GRxDMDrawTarget::ItemList* items = target->PendingList(list))
        for (const auto& item : *items)
            kinds.push_back(KindOf(item.get()));
    return kinds;
}

// Base of the tests here: it adds to the picture fixture a way to apply logical contexts and keeps
// the contexts and their data alive while the target works with them.
class LineCallTest : public DrawnPictureTest {
protected:
    void Apply(GRxDMDrawTarget* target, int type, void* data = nullptr)
    {
        // The target receives a raw pointer. Holding each context through a unique_ptr keeps its
        // address fixed when a later Apply makes the vector grow; storing the contexts by value
        // would move them.
        m_contexts.push_back(std::make_unique<GRxLogicalContext>(type, data));
        target->ApplyLogicalContext(m_contexts.back().get());
    }
    std::vector<std::unique_ptr<GRxLogicalContext>> m_contexts;
    // The word that a kRetainedFlags context points at. It is a member and not a local of the
    // helper that sets it, because the context keeps the address after that helper has returned.
    unsigned m_word = 0;
};

// --- Routes

// What one call left behind: pending vertices, items per pending list, fat-line calls.
struct Outcome {
    // Everything starts at zero or empty, so a route case names just the places it expects to be
    // filled, and all the others are checked to be untouched.
    unsigned lineListVertices = 0, stripVertices = 0;
    std::vector<std::string> lines{}, strips{}, dashedSets{}, dashedStrips{}, solidSets{}, solidStrips{};
    std::size_t fatLineCalls = 0;
    // Comparing every field means that a call which reaches the right place and also leaves
    // something in a wrong one still fails.
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os)
{
    // Skips empty lists, so that a failure message shows just the places where something landed.
    auto list = [os](const char* name, const std::vector<std::string>& kinds) {
        if (kinds.empty())
            return;
        *os << " " << name << ":";
        for (const std::string& k : kinds)
            *os << " " << k;
    };
    *os << "{line list " << o.lineListVertices << ", strips " << o.stripVertices << ", fat calls " << o.fatLineCalls;
    // The labels are the pending list numbers that the test passes to Kinds, so a message can be
    // matched with PendingList directly.
    list("5", o.lines), list("6", o.strips), list("7", o.dashedSets), list("8", o.dashedStrips),
        list("9", o.solidSets), list("10", o.solidStrips);
    *os << "}";
}

// The three entry points take different shapes: one segment, independent pairs of points, and a
// connected strip.
enum class Call { Line, LineSet, LineStrip };
// Immediate draws with no list open; the other three open one. The two owned modes then switch on
// owned geometry by different means, a logical context of its own or bit 0x2 of the retained flags
// word.
enum class Mode { Immediate, Recording, OwnedGeometry, OwnedLinesBit };
struct RouteCase {
    const char* name;
    Call call;
    Mode mode;
    GRxLineStyle style;
    Outcome expected;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class LineRoutes : public LineCallTest, public ::testing::WithParamInterface<RouteCase> {};

// Sets up the mode first, then the style, then makes a single call and compares everything it left
// behind. The order matters: contexts are applied inside the open list and before the call whose
// route they decide.
TEST_P(LineRoutes, EachCallGoesWhereItsStyleAndSwitchesSendIt)
{
    const RouteCase& c = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    if (c.mode != Mode::Immediate)
        target->BeginList();
    if (c.mode == Mode::OwnedGeometry)
        Apply(target, LC::kOwnedGeometry);
    if (c.mode == Mode::OwnedLinesBit) {
        // Bit 0x2 is the one for lines. Curves answer to 0x1 instead, as the curve cases further
        // down show.
        m_word = 0x2;
        Apply(target, LC::kRetainedFlags, &m_word);
    }
    target->SetLineStyle(c.style);
    // A segment of 4 units along x; for strips 3.5 units, then 2.5 units up.
    const Points two{{-2, 0, 0}, {2, 0, 0}};
    // The corner lies at arc length 3.5, inside the gap from 3 to 4 of the pattern (1, -1). No
    // dash bends there, so all dashes are pairs in the line list and the strip count stays 0. A
    // corner inside a dash would put a polyline among the strips.
    const Points three{{-2, 0, 0}, {1.5, 0, 0}, {1.5, 2.5, 0}};
    switch (c.call) {
    case Call::Line: target->DrawLine(two[0], two[1], nullptr); break;
    case Call::LineSet: target->DrawLineSet(two, nullptr, nullptr, nullptr, nullptr); break;
    case Call::LineStrip: target->DrawLineStrip(three, nullptr, nullptr, nullptr, nullptr, nullptr); break;
    }
    // Everything is read while the list and the frame are still open, since it is the pending
    // state that is being checked.
    Outcome o;
    o.lineListVertices = target->PendingLineListCount();
    o.stripVertices = target->PendingStripCount();
    o.lines = Kinds(target, 5), o.strips = Kinds(target, 6), o.dashedSets = Kinds(target, 7),
    o.dashedStrips = Kinds(target, 8), o.solidSets = Kinds(target, 9), o.solidStrips = Kinds(target, 10);
    // The host test hook logs every call of the fat-line generator. A fat line leaves no pending
    // line vertices, so this count is its sole trace in the outcome.
    o.fatLineCalls = Host::Testing::FatLineCalls().size();
    EXPECT_EQ(o, c.expected);
    if (c.mode != Mode::Immediate)
        target->EndList();
    target->EndDraw();
}

// Sets and strips of owned lines use the same item class. Just the list number separates them: 7
// and 8 for dashed sets and strips, 9 and 10 for solid ones.
const std::vector<std::string> kLines{"GRxLinesRenderItem"}, kStrips{"GRxLineStripRenderItem"},
    kDashed{"GRxUnRefDashLineRenderItem"}, kSolid{"GRxUnRefSolidLineRenderItem"};

// Neighbouring cases differ in as little as possible. A one-pixel device line gives two pending
// vertices with or without a list; changing just its style to model units while recording turns it
// into an item. Dashes are cut on the CPU into pending vertices in immediate mode, but stay whole
// in a dashed item when the geometry is owned.
INSTANTIATE_TEST_SUITE_P(
    PerState, LineRoutes,
    ::testing::Values(
        RouteCase{"DeviceLineIsPending", Call::Line, Mode::Immediate, DeviceStyle(1), {.lineListVertices = 2}},
        RouteCase{"DeviceLineRecordedIsPendingToo", Call::Line, Mode::Recording, DeviceStyle(1),
                  {.lineListVertices = 2}},
        RouteCase{"ModelLineRecordedIsALinesItem", Call::Line, Mode::Recording, ModelStyle(0.1), {.lines = kLines}},
        RouteCase{"ModelSetRecordedIsALinesItem", Call::LineSet, Mode::Recording, ModelStyle(0.1), {.lines = kLines}},
        RouteCase{"ModelStripRecordedIsAStripItem", Call::LineStrip, Mode::Recording, ModelStyle(0.1),
                  {.strips = kStrips}},
        // (1, -1) along 4 units: dashes [0, 1] and [2, 3].
        RouteCase{"DashedLineIsCutIntoPendingDashes", Call::Line, Mode::Immediate, DashedStyle({1, -1}),
                  {.lineListVertices = 4}},
        RouteCase{"DashedSetIsCutIntoPendingDashes", Call::LineSet, Mode::Immediate, DashedStyle({1, -1}),
                  {.lineListVertices = 4}},
        // Along 6 units: [0, 1], [2, 3] and [4, 5] after the corner; the corner falls in a gap.
        RouteCase{"DashedStripIsCutIntoPendingDashes", Call::LineStrip, Mode::Immediate, DashedStyle({1, -1}),
                  {.lineListVertices = 6}},
        RouteCase{"DashedLineOwnedIsADashedItem", Call::Line, Mode::OwnedGeometry, DashedStyle({1, -1}),
                  {.dashedSets = kDashed}},
        RouteCase{"DashedSetOwnedIsADashedItem", Call::LineSet, Mode::OwnedGeometry, DashedStyle({1, -1}),
                  {.dashedSets = kDashed}},
        RouteCase{"DashedStripOwnedIsADashedStripItem", Call::LineStrip, Mode::OwnedGeometry, DashedStyle({1, -1}),
                  {.dashedStrips = kDashed}},
        RouteCase{"SolidLineOwnedIsASolidItem", Call::Line, Mode::OwnedGeometry, ModelStyle(0.1),
                  {.solidSets = kSolid}},
        RouteCase{"SolidSetOwnedByTheFlagsWordIsASolidItem", Call::LineSet, Mode::OwnedLinesBit, ModelStyle(0.1),
                  {.solidSets = kSolid}},
        RouteCase{"SolidStripOwnedIsASolidStripItem", Call::LineStrip, Mode::OwnedGeometry, DeviceStyle(1),
                  {.solidStrips = kSolid}},
        // Two units are 8 pixels, more than the widest native line.
        RouteCase{"FatLineGoesToTheFatLineGenerator", Call::Line, Mode::Immediate, ModelStyle(2), {.fatLineCalls = 1}},
        RouteCase{"FatSetGoesToTheFatLineGenerator", Call::LineSet, Mode::Immediate, ModelStyle(2),
                  {.fatLineCalls = 1}},
        RouteCase{"FatStripIsOnePolyline", Call::LineStrip, Mode::Immediate, ModelStyle(2), {.fatLineCalls = 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The markers issue draws the dot; here the call is seen by a draw target that records it.
struct MarkerSpy : GRxDMDrawTarget {
    using GRxDMDrawTarget::GRxDMDrawTarget;
    void DrawMarker2D(const ZqGePoint3d& position, int marker, float size, bool) override
    {
        // The base version is not called, so a dot leaves this entry and nothing else behind. The
        // last argument is dropped because no test looks at it.
        dots.push_back({position, marker, size});
    }
    struct Dot {
        ZqGePoint3d position;
        int marker;
        float size;
    };
    // Entries add up over the life of the spy, in call order, so a later check has to count from
    // the dots already there.
    std::vector<Dot> dots;
};

// A width of 1e30 fits in no integer type, so it has to be limited before it is converted. Both
// immediate paths, the batched line and the line mesh, must end at the same limit of 4 pixels.
TEST_F(LineCallTest, AWidthPastEveryIntegerDrawsImmediateLinesAtTheWidestWideLine)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target->SetLineStyle(DeviceStyle(1e30));
    // A pending line (drawn through the batch) at y = 3 and a line mesh at y = -3.
    target->DrawLine({-4, 3, 0}, {4, 3, 0}, nullptr);
    // The mesh goes around the pending line batch, so it checks the width limit on a second path
    // through the target.
    target->DrawLineMesh(Points{{-4, -3, 0}, {4, -3, 0}}, std::vector<unsigned>{0, 1}, nullptr, nullptr, nullptr, 0, 2,
                         nullptr);
    const std::vector<std::uint32_t> pixels = Present(target);
    int upper = 0, lower = 0;
    // Walks down column 32, which both lines cross. y = 3 is row 12 and y = -3 is row 36, so
    // splitting at row 24 gives each half exactly one line and the sums are their thicknesses.
    for (int y = 0; y < 48; ++y) {
        upper += y < 24 && At(pixels, 32, y) != 0;
        lower += y >= 24 && At(pixels, 32, y) != 0;
    }
    EXPECT_EQ(upper, 4) << "the widest wide line";
    EXPECT_EQ(lower, 4) << "the widest wide line";
}

TEST_F(LineCallTest, AZeroLengthLineAndAZeroLengthDashAreDotsOfTheLineWidth)
{
    // The target is built by hand here and not by Begin(), because the draw target itself has to
    // be the spy. The display is attached to the window before the spy is attached to the display.
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMDisplay* display = Display(factory);
    ASSERT_TRUE(display->Attach(m_window));
    MarkerSpy spy(factory);
    ASSERT_TRUE(spy.Attach(display));
    spy.BeginDraw();
    spy.SetCamera(Orthographic());
    spy.SetLineStyle(DeviceStyle(3));
    // Both ends coincide, so there is no direction to draw a line along; the call must turn into a
    // marker as large as the line is wide.
    spy.DrawLine({1, 2, 0}, {1, 2, 0}, nullptr);
    ASSERT_EQ(spy.dots.size(), 1u);
    EXPECT_EQ(spy.dots[0].position, (ZqGePoint3d{1, 2, 0}));
    EXPECT_EQ(spy.dots[0].marker, -1);
    EXPECT_FLOAT_EQ(spy.dots[0].size, 3.0f);
    EXPECT_EQ(spy.PendingLineListCount(), 0u);
    // A dot entry of the pattern: (0, -1) along 2 units gives dots at 0, 1 and the end.
    spy.SetLineStyle(DashedStyle({0, -1}));
    // The period of 1 unit is 4 pixels, above the two-pixel limit under which a pattern is drawn
    // solid. The three new dots follow the one from the first call, which makes four in all.
    spy.DrawLine({0, 0, 0}, {2, 0, 0}, nullptr);
    ASSERT_EQ(spy.dots.size(), 4u);
    EXPECT_EQ(spy.dots[1].position, (ZqGePoint3d{0, 0, 0}));
    EXPECT_EQ(spy.dots[2].position, (ZqGePoint3d{1, 0, 0}));
    EXPECT_EQ(spy.dots[3].position, (ZqGePoint3d{2, 0, 0}));
    spy.EndDraw();
}

// The arc length tells the pattern texture where along the line a vertex lies. It has to restart
// for each line, or the second line would begin somewhere in the middle of the pattern.
TEST_F(LineCallTest, TwoPatternedLinesEachStartTheirArcLengthAtZero)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle dashed(2, 1.0); // a stock pattern: a pattern texture
    target->SetLineStyle(dashed);
    ASSERT_NE(target->PatternLineTexture(), nullptr);
    target->DrawLine({0, 0, 0}, {3, 0, 0}, nullptr);
    target->DrawLine({0, 1, 0}, {0, 5, 0}, nullptr);
    ASSERT_EQ(target->PendingFormat(), 0x10001u);
    ASSERT_EQ(target->PendingLineListCount(), 4u);
    // A vertex takes five floats in this format, with the position in the first three and the arc
    // length at index 3. The four arc lengths are therefore at 3, 8, 13 and 18: 0 to 3 for the
    // first line, and 0 to 4 for the second, which runs from y = 1 to y = 5.
    const std::vector<float>& v = target->PendingVerticesA();
    EXPECT_FLOAT_EQ(v[3], 0.0f);
    EXPECT_FLOAT_EQ(v[5 + 3], 3.0f);
    EXPECT_FLOAT_EQ(v[10 + 3], 0.0f);
    EXPECT_FLOAT_EQ(v[15 + 3], 4.0f);
    target->EndDraw();
}

// Segments in one batch are drawn with one effect, so changing the effect has to end the batch.
TEST_F(LineCallTest, APolylineSwitchBetweenTwoLinesFlushesTheFirst)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->DrawLine({0, 0, 0}, {3, 0, 0}, nullptr);
    ASSERT_EQ(target->PendingLineListCount(), 2u);
    target->UsePolylineEffect(true);
    // Had the first segment stayed in the batch, the count would be 4. Two vertices mean that it
    // was flushed before this one was added.
    target->DrawLine({0, 1, 0}, {3, 1, 0}, nullptr);
    EXPECT_EQ(target->PendingLineListCount(), 2u) << "the first segment waits behind the second";
    target->EndDraw();
}

// Checks the exact edge of the buffer: the last segment that fits must stay pending and the next
// one must cause a flush, with no segment split between two batches.
TEST_F(LineCallTest, AFullLineListFlushesBeforeTheNextSegment)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // 65,535 floats hold 10,922 segments of 6 floats and 3 floats more.
    for (int i = 0; i < 10922; ++i)
        target->DrawLine({0, 0, 0}, {1, 0, 0}, nullptr);
    // 10,922 segments of two vertices are 21,844 vertices and 65,532 floats. The next segment
    // needs 6 floats where 3 are left, so the full batch goes out and just the new segment's 2
    // vertices remain.
    ASSERT_EQ(target->PendingLineListCount(), 21844u);
    target->DrawLine({0, 0, 0}, {1, 0, 0}, nullptr);
    EXPECT_EQ(target->PendingLineListCount(), 2u);
    target->EndDraw();
}

// The host's curve cache can draw itself. Outside a list the target leaves the drawing to it, and
// the draw count of the cache is how the test sees that.
TEST_F(LineCallTest, ACurveCacheDrawnOutsideAListNeverTouchesThePendingVerticesItself)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The cache is built from the address of the segment, so the segment is declared first and
    // outlives it.
    const ZqGeLineSeg3d segment({0, 0, 0}, {4, 0, 0});
    GRxCurve cache(&segment, 0.1);
    target->DrawCurve(cache, nullptr);
    EXPECT_EQ(cache.DrawCount(), 1) << "the cache draws itself";
    // Logical context 5 makes it draw itself in a list too.
    target->BeginList();
    // Without this context a curve drawn inside a list is recorded and the cache's draw count does
    // not move, as the curve route cases check.
    Apply(target, LC::kImmediateCurves);
    target->DrawCurve(cache, nullptr);
    EXPECT_EQ(cache.DrawCount(), 2);
    target->EndList();
    target->EndDraw();
}

// An endless line has no ends to tessellate between, so it must be dropped quietly and leave no
// empty item in the list.
TEST_F(LineCallTest, AnUnboundedCurveDrawsNothing)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->BeginList();
    target->DrawCurve(ZqGeLine3d({0, 0, 0}, {1, 0, 0}), 0.1f, nullptr);
    EXPECT_TRUE(target->CurrentList()->empty());
    // The bounded counterpart shows that the list does take curves, so the empty list before it is
    // due to the missing bounds.
    target->DrawCurve(ZqGeLineSeg3d({0, 0, 0}, {1, 0, 0}), 0.1f, nullptr);
    EXPECT_EQ(target->CurrentList()->size(), 1u) << "a thin continuous curve is one line-strip mesh item";
    target->EndList();
    target->EndDraw();
}

// The caller gets the tessellated curve as a mesh it owns. The target was not recording before the
// call, so it must be neither recording nor capturing a curve after it.
TEST_F(LineCallTest, TheMeshOfACurveCacheComesBackAndTheRecordingIsLeftAsItWas)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const ZqGeLineSeg3d segment({0, 0, 0}, {4, 0, 0});
    GRxCurve cache(&segment, 0.1);
    // The returned mesh already carries a reference for the caller, and the AutoPtr adds its own,
    // hence the count of 2 below.
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> mesh = target->CreateRenderGeomFromCurve(cache);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->RefCount(), 2) << "one for the caller, one here";
    EXPECT_EQ(mesh->PrimitiveType(), 2);
    EXPECT_EQ(mesh->VertexCount(), 2u);
    EXPECT_FALSE(target->IsRecording());
    EXPECT_FALSE(target->IsCapturingCurve());
    // Gives back the caller's reference. The AutoPtr releases just the one it took, so without
    // this line the count would stay at 1 and the mesh would leak.
    mesh->ReleaseRef();
    target->EndDraw();
}

// A recorded host curve: a plain item over the cache, or with dashes, fat lines or the owned
// switches a curve item that keeps its own copy of the curve.
struct CurveCase {
    const char* name;
    int context;          // a logical context to apply, 0 for none
    unsigned word;        // the retained flags word, 0 for none
    GRxLineStyle style;
    bool filled;
    // The pending list that must hold the item: 1 for the host cache, 2 for an owned curve, 3 for
    // an owned dashed one.
    int list;
    std::string kind;
};
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class CurveRoutes : public LineCallTest, public ::testing::WithParamInterface<CurveCase> {};

// Each case sets one combination of context, flags word, style and fill, records one arc and looks
// in all three curve lists, so an item in a second list fails as well as one in the wrong list.
TEST_P(CurveRoutes, ARecordedCurveBecomesTheItemOfItsState)
{
    const CurveCase& c = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->BeginList();
    if (c.context)
        Apply(target, c.context);
    if (c.word) {
        m_word = c.word;
        Apply(target, LC::kRetainedFlags, &m_word);
    }
    target->SetLineStyle(c.style);
    // An arc of radius 2 about the origin, swept from angle 0 to 3 radians. It starts at (2, 0,
    // 0), its furthest point along x, so any tessellation that keeps the start point has a box
    // reaching exactly 2.
    const ZqGeCircArc3d arc({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0, 0.0, 3.0);
    GRxCurve cache(&arc, 0.05, c.filled);
    target->DrawCurve(cache, nullptr);
    for (int list = 1; list <= 3; ++list)
        EXPECT_EQ(Kinds(target, list), list == c.list ? std::vector<std::string>{c.kind} : std::vector<std::string>{})
            << "pending list " << list;
    // Recording must not draw the cache on the side, or the curve would show once now and again
    // when the list runs.
    EXPECT_EQ(cache.DrawCount(), 0) << "recorded, not drawn";
    if (c.list == 1) {
        if (auto* item = target->PendingList(1)->front().get()) {
            EXPECT_EQ(item->ModelBox().max.x, 2.0f) << "the box of the tessellated points";
        }
    }
    target->EndList();
    target->EndDraw();
}

// The first and fourth cases differ just in the flags word: bit 0x1 moves the same curve from the
// host cache to an owned copy. The second and last differ just in the fill, which keeps the curve
// with the host cache even though owned geometry is on.
INSTANTIATE_TEST_SUITE_P(
    PerState, CurveRoutes,
    ::testing::Values(CurveCase{"PlainCurveKeepsTheHostCache", 0, 0, DeviceStyle(1), false, 1, "GRxCurveRenderItem"},
                      CurveCase{"OwnedCurveKeepsItsOwnCurve", LC::kOwnedGeometry, 0, ModelStyle(2), false, 2,
                                "GRxDMCurveRenderItem"},
                      CurveCase{"OwnedDashedCurveIsDashed", LC::kOwnedGeometryAlternate, 0, DashedStyle({1, -1}),
                                false, 3, "GRxDMDashCurveRenderItem"},
                      CurveCase{"TheCurveBitOfTheFlagsWordOwnsTheCurve", 0, 0x1, DeviceStyle(1), false, 2,
                                "GRxDMCurveRenderItem"},
                      CurveCase{"AFilledCurveStaysTheHostCache", LC::kOwnedGeometry, 0, ModelStyle(2), true, 1,
                                "GRxCurveRenderItem"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CPU dashes bounded by the view

// The primitives the device was asked to draw since the frame began.
unsigned DrawnPrimitives(GRxDMDrawTarget* target)
{
    // Counts what has reached the device. Vertices still pending in the target are not included,
    // so a caller flushes first, and one that wants just part of a frame calls ClearDraws before
    // that part.
    unsigned primitives = 0;
    for (const Nimbal::Devices::DrawRecord& draw : target->GetDMFactory()->GetVirtualDevice()->Draws())
        primitives += draw.primitiveCount;
    return primitives;
}

// The period has to be measured where the line is and not at a fixed distance from the eye. Near
// the eye this pattern is wide enough to show, while at the strip it is far below a pixel.
TEST_F(LineCallTest, AStripFarAwayInPerspectiveIsSolidWhereItsPeriodShowsUnderTwoPixels)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDirectCamera camera;
    camera.SetProjectionType(1);
    // At distance 1 the view is 2 units wide over 64 pixels, so a unit there takes 32 pixels and
    // shrinks in proportion to the distance: at 1e5 it is 0.00032 pixels.
    camera.SetFieldOfView(-1.0, 1.0, -0.75, 0.75);
    camera.SetNearFar(1.0, 1e7);
    target->SetCamera(camera);
    // The period of 0.2 measures 6.4 pixels a unit in front of the eye, and 6.4e-5 pixels at
    // the strip, whose 2000 units cover under a pixel.
    target->SetLineStyle(DashedStyle({0.1, -0.1}, 0.001));
    target->GetDMFactory()->GetVirtualDevice()->ClearDraws();
    // Cut into dashes, this strip would give about 10,000 of them, all within one pixel. Drawn
    // solid it is just its own three vertices, and it stays in the strip buffer.
    target->DrawLineStrip(Points{{-1000, 0, -1e5}, {1000, 0, -1e5}, {1000, 1, -1e5}}, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
    EXPECT_EQ(target->PendingStripCount(), 3u) << "the strip drawn solid";
    EXPECT_EQ(target->PendingLineListCount(), 0u);
}

// With no usable w there is no length in pixels to hold the pattern against. The fallback is the
// whole line, so the view costs the dashes but not the line.
TEST_F(LineCallTest, AViewThatGivesNoWShowsNoDashesAndDrawsTheLineSolid)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetLineStyle(DashedStyle({1, -1}));
    GRxDirectCamera camera = Orthographic();
    ZqGeMatrix3d viewing;
    viewing(3, 3) = 0.0; // every point at w = 0: none has a place on the screen
    camera.SetViewingMatrix(viewing);
    target->SetCamera(camera);
    // The same line and pattern give 4 vertices, two dashes, on the ordinary test view.
    target->DrawLine({-2, 0, 0}, {2, 0, 0}, nullptr);
    EXPECT_EQ(target->PendingLineListCount(), 2u) << "one solid segment";
}

// The number of dashes must follow what the view can show and not the length of the line, which
// here holds half a million periods. Skipping the unseen part must not shift the pattern in the
// part that is seen.
TEST_F(LineCallTest, DashesOfALineFarLongerThanTheViewAreCutOnlyWhereTheViewShowsThem)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    // 8-pixel periods along a million units, of which the view shows 16.
    target->SetLineStyle(DashedStyle({1, -1}, 0.001));
    target->GetDMFactory()->GetVirtualDevice()->ClearDraws();
    target->DrawLineStrip(Points{{-5e5, 0, 0}, {5e5, 0, 0}, {5e5, 1, 0}}, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Starting half a unit further out moves every dash by half a unit. A cut that began its
    // pattern at the edge of the view would lose this shift.
    target->DrawLine({-5e5 - 0.5, 2, 0}, {5e5, 2, 0}, nullptr);
    // Sends the dashes still waiting in the pending buffers to the device, since just submitted
    // draws are counted on the next line.
    target->FlushPendingPrimitives();
    EXPECT_LE(DrawnPrimitives(target), 64u) << "no more dashes than the view, widened by half, can show";
    // The pattern keeps its phase from the strip's start: [0, 1] is a dash, [1, 2] a gap; on
    // the line that starts half a unit further out, [-0.5, 0.5] and [1.5, 2.5] are dashes.
    const std::vector<std::uint32_t> pixels = Present(target);
    // The centre of column c is at x = (c + 0.5 - 32) / 4. Column 33 is 0.375, in the dash from 0
    // to 1, and column 37 is 1.375, in the gap. On row 16, which is y = 2, column 32 is 0.125 in a
    // dash, column 35 is 0.875 in a gap and column 39 is 1.875 in the next dash.
    EXPECT_NE(At(pixels, 33, 24), 0u);
    EXPECT_EQ(At(pixels, 37, 24), 0u);
    EXPECT_NE(At(pixels, 32, 16), 0u);
    EXPECT_EQ(At(pixels, 35, 16), 0u);
    EXPECT_NE(At(pixels, 39, 16), 0u);
}

// --- CPU dashes across strip vertices

struct DashCase {
    const char* name;
    std::vector<double> pattern;
    // How far into the pattern the strip begins, counted from the start of its first entry.
    double offset;
    Points strip;
    Points segments;   // two-point dashes
    Points polylines;  // dashes through vertices
    // The number of vertices in each polyline, which is what separates them in the shared strip
    // buffer.
    std::vector<std::uint32_t> lengths;
};
void PrintTo(const DashCase& c, std::ostream* os) { *os << c.name; }

class StripDashes : public LineCallTest, public ::testing::WithParamInterface<DashCase> {};

// Reads three floats to a vertex, so it suits just the plain position format; the five-float
// vertices of a textured pattern would come out scrambled.
Points PendingPoints(const std::vector<float>& buffer, unsigned count)
{
    Points points;
    for (unsigned v = 0; v < count; ++v)
        points.push_back({buffer[v * 3], buffer[v * 3 + 1], buffer[v * 3 + 2]});
    return points;
}

// The dash walk sorts its output by shape: a dash within one segment becomes a pair in buffer A,
// and a dash that passes a vertex becomes a polyline in buffer B with its own length.
TEST_P(StripDashes, ThePatternRunsOnAcrossVertices)
{
    const DashCase& c = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle style = DashedStyle(c.pattern);
    style.dashOffset = c.offset;
    target->SetLineStyle(style);
    target->DrawLineStrip(c.strip, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(PendingPoints(target->PendingVerticesA(), target->PendingLineListCount()), c.segments);
    EXPECT_EQ(PendingPoints(target->PendingVerticesB(), target->PendingStripCount()), c.polylines);
    EXPECT_EQ(target->PendingStripLengths(), c.lengths);
    target->EndDraw();
}

// In the first case the strip is 6 long and its corner is at 3. The dash from 0 to 4 bends there
// and ends at (3, 1, 0), and the gap takes the rest. In the second the dash from 2 to 3 ends right
// on the corner, so it stays a pair. In the offset case the dashes cover 1 to 3 and 5 to 6, the
// last one cut short by the end of the strip.
INSTANTIATE_TEST_SUITE_P(
    Strips, StripDashes,
    ::testing::Values(
        DashCase{"ADashThroughACornerIsOnePolyline", {4, -2}, 0.0, {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}}, {},
                 {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}}, {3}},
        DashCase{"DashesInsideSegmentsArePairs",
                 {1, -1},
                 0.0,
                 {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}},
                 {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 2, 0}},
                 {},
                 {}},
        // Offset 3 starts in the gap with 1 left.
        DashCase{"AnOffsetStartsInsideTheGap", {2, -2}, 3.0, {{0, 0, 0}, {6, 0, 0}}, {{1, 0, 0}, {3, 0, 0}, {5, 0, 0}, {6, 0, 0}},
                 {}, {}},
        // The repeated corner adds a segment of no length; the walk steps over it.
        DashCase{"ARepeatedVertexDoesNotEndTheWalk", {4, -2}, 0.0, {{0, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 3, 0}}, {},
                 {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}}, {3}},
        DashCase{"ARepeatedFirstVertexDoesNotEndTheWalk", {1, -1}, 0.0, {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}},
                 {{0, 0, 0}, {1, 0, 0}}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each entry of the lengths starts the walk again, and no dash joins the end of one strip to the
// start of the next.
TEST_F(LineCallTest, StripLengthsAreDashedAsSeparateStrips)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetLineStyle(DashedStyle({4, -2}));
    // Strips of 3 and 2 points: the second does not continue the first one's pattern.
    const Points points{{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 5, 0}, {5, 5, 0}};
    const std::vector<int> lengths{3, 2};
    target->DrawLineStrip(points, nullptr, nullptr, nullptr, &lengths, nullptr);
    // The second strip is 5 long and straight, so its dash from 0 to 4 is a pair in the line list.
    // The first strip's dash bends at the corner and is found among the polylines.
    EXPECT_EQ(PendingPoints(target->PendingVerticesA(), target->PendingLineListCount()),
              (Points{{0, 5, 0}, {4, 5, 0}}));
    EXPECT_EQ(PendingPoints(target->PendingVerticesB(), target->PendingStripCount()),
              (Points{{0, 0, 0}, {3, 0, 0}, {3, 1, 0}}));
    target->EndDraw();
}

// With every point equal there is no arc length to place a pattern on, even when the offset is to
// be worked out from the strip. The walk must finish and leave neither pairs nor polylines.
TEST_F(LineCallTest, AnAutomaticOffsetOnAStripOfNoLengthDrawsNothing)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle style = DashedStyle({1, -1});
    style.dashOffset = -10000.0;
    target->SetLineStyle(style);
    target->DrawLineStrip(Points{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(target->PendingLineListCount() + target->PendingStripCount(), 0u);
    target->EndDraw();
}

TEST_F(LineCallTest, APatternUnderTwoPixelsAPeriodIsDrawnSolid)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // Three units hold 15 of these periods. Drawn solid, the line keeps just its two end points.
    target->SetLineStyle(DashedStyle({0.1, -0.1})); // 0.8 pixels a period
    target->DrawLine({0, 0, 0}, {3, 0, 0}, nullptr);
    EXPECT_EQ(PendingPoints(target->PendingVerticesA(), target->PendingLineListCount()),
              (Points{{0, 0, 0}, {3, 0, 0}}));
    target->EndDraw();
}

// --- Fat lines

TEST_F(LineCallTest, TheFatLineGeneratorGetsTheModelWidthTheNormalAndTheCap)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetLineStyle(ModelStyle(2));
    ASSERT_TRUE(target->DrawAsFatLine());
    // Set to values that differ from each other, so that a swap or a reset on the way through the
    // fat-line path shows in the check at the end.
    target->SetDepthOffset(1.0f, 2.0f);
    target->DrawLine({-2, 0, 0}, {2, 0, 0}, nullptr);
    // At this width a line of no length goes to the generator as well and comes back as a square
    // of two triangles, where a thin line would become a marker dot.
    target->DrawLine({1, 1, 0}, {1, 1, 0}, nullptr); // a fat point
    const auto calls = Host::Testing::FatLineCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[0].width, 2.0);
    EXPECT_EQ(calls[0].normal, (ZqGeVector3d{0, 0, 1}));
    EXPECT_EQ(calls[0].joinStyle, 0);
    EXPECT_EQ(calls[0].capStyle, 2) << "8 pixels are not thin";
    EXPECT_DOUBLE_EQ(calls[0].miterLimit, 2.0);
    EXPECT_EQ(calls[0].points, (Points{{-2, 0, 0}, {2, 0, 0}}));
    // One segment is a quad of two triangles, which makes six vertices.
    EXPECT_EQ(calls[0].triangleVertices, 6u);
    EXPECT_EQ(calls[1].capStyle, 2) << "a point keeps its square";
    EXPECT_EQ(calls[1].triangleVertices, 6u);
    float factor = 0.0f, units = 0.0f;
    target->GetDepthOffset(factor, units);
    EXPECT_EQ(factor, 1.0f);
    EXPECT_EQ(units, 2.0f);
    target->EndDraw();
}

// The generator makes joins inside a polyline, so the grouping matters: pairs of a set must stay
// separate, while the points of a strip have to go in together.
TEST_F(LineCallTest, FatSetsArePolylinesPerPairAndFatStripsPerStrip)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetLineStyle(ModelStyle(2));
    target->DrawLineSet(Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 0}}, nullptr, nullptr, nullptr,
                        nullptr);
    EXPECT_EQ(Host::Testing::FatLineCalls().size(), 2u) << "the last point takes part in no pair";
    const Points one{{0, 0, 0}};
    // A single point makes no pair. The call still reports that it has dealt with the set, but the
    // generator is not called and the count stays at 2.
    EXPECT_TRUE(target->DrawFatLineSet(nullptr, &one));
    EXPECT_EQ(Host::Testing::FatLineCalls().size(), 2u);
    // Strips by their lengths: one polyline each.
    const std::vector<int> lengths{2, 3};
    target->DrawLineStrip(Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}}, nullptr, nullptr, nullptr,
                          &lengths, nullptr);
    // The log runs on from the set before it, so the two strips are entries 2 and 3. The strip of
    // three points has two segments of six vertices each, hence 12.
    const auto calls = Host::Testing::FatLineCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].points.size(), 2u);
    EXPECT_EQ(calls[3].points.size(), 3u);
    EXPECT_EQ(calls[3].triangleVertices, 12u);
    target->EndDraw();
}

// --- Device widths

struct WidthCase {
    const char* name;
    GRxLineStyle style;
    float pixels;
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }
class DeviceWidths : public LineCallTest, public ::testing::WithParamInterface<WidthCase> {};

// Builds a style from its raw definition number, including numbers the target does not know. A
// hybrid width of 0 means none is set.
GRxLineStyle With(int definition, double width, double hybrid = 0.0)
{
    GRxLineStyle style(1, width);
    style.lineDefinition = definition;
    style.hybridScreenWidth = hybrid;
    return style;
}

// The width calculation is static and takes the camera, the viewport and the matrices as
// arguments, so no draw target or frame is needed here.
TEST_P(DeviceWidths, AStyleIsMeasuredInDevicePixels)
{
    const GRxDirectCamera camera = Orthographic();
    EXPECT_FLOAT_EQ(GRxDMDrawTarget::GetDeviceLineWidth(camera, CRect(0, 0, 64, 48), ZqGeMatrix3d(), ZqGeMatrix3d(),
                                                        ZqGeMatrix3d(), GetParam().style),
                    GetParam().pixels);
}

// Definition 0 is raised to at least 1 pixel, so 0.5 gives 1. Definitions 1 and 2 are scaled by
// the view, 0.5 units to 2 pixels and 1.5 to 6, unless a hybrid width is set, which is already in
// pixels and is returned unscaled. Any other definition must give -1, which no real width can be.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, DeviceWidths,
    ::testing::Values(WidthCase{"DeviceWidthsAreAtLeastOne", With(0, 0.5), 1.0f},
                      WidthCase{"DeviceWidthsAreThemselves", With(0, 2.5), 2.5f},
                      WidthCase{"ModelUnitsAreFourPixels", With(1, 0.5), 2.0f},
                      WidthCase{"AHybridWidthWinsForModelUnits", With(1, 0.5, 7.0), 7.0f},
                      WidthCase{"WorldUnitsAreFourPixels", With(2, 1.5), 6.0f},
                      WidthCase{"AHybridWidthWinsForWorldUnits", With(2, 1.5, 3.0), 3.0f},
                      WidthCase{"AnUnknownDefinitionIsMinusOne", With(5, 1.0), -1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Item kinds

struct KindCase {
    const char* name;
    int type;
    // Whether a mesh is passed to the factory. It matters beyond the geometry, because a given
    // mesh takes precedence over the owned switches.
    bool withMesh;
    GRxLineStyle style;
    // Applied after the style and inside the open list; left null when the case needs no extra
    // state.
    std::function<void(LineCallTest&, GRxDMDrawTarget*)> state;
    std::string kind;
    int width; // -1: not a line item
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// The state helpers take the base fixture, because KindCase is declared before this class. The
// downcast holds since just tests of this class call them, and it is what gives access to the
// protected Apply and m_word.
class ItemKinds : public LineCallTest, public ::testing::WithParamInterface<KindCase> {
public:
    static void Owned(LineCallTest& t, GRxDMDrawTarget* target) { static_cast<ItemKinds&>(t).Apply(target, LC::kOwnedGeometry); }
    static void Wrapped(LineCallTest& t, GRxDMDrawTarget* target)
    {
        auto& self = static_cast<ItemKinds&>(t);
        // The word contains 0x2, the bit that makes lines owned, so there is a solid line item
        // inside the wrapper. With 0x2 alone the same item comes unwrapped, as the route cases
        // show.
        self.m_word = 0x23;
        self.Apply(target, LC::kRetainedFlags, &self.m_word);
    }
};

TEST_P(ItemKinds, TheFactoryBuildsTheKindOfTheState)
{
    const KindCase& c = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->BeginList();
    target->SetLineStyle(c.style);
    if (c.state)
        c.state(*this, target);
    Nimbal::Objects::AutoPtr<Nimbal::Devices::SimpleMesh> mesh;
    // When no mesh is wanted the pointer stays null, and the factory then has to build an item
    // that holds its own points.
    if (c.withMesh)
        mesh = new Nimbal::Devices::SimpleMesh(nullptr, c.type, 0);
    Nimbal::Objects::AutoPtr<GRxRenderItem> item = target->CreateLineRenderItem(c.type, mesh.get(), 1, false);
    EXPECT_EQ(KindOf(item.get()), c.kind);
    if (c.width >= 0) {
        auto* line = dynamic_cast<GRxLineRenderItem*>(item.get());
        // The width belongs to the line item, so for a wrapped item it has to be read from the
        // item inside.
        if (auto* wrapper = GRxRetainedWrapperRenderItem::SafeCast(item.get()))
            line = dynamic_cast<GRxLineRenderItem*>(wrapper->GetWrappedItem());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->GetLineWidth(), c.width);
    }
    // Where there is a device render item it must have an instance and use exactly the mesh passed
    // in, not a copy of it.
    if (item && item->GetRenderItem()) {
        EXPECT_NE(item->GetRenderItem()->Instance(), nullptr);
        EXPECT_EQ(item->GetRenderItem()->Geometry(), mesh.get());
    }
    target->EndList();
    target->EndDraw();
}

// The width cases walk the rounding rule. Below 2 pixels an owned line is 1 wide, so 1.99 gives 1
// and is not rounded up; from 2 on it is rounded, so 2.5 gives 3. A huge finite width stops at
// 16384, while infinity falls back to 1. Triangle meshes stay plain whatever the line state is.
INSTANTIATE_TEST_SUITE_P(
    PerState, ItemKinds,
    ::testing::Values(
        KindCase{"ATriangleMeshIsPlain", 4, true, DeviceStyle(1), nullptr, "GRxRenderItem", -1},
        KindCase{"ATriangleMeshStaysPlainWhenOwned", 4, true, ModelStyle(2), ItemKinds::Owned, "GRxRenderItem", -1},
        KindCase{"AThinLineIsPlain", 2, true, DeviceStyle(1), nullptr, "GRxRenderItem", -1},
        KindCase{"APatternedLineIsAPatternLine", 2, true, GRxLineStyle(2, 1.0), nullptr, "pattern line", -1},
        KindCase{"AFatLineIsAFatLine", 3, true, ModelStyle(2), nullptr, "fat line", -1},
        KindCase{"AGivenMeshOverridesOwnedGeometry", 2, true, ModelStyle(2), ItemKinds::Owned, "fat line", -1},
        KindCase{"OwnedDashesAreADashedItem", 2, false, DashedStyle({1, -1}), ItemKinds::Owned,
                 "GRxUnRefDashLineRenderItem", 1},
        KindCase{"OwnedLinesAreASolidItem", 3, false, DeviceStyle(1.99), ItemKinds::Owned,
                 "GRxUnRefSolidLineRenderItem", 1},
        KindCase{"TwoPixelsTakeTheWideLineWidth", 3, false, DeviceStyle(2.0), ItemKinds::Owned,
                 "GRxUnRefSolidLineRenderItem", 2},
        KindCase{"TwoAndAHalfPixelsRoundUp", 2, false, DeviceStyle(2.5), ItemKinds::Owned,
                 "GRxUnRefSolidLineRenderItem", 3},
        KindCase{"AWidthPastEveryIntegerIsTheWidestATargetCanBe", 2, false, DeviceStyle(1e30), ItemKinds::Owned,
                 "GRxUnRefSolidLineRenderItem", 16384},
        KindCase{"AnInfiniteWidthIsOnePixel", 2, false, DeviceStyle(std::numeric_limits<double>::infinity()),
                 ItemKinds::Owned, "GRxUnRefSolidLineRenderItem", 1},
        KindCase{"RetainedFlagsWrapTheItem", 2, false, DeviceStyle(1), ItemKinds::Wrapped,
                 "wrapper of GRxUnRefSolidLineRenderItem", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An owned item is drawn later from what it holds, so it must take the points, the strip lengths,
// the colour and the style when it is recorded.
TEST_F(LineCallTest, AnOwnedLineItemTakesThePointsAndTheLineState)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->BeginList();
    Apply(target, LC::kOwnedGeometry);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    const GRxLineStyle style = DashedStyle({1, -1});
    target->SetLineStyle(style);
    const Points strip{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // The int lengths of the call turn up in the item as unsigned connectivity, compared further
    // down.
    const std::vector<int> lengths{3};
    target->DrawLineStrip(strip, nullptr, nullptr, nullptr, &lengths, nullptr);
    ASSERT_EQ(target->PendingList(8)->size(), 1u);
    auto* item = GRxUnRefDashLineRenderItem::SafeCast(target->PendingList(8)->front().get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetPoints(), strip);
    ASSERT_NE(item->GetConnectivity(), nullptr);
    EXPECT_EQ(*item->GetConnectivity(), (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(item->GetDrawAsLineStrip());
    const Nimbal::Objects::SBox3 box = item->ModelBox();
    EXPECT_EQ(box.min, (Nimbal::Devices::vec3<float>{0, 0, 0}));
    EXPECT_EQ(box.max, (Nimbal::Devices::vec3<float>{1, 1, 0}));
    EXPECT_EQ(item->GetCurveRenderContext().lineStyle, style);
    EXPECT_EQ(item->GetCurveRenderContext().color, (GRxColor{0.0f, 1.0f, 0.0f, 1.0f}));
    // The style can be reached through the render context and through the line context, and both
    // have to give the recorded one.
    EXPECT_EQ(*item->GetCurveLineContext()->GetLineStyle(), style);
    EXPECT_TRUE(item->IsPrivateFlagsOn(GRxRenderItem::kViewScaleDependent));
    target->EndList();
    target->EndDraw();
}

// The mark is set on each item from the style current when it is recorded. Changing the style for
// the second line must leave the first item's flags alone.
TEST_F(LineCallTest, OwnedLinesByTheFlagsWordInModelUnitsAreMarkedForModelSpace)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->BeginList();
    m_word = 0x2;
    Apply(target, LC::kRetainedFlags, &m_word);
    target->SetLineStyle(ModelStyle(0.1));
    target->DrawLine({0, 0, 0}, {1, 0, 0}, nullptr);
    target->SetLineStyle(DeviceStyle(1));
    target->DrawLine({0, 1, 0}, {1, 1, 0}, nullptr);
    ASSERT_EQ(target->PendingList(9)->size(), 2u);
    const auto& items = *target->PendingList(9);
    // The mask joins both flags, so one call checks the pair.
    EXPECT_TRUE(items[0]->IsPrivateFlagsOn(GRxRenderItem::kUseModelSpace | GRxRenderItem::k2DRetained));
    EXPECT_FALSE(items[1]->IsPrivateFlagsOn(GRxRenderItem::kUseModelSpace)) << "device units are not model space";
    target->EndList();
    target->EndDraw();
}

// Smoothing needs its own device state around the line. The line is therefore drawn at once
// between a push and a pop, where an ordinary one-pixel line would leave two vertices pending.
TEST_F(LineCallTest, AnAntialiasedLineIsBracketedAndTheStateComesBack)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxLineStyle smooth = DeviceStyle(1);
    smooth.antialiased = true;
    target->SetLineStyle(smooth);
    target->DrawLine({0, 0, 0}, {3, 0, 0}, nullptr);
    EXPECT_EQ(target->PendingLineListCount(), 0u) << "drawn inside the bracket";
    // Smoothing must be off again after the call, or the lines that follow would be drawn with it.
    EXPECT_FALSE(target->RasterizerState()->AntialiasedLineEnable());
    EXPECT_FALSE(target->IsTransparencyEnabled()) << "the bracket's Push was popped";
    EXPECT_FALSE(target->IsPushed(0x180000, false, false));
    target->EndDraw();
}

TEST_F(LineCallTest, TheLineDrawingContextPutsItsStateObjectsBack)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    // The state objects themselves are remembered, so the test asks for the same objects back and
    // not merely for equal settings.
    Nimbal::Devices::ABlendState* blend = target->BlendState();
    Nimbal::Devices::ARasterizerState* rasterizer = target->RasterizerState();
    target->PushCurrentLineDrawingContext();
    target->SetLineStyle(ModelStyle(0.5));
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->PopCurrentLineDrawingContext();
    EXPECT_EQ(target->BlendState(), blend);
    EXPECT_EQ(target->RasterizerState(), rasterizer);
    // No style was set before the push, so the one that comes back is the default style.
    EXPECT_EQ(target->GetLineStyle(), GRxLineStyle());
    target->EndDraw();
}

// --- In the picture

TEST_F(LineCallTest, ADashedCurveShowsItsDashesAndGaps)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target->SetLineStyle(DashedStyle({2, -2})); // 8 pixels on, 8 off
    // Row 24, from the pixel centre of column 0 on.
    target->DrawCurve(ZqGeLineSeg3d({-7.875, -0.125, 0}, {7.875, -0.125, 0}), 0.1f, nullptr);
    const auto pixels = Present(target);
    // The period is 16 columns from column 0: dashes on 0 to 7, 16 to 23 and 32 to 39, gaps
    // between them. The sampled columns keep at least two away from each edge, so the result does
    // not hang on how the ends are rounded.
    for (int x : {2, 5, 18, 21, 34, 37})
        EXPECT_EQ(At(pixels, x, 24), 0xFFFFFFu) << "dash at column " << x;
    for (int x : {10, 13, 26, 29, 42})
        EXPECT_EQ(At(pixels, x, 24), 0u) << "gap at column " << x;
}

TEST_F(LineCallTest, AFatLineCoversItsWidth)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->SetLineStyle(ModelStyle(2)); // 8 pixels across
    target->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr);
    const auto pixels = Present(target);
    // The line covers y from -1 to 1, which is rows 20 to 27. The count over the whole column
    // finds stray rows, and the four checks after it pin down both edges.
    int rows = 0;
    for (int y = 0; y < 48; ++y)
        rows += At(pixels, 32, y) == 0xFF0000u;
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(At(pixels, 32, 20), 0xFF0000u);
    EXPECT_EQ(At(pixels, 32, 27), 0xFF0000u);
    EXPECT_EQ(At(pixels, 32, 19), 0u);
    EXPECT_EQ(At(pixels, 32, 28), 0u);
    // Square caps reach a half width past the ends: columns 12 to 51.
    EXPECT_EQ(At(pixels, 12, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 11, 24), 0u);
}

TEST_F(LineCallTest, AThreePixelLineIsThreePixelsWide)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 1.0f, 0.0f, 1.0f});
    target->SetLineStyle(DeviceStyle(3));
    target->DrawLine({-3.875, -0.125, 0.0}, {4.125, -0.125, 0.0}, nullptr); // row 24
    // The vertical line is drawn as well because width is spread across the line: over rows for
    // the first one and over columns for this one.
    target->DrawLine({-6.125, 4.875, 0.0}, {-6.125, -4.875, 0.0}, nullptr); // column 7
    const auto pixels = Present(target);
    // Column 30 is far from the vertical line and row 10 far from the horizontal one, so each loop
    // sees a single line: rows 23 to 25 around row 24, then columns 6 to 8 around column 7.
    for (int y = 21; y <= 27; ++y)
        EXPECT_EQ(At(pixels, 30, y), y >= 23 && y <= 25 ? 0x00FF00u : 0u) << "row " << y;
    for (int x = 4; x <= 10; ++x)
        EXPECT_EQ(At(pixels, x, 10), x >= 6 && x <= 8 ? 0x00FF00u : 0u) << "column " << x;
}

// Shows the frame once after recording and once after running the list, so drawing too early and
// not drawing at all both fail.
TEST_F(LineCallTest, ARecordedCurveIsDrawnFromItsList)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({0.0f, 0.0f, 1.0f, 1.0f});
    const int list = target->BeginList();
    // The ends lie on pixel centres: x = -3.875 is column 16 and x = 4.125 is column 48, so the
    // line covers 33 pixels with both ends counted.
    target->DrawCurve(ZqGeLineSeg3d({-3.875, -0.125, 0.0}, {4.125, -0.125, 0.0}), 0.0f, nullptr);
    target->EndList();
    auto before = Present(target);
    EXPECT_EQ(Count(before, 0x0000FF), 0) << "recording draws nothing";
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->ExecuteList(list);
    const auto pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0x0000FF), 33);
    EXPECT_EQ(At(pixels, 16, 24), 0x0000FFu);
    EXPECT_EQ(At(pixels, 48, 24), 0x0000FFu);
}

// The item has to carry its own colour and give back any state it changes on the target while it
// draws.
TEST_F(LineCallTest, ARecordedLinesItemDrawsInItsRecordedColourAndLeavesThePrimitiveSize)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    target->SetColor({1.0f, 0.0f, 0.0f, 1.0f});
    target->SetLineStyle(ModelStyle(0.1));
    const int list = target->BeginList();
    target->DrawLine({-3.875, -0.125, 0.0}, {4.125, -0.125, 0.0}, nullptr);
    target->EndList();
    // Changed after recording on purpose: if the item used the target's current colour the line
    // would come out blue. The primitive size is set for the same reason, so that the item has a
    // value to put back.
    target->SetColor({0.0f, 0.0f, 1.0f, 1.0f});
    target->SetPrimitiveSizeState(2.0f);
    target->ExecuteList(list);
    EXPECT_FLOAT_EQ(target->PrimitiveSizeState(), 2.0f);
    const auto pixels = Present(target);
    EXPECT_EQ(Count(pixels, 0xFF0000), 33);
    EXPECT_EQ(Count(pixels, 0x0000FF), 0);
}

} // namespace
