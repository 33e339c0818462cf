// Display lists recorded as a host records them: like calls consolidate into one item that
// draws the pixels the calls drew, and calls that differ in what they draw with stay apart.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"

#include "host/GRxCurveCache.h"
#include "host/Testing.h"
#include "host/ZqGeCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The kinds that consolidate when alike: segments and strips under a style measured in model
// units, and host curves.
enum class Kind { Lines, Strips, Curves };
const char* NameOf(Kind kind) { return kind == Kind::Lines ? "Lines" : kind == Kind::Strips ? "Strips" : "Curves"; }

// The LineWidth change below starts from this same style and sets only its width, so the
// neighbouring calls of that case differ in nothing else.
GRxLineStyle ModelUnits()
{
    GRxLineStyle style(1, 0.1);
    style.lineDefinition = 1;
    return style;
}

// Row numbers run from 0 to 4. The full-mode test relies on the value twice: call 2 is the middle
// one, and the expected log text spells out the 5.
constexpr int kCalls = 5;

class ListConsolidationTest : public DrawnPictureTest {
protected:
    // The setting is static and outlives a test, so it is cleared here, which also covers a test
    // that an ASSERT ended early.
    void TearDown() override
    {
        DMSettings::UseFullConsItemList.SetValue(false);
        DrawnPictureTest::TearDown();
    }
    GRxDMFactory* Factory() { return m_factories.empty() ? nullptr : m_factories.back(); }
    // A list without an entry counts as 0, so the expectations fail with a number instead of
    // dereferencing null. A factory must already exist.
    std::size_t ItemCount(int list)
    {
        const GRxDMFactory::RenderItemList* items = Factory()->GetCRIList(list);
        return items ? items->size() : 0;
    }
    // Row `row` of the kind, two units apart from the bottom of the view.
    void Draw(GRxDMDrawTarget* target, Kind kind, int row)
    {
        // At four pixels per unit in the 64 by 48 window, row 0 at y = -4.875 falls on the pixel
        // centre 43.5, and each further row lies 8 pixels higher, up to y = 3.125 for row 4. The
        // ends -6.875 and 6.125 are the centres 4.5 and 56.5, so a straight row spans 53 columns.
        const double y = -4.875 + 2.0 * row;
        switch (kind) {
        case Kind::Lines:
            target->DrawLine({-6.875, y, 0}, {6.125, y, 0}, nullptr);
            break;
        case Kind::Strips:
            // The middle point rises one unit, half the distance between rows, so neighbouring
            // strips never touch.
            target->DrawLineStrip(std::vector<ZqGePoint3d>{{-6.875, y, 0}, {0.125, y + 1.0, 0}, {6.125, y, 0}},
                                  nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        case Kind::Curves: {
            // The caches outlive the lists that draw them, as the host's do.
            m_segments.push_back(std::make_unique<ZqGeLineSeg3d>(ZqGePoint3d{-6.875, y, 0}, ZqGePoint3d{6.125, y, 0}));
            // The curve is built on a raw pointer to the segment, which m_segments keeps alive.
            m_caches.push_back(std::make_unique<GRxCurve>(m_segments.back().get(), 0.1));
            target->DrawCurve(*m_caches.back(), nullptr);
            break;
        }
        }
    }
    // The calls recorded into a new list; `between` runs before each call with its number.
    int Record(GRxDMDrawTarget* target, Kind kind, const std::function<void(int)>& between = {})
    {
        // State set by `between` changes while the list is open, so it takes effect between the
        // recorded calls. The returned number is what ItemCount and Executed take.
        const int list = target->BeginList();
        for (int i = 0; i < kCalls; ++i) {
            if (between)
                between(i);
            Draw(target, kind, i);
        }
        target->EndList();
        return list;
    }
    void Prepare(GRxDMDrawTarget* target)
    {
        target->SetLineStyle(ModelUnits());
        target->SetColor({1, 0, 0, 1});
    }
    // Held by pointer so that growth of the vector doesn't move a segment a curve refers to.
    // Declared before m_caches, so the curves are destroyed first.
    std::vector<std::unique_ptr<ZqGeLineSeg3d>> m_segments;
    std::vector<std::unique_ptr<GRxCurve>> m_caches;
};

class LikeCalls : public ListConsolidationTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(LikeCalls, ConsolidateToOneItemThatDrawsWhatTheCallsDrew)
{
    const Kind kind = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Prepare(target);
    for (int i = 0; i < kCalls; ++i)
        Draw(target, kind, i);
    const std::vector<std::uint32_t> drawn = Present(target);
    // Guards the comparison below: two empty pictures would also be equal. Five rows must give at
    // least 200 red pixels.
    ASSERT_GE(Count(drawn, 0xFF0000), kCalls * 40) << "the calls drew their rows";

    target->BeginDraw();
    const int list = Record(target, kind);
    Present(target);
    EXPECT_EQ(ItemCount(list), 1u) << kCalls << " like calls of " << NameOf(kind);
    target->SetColor({0, 0, 1, 1}); // the list keeps what it recorded
    EXPECT_EQ(Differing(Executed(target, list), drawn), 0) << "pixels that differ from the calls drawn at once";
}

// Items recorded under one slicing plane share its clip-plane set and still merge.
TEST_F(ListConsolidationTest, LikeLinesUnderOneSlicingPlaneShareItsSetAndMerge)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Prepare(target);
    target->EnableSlicing(true);
    target->AddSlicingPlane(ZqGePlane{{0, 0, -1}, {0, 0, 1}});
    const int list = Record(target, Kind::Lines);
    Present(target);
    // Stops the test here on any other count, because front() below needs an item.
    ASSERT_EQ(ItemCount(list), 1u);
    const Nimbal::Devices::RenderItem* inner = Factory()->GetCRIList(list)->front()->GetRenderItem();
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->ClippingPlanes(), nullptr);
    // One plane, not five: merging the calls doesn't add up their planes.
    EXPECT_EQ(inner->ClippingPlanes()->Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LikeCalls, ::testing::Values(Kind::Lines, Kind::Strips, Kind::Curves),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// What tells two calls apart: every other call is drawn with the change.
struct Change {
    const char* name;
    // Called before every recorded call, with true for the odd ones. It must set the state both
    // ways, since the next call has to undo the change.
    std::function<void(GRxDMDrawTarget*, bool)> apply;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const Change kChanges[] = {
    {"Colour", [](GRxDMDrawTarget* t, bool on) { t->SetColor(on ? GRxColor{0, 1, 0, 1} : GRxColor{1, 0, 0, 1}); }},
    {"DepthPriority", [](GRxDMDrawTarget* t, bool on) { t->SetDepthPriority(on ? 2 : 0); }},
    {"DepthTest", [](GRxDMDrawTarget* t, bool on) { t->EnableDepthTest(!on); }},
    {"ModellingMatrix",
     [](GRxDMDrawTarget* t, bool on) {
         t->SetModelingMatrix(on ? ZqGeMatrix3d::translation({0.25, 0.0, 0.0}) : ZqGeMatrix3d());
     }},
    {"LineWidth",
     [](GRxDMDrawTarget* t, bool on) {
         GRxLineStyle style = ModelUnits();
         style.width = on ? 0.2 : 0.1;
         t->SetLineStyle(style);
     }},
    // Another slicing plane: another clip-plane set.
    {"ClipPlanes",
     [](GRxDMDrawTarget* t, bool on) {
         // Only the first call adds a plane; later calls move plane 0. The set thus keeps one
         // plane, and neighbours differ in its position, z = -1 against z = -2.
         if (!t->IsSlicingEnabled()) {
             t->EnableSlicing(true);
             t->AddSlicingPlane(ZqGePlane{});
         }
         t->SetSlicingPlane(0, ZqGePlane{{0, 0, on ? -1.0 : -2.0}, {0, 0, 1}});
     }},
};

class UnlikeCalls : public ListConsolidationTest, public ::testing::WithParamInterface<std::tuple<Kind, Change>> {};

TEST_P(UnlikeCalls, StayApart)
{
    const auto& [kind, change] = GetParam();
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Prepare(target);
    target->EnableDepthTest(true);
    // The five calls run off, on, off, on, off. Calls 0, 2 and 4 are alike but not adjacent, so
    // the five items expected also show that likeness across an unlike call isn't enough in this
    // mode.
    const int list = Record(target, kind, [&, target](int i) { change.apply(target, i % 2 == 1); });
    Present(target);
    EXPECT_EQ(ItemCount(list), static_cast<std::size_t>(kCalls)) << "neighbours differ in " << change.name;
}

// Three kinds times six changes give 18 tests, named like LinesColour.
INSTANTIATE_TEST_SUITE_P(KindsAndChanges, UnlikeCalls,
                         ::testing::Combine(::testing::Values(Kind::Lines, Kind::Strips, Kind::Curves),
                                            ::testing::ValuesIn(kChanges)),
                         [](const auto& info) {
                             return std::string(NameOf(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });

TEST_F(ListConsolidationTest, FullModeGroupsLikeLinesAcrossAnUnlikeOneAndLogsTheCounts)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    Prepare(target);
    DMSettings::UseFullConsItemList.SetValue(true);
    // The colours run red, red, green, red, red. Merging only adjacent calls would leave three
    // items, so a count of 2 proves that the red lines on both sides of the green one were joined.
    const int list = Record(target, Kind::Lines, [target](int i) {
        target->SetColor(i == 2 ? GRxColor{0, 1, 0, 1} : GRxColor{1, 0, 0, 1});
    });
    Present(target);
    EXPECT_EQ(ItemCount(list), 2u) << "the four red lines in one item, the green one in another";
    const auto lines = Host::Testing::DebugLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("5 source items, consolidated to 2 groups") != std::string::npos;
    })) << "the consolidation's debug log line";
}

} // namespace
