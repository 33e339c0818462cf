// Display lists: ids, consolidation of pending items, merged primitive batches, camera-state
// items and the logical contexts that write into the list being recorded.
#include "DrawTarget/DrawTargetFixture.h"

#include "Factory/DMfactory.h"
#include "Factory/DMsettings.h"
#include "DrawTarget/GRxRenderCameraStateItem.h"
#include "RenderItems/GRxLineRenderItem.h"
#include "RenderItems/GRxLinesRenderItem.h"
#include "RenderItems/GRxMergeRenderItems.h"

#include "host/GRxCamera.h"
#include "host/GRxCurveCache.h"
#include "host/ZqGeCurve.h"
#include "host/GRxLogicalContext.h"
#include "host/Testing.h"
#include "nimbal/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Nimbal::Objects::AutoPtr;
namespace ND = Nimbal::Devices;

namespace {

// The box of a recorded line item from its corners.
Nimbal::Objects::SBox3 LineBox(const ZqGePoint3d& low, const ZqGePoint3d& high)
{
    // Add is called once for each corner, so the box spans both. The casts are written out because
    // the braces would refuse a narrowing from double to float.
    Nimbal::Objects::SBox3 box;
    box.Add({static_cast<float>(low.x), static_cast<float>(low.y), static_cast<float>(low.z)});
    box.Add({static_cast<float>(high.x), static_cast<float>(high.y), static_cast<float>(high.z)});
    return box;
}

// An item of a named kind that merges with items of the same kind only.
class KindItem : public GRxRenderItem {
public:
    explicit KindItem(char kind) : m_kind(kind) {}
    // The answer is false for null and for items of another class, because the cast gives null for
    // both. Kind 'D' is refused even against another 'D', so such an item stays in a group of its
    // own.
    bool CanMergeWith(const GRxRenderItem* other) const override
    {
        auto* that = dynamic_cast<const KindItem*>(other);
        return that && that->m_kind == m_kind && m_kind != 'D';
    }
    char Kind() const { return m_kind; }

private:
    char m_kind;
};

// RecordingMerge receives nothing but the target and the group, so what it saw and how it should
// answer pass through these two globals. SetUp resets both, since a value left by one test would
// alter the next.
std::vector<std::string> gMerges;
bool gMergeAnswersNull = false;

// Gives one character per item in list order: the second field of its first id, or '?' for an item
// without ids. A list holding A, B and an item without ids reads "AB?".
std::string Names(const GRxDMDrawTarget::ItemList& items)
{
    std::string names;
    for (const auto& item : items)
        names += static_cast<char>(item->GetItemIds().empty() ? '?' : item->GetItemIds()[0].second);
    return names;
}

// Records each group; answers a new item standing for the group, or null.
GRxRenderItem* RecordingMerge(GRxDMDrawTarget*, GRxDMDrawTarget::ItemList& group)
{
    // The names are taken before the group is cleared below; afterwards there would be nothing
    // left to read.
    gMerges.push_back(Names(group));
    // On this path the group keeps its members, which is how a merge operation says that it did
    // not merge. The consolidation then puts the members themselves into the list.
    if (gMergeAnswersNull)
        return nullptr;
    auto* merged = new GRxRenderItem;
    merged->SetItemIds({{0, '+', 0, 0}});
    // Emptying the group marks its members as replaced by the new item, named '+' so that Names
    // can tell it from an original.
    group.clear();
    return merged;
}

// An item named by a letter in its ids; A, B, C, E merge, D merges with nothing.
AutoPtr<GRxRenderItem> Item(char name, char kind, int firstId = 0)
{
    // The name travels in the second field of the id, where Names looks for it. The first id is 0
    // unless a test asks for another value, as the special item with -50 does.
    auto* item = new KindItem(kind);
    item->SetItemIds({{firstId, name, 0, 0}});
    return item;
}

class DisplayListTest : public DrawTargetFixture {
protected:
    void SetUp() override
    {
        DrawTargetFixture::SetUp();
        gMerges.clear();
        gMergeAnswersNull = false;
    }
    // These settings outlive a single test, so they go back to their usual values here even when a
    // test ended early on a failed assertion.
    void TearDown() override
    {
        DMSettings::RenderListSwitch = true;
        DMSettings::UseFullConsItemList.SetValue(false);
        DrawTargetFixture::TearDown();
    }
    // Answers the factory added last, or null when there is none. The tests call it after
    // Attached, once they have a target.
    GRxDMFactory* Factory() { return m_factories.empty() ? nullptr : m_factories.back(); }
    // A line instance of the device's stock effects: white.
    AutoPtr<ND::EffectInstance> LineInstance()
    {
        // The effect is looked up in the cache of the factory's own virtual device. A missing
        // effect gives a null instance instead of a call through a null pointer.
        ND::IRenderEffect* effect =
            Factory()->GetVirtualDevice()->EffectCache()->Acquire(Nimbal::Objects::UString::Intern(L"Stock_Line"));
        return effect ? effect->NewInstance() : nullptr;
    }
};

TEST_F(DisplayListTest, IdsRiseFromOneAndStartAgainWhenNoListIsLeft)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int first = target->BeginList();
    target->EndList();
    const int second = target->BeginList();
    target->EndList();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // Valid handles are those of lists that still exist. 0 is not one, and neither is 3, which has
    // not been given out yet.
    EXPECT_TRUE(target->ListHandleValid(1));
    EXPECT_FALSE(target->ListHandleValid(0));
    EXPECT_FALSE(target->ListHandleValid(3));
    target->DeleteList(1);
    EXPECT_FALSE(target->ListHandleValid(1));
    // Id 1 is free again at this point but is not reused, because list 2 still exists. An old
    // handle to list 1 therefore cannot suddenly mean a new list.
    EXPECT_EQ(target->BeginList(), 3) << "a list is left, so the counter goes on";
    target->EndList();
    target->DeleteList(2);
    target->DeleteList(3);
    // Lists 2 and 3 were the last ones, so the counter starts over and 1 is given out a second
    // time.
    EXPECT_EQ(target->BeginList(), 1);
    target->EndList();
}

TEST_F(DisplayListTest, AnEmptyListIsKeptAndTheSwitchOffRecordsNothing)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int id = target->BeginList();
    EXPECT_TRUE(target->IsRecording());
    target->EndList();
    EXPECT_FALSE(target->IsRecording());
    EXPECT_EQ(target->CurrentList(), nullptr);
    // A list with nothing recorded in it is still registered under its id, so the lookup gives an
    // empty list and not null.
    ASSERT_NE(Factory()->GetCRIList(id), nullptr);
    EXPECT_TRUE(Factory()->GetCRIList(id)->empty());

    DMSettings::RenderListSwitch = false;
    // With the switch off BeginList answers 0, the value that is no valid handle, and opens
    // nothing. TearDown turns the switch on again.
    EXPECT_EQ(target->BeginList(), 0);
    EXPECT_FALSE(target->IsRecording());
}

TEST_F(DisplayListTest, ANestedListIsStackedOnTheOuterOneWhichGoesOnRecording)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int outer = target->BeginList();
    target->PendingList(1)->push_back(Item('a', 'D'));
    // Opening the inner list first moves the outer list's pending items into the outer list.
    // Without that, 'a' would still be waiting when the inner list ends and could land in the
    // wrong list.
    const int inner = target->BeginList();
    EXPECT_NE(inner, outer);
    EXPECT_EQ(Names(*Factory()->GetCRIList(outer)), "a") << "the outer list keeps what it recorded before";
    target->PendingList(5)->push_back(Item('b', 'D'));
    target->EndList();
    EXPECT_TRUE(target->IsRecording());
    // Ending the inner list makes the outer one current again, so 'c' below is added behind 'a'
    // and the outer list reads "ac".
    EXPECT_EQ(target->CurrentList(), Factory()->GetCRIList(outer));
    target->PendingList(1)->push_back(Item('c', 'D'));
    target->EndList();
    EXPECT_FALSE(target->IsRecording());
    EXPECT_EQ(target->CurrentList(), nullptr);
    EXPECT_EQ(Names(*Factory()->GetCRIList(outer)), "ac");
    EXPECT_EQ(Names(*Factory()->GetCRIList(inner)), "b");
    target->EndList(); // one too many changes nothing
    EXPECT_FALSE(target->IsRecording());
}

// One row of the table: the two settings, the groups expected to reach the merge operation, in
// order, and the names expected in the recorded list afterwards.
struct ConsolidationCase {
    const char* name;
    bool fullMode;
    bool mergeAnswersNull;
    std::vector<std::string> merges;
    std::string list;
};
// GoogleTest finds this function by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const ConsolidationCase& c, std::ostream* os) { *os << c.name; }

class ConsolidationTest : public DisplayListTest, public ::testing::WithParamInterface<ConsolidationCase> {};

TEST_P(ConsolidationTest, GroupsAreMergedInRecordingOrder)
{
    const ConsolidationCase& c = GetParam();
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    DMSettings::UseFullConsItemList.SetValue(c.fullMode);
    gMergeAnswersNull = c.mergeAnswersNull;
    target->BeginList();
    // A, B, C and E share kind 'x' and D merges with nothing. D stands between C and E, so the
    // order shows whether a mode looks past an item that does not fit.
    GRxDMDrawTarget::ItemList pending = {Item('A', 'x'), Item('B', 'x'), Item('C', 'x'), Item('D', 'D'), Item('E', 'x')};
    target->_ConsolidateItemList(pending, RecordingMerge);
    EXPECT_EQ(gMerges, c.merges);
    EXPECT_EQ(Names(*target->CurrentList()), c.list);
    // The pending list is emptied whether or not the groups were merged; otherwise its items would
    // be recorded again by a later consolidation.
    EXPECT_TRUE(pending.empty());
    target->EndList();
}

// Run mode closes a group at the first item that does not fit, giving ABC, D, E. Full mode lets E
// go back to A's group, giving ABCE, D. A group of one also goes to the merge operation, so each
// group yields one '+'. When the operation answers null the members are kept in group order, so
// full mode records E before D: "ABCED".
INSTANTIATE_TEST_SUITE_P(
    Modes, ConsolidationTest,
    ::testing::Values(ConsolidationCase{"RunMode", false, false, {"ABC", "D", "E"}, "+++"},
                      ConsolidationCase{"FullMode", true, false, {"ABCE", "D"}, "++"},
                      ConsolidationCase{"RunModeKeepsUnmergedMembers", false, true, {"ABC", "D", "E"}, "ABCDE"},
                      ConsolidationCase{"FullModeKeepsUnmergedMembers", true, true, {"ABCE", "D"}, "ABCED"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayListTest, FullModeLogsTheGroupCount)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    DMSettings::UseFullConsItemList.SetValue(true);
    target->BeginList();
    GRxDMDrawTarget::ItemList pending = {Item('A', 'x'), Item('B', 'x'), Item('C', 'x'), Item('D', 'D'), Item('E', 'x')};
    target->_ConsolidateItemList(pending, RecordingMerge);
    target->EndList();
    const auto lines = Host::Testing::DebugLines();
    // The search is for a part of the line, so other debug output and any text around it do not
    // matter. The five items form the groups ABCE and D, hence the 2.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("5 source items, consolidated to 2 groups") != std::string::npos;
    }));
}

TEST_F(DisplayListTest, ASpecialItemOpensAGroupButNeverJoinsOne)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    // The merge operation answers null here because the test is about how the groups are formed,
    // not about what replaces them.
    gMergeAnswersNull = true;
    for (bool full : {false, true}) {
        // Both passes write to the same record, so the groups of the first must go before the
        // second begins.
        gMerges.clear();
        DMSettings::UseFullConsItemList.SetValue(full);
        target->BeginList();
        // S has the same kind as A and B, so CanMergeWith alone would let it join them. What sets
        // it apart is its negative first id, -50.
        GRxDMDrawTarget::ItemList pending = {Item('A', 'x'), Item('S', 'x', -50), Item('B', 'x')};
        target->_ConsolidateItemList(pending, RecordingMerge);
        // The run mode closes A's run at S, and B joins S's; the full mode offers B to A first.
        const std::vector<std::string> expected = full ? std::vector<std::string>{"AB", "S"}
                                                       : std::vector<std::string>{"A", "SB"};
        EXPECT_EQ(gMerges, expected) << (full ? "full" : "run");
        target->EndList();
    }
}

// Primitive batches: items over a vertex buffer of position-only vertices.
AutoPtr<GRxRenderItem> BatchItem(ND::EffectInstance* instance, const std::vector<float>& xyz)
{
    // The coordinates come as three floats per vertex, matching the position-only format, so the
    // whole array can be copied as it stands. Six floats make two vertices, or 24 bytes.
    ND::AVertexFormat* format = ND::AVertexFormat::Acquire(Nimbal::Objects::kVFPosition);
    const auto count = static_cast<unsigned>(xyz.size() / 3);
    AutoPtr<ND::AVertexBuffer> buffer = new ND::AVertexBuffer(format, count);
    // The buffer is mapped for its full size, filled and unmapped before the mesh is built on it.
    std::uint8_t* bytes = buffer->Map(0, ND::kWriteDiscard, 0, xyz.size() * sizeof(float), 0);
    std::memcpy(bytes, xyz.data(), xyz.size() * sizeof(float));
    buffer->Unmap();
    buffer->VertexCount(count);
    auto* inner = new ND::RenderItem;
    inner->Geometry(new ND::SimpleMesh(buffer.get(), 2, count));
    // The two items of a group are given the same effect instance, so they differ in their
    // vertices alone.
    inner->Instance(instance);
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    item->SetRenderItem(inner);
    return item;
}

TEST_F(DisplayListTest, PrimitiveBatchesMergeIntoOneBufferThatExecutesIntoTheWindow)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AutoPtr<ND::EffectInstance> instance = LineInstance();
    ASSERT_NE(instance.get(), nullptr);
    // Two horizontal segments in clip space, rows 12 and 36 of the 64 by 48 window.
    GRxDMDrawTarget::ItemList group = {BatchItem(instance.get(), {-0.5f, 0.49f, 0, 0.5f, 0.49f, 0}),
                                       BatchItem(instance.get(), {-0.5f, -0.51f, 0, 0.5f, -0.51f, 0})};
    // Checked before the merge, since the merge operation takes the group apart and leaves it
    // empty.
    EXPECT_TRUE(group[0]->CanMergeWith(group[1].get()));
    AutoPtr<GRxRenderItem> merged = MergePrimitiveBatchItems(target, group);
    ASSERT_NE(merged.get(), nullptr);
    EXPECT_TRUE(group.empty());
    ND::SimpleMesh* mesh = merged->GetRenderItem()->Geometry();
    // Two vertices from each member make four, of three floats each, which is why twelve floats
    // are read back below.
    ASSERT_EQ(mesh->VertexCount(), 4u);
    const auto& bytes = mesh->VertexBuffer()->Bytes();
    ASSERT_GE(bytes.size(), 12 * sizeof(float));
    float values[12];
    std::memcpy(values, bytes.data(), sizeof values);
    // Vertex v has its y at index 3v + 1. Index 4 is the y of vertex 1, from the first member, and
    // index 10 that of vertex 3, from the second, so the members keep their order.
    EXPECT_EQ(values[4], 0.49f);
    EXPECT_EQ(values[10], -0.51f);

    const int id = target->BeginList();
    // The merged item is put straight into the recorded list, past the pending lists, so no
    // consolidation touches it before it is drawn.
    target->CurrentList()->push_back(merged);
    target->EndList();
    target->SetBackgroundColor({0, 0, 0, 1});
    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->ExecuteList(id);
    target->EndDraw();
    // The drawn picture reaches the window with Present, so the pixels are read after it.
    m_display->Present();
    const auto pixels = Win::Testing::WindowPixels(m_window);
    int lit = 0;
    // The mask drops the top byte and leaves the colour, so a black background pixel counts as
    // unlit whatever its top byte holds.
    for (std::uint32_t p : pixels)
        lit += (p & 0xFFFFFF) != 0;
    // From -0.5 to 0.5 in clip space is pixel 16 to 48 of 64. With both ends lit that makes 33
    // pixels on each of the two rows.
    EXPECT_EQ(lit, 2 * 33);
}

TEST_F(DisplayListTest, AFailedBufferLeavesTheGroupUnmerged)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AutoPtr<ND::EffectInstance> instance = LineInstance();
    GRxDMDrawTarget::ItemList group = {BatchItem(instance.get(), {0, 0, 0, 1, 1, 0}), BatchItem(instance.get(), {0, 1, 0, 1, 0, 0})};
    // Set after the members have been built, so their own buffers exist and the failure meets the
    // merge alone.
    Nimbal::Testing::Settings().bufferAcquireFails = true;
    EXPECT_EQ(MergePrimitiveBatchItems(target, group), nullptr);
    // A null answer must leave both members in the group, because the caller still has to record
    // them unmerged.
    EXPECT_EQ(group.size(), 2u);
}

// A member that cannot be read would leave its part of the merged buffer unwritten.
TEST_F(DisplayListTest, AMemberThatCannotBeReadLeavesTheGroupUnmerged)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AutoPtr<ND::EffectInstance> instance = LineInstance();
    GRxDMDrawTarget::ItemList group = {BatchItem(instance.get(), {0, 0, 0, 1, 1, 0}), BatchItem(instance.get(), {0, 1, 0, 1, 0, 0})};
    // The members are already filled by now. The merge cannot read them back, and it has to give
    // up as a whole instead of answering a partly filled buffer.
    Nimbal::Testing::Settings().readMapFails = true;
    EXPECT_EQ(MergePrimitiveBatchItems(target, group), nullptr);
    EXPECT_EQ(group.size(), 2u);
}

TEST_F(DisplayListTest, CameraStateItemsAreRecordedOnlyWhileAListIsOpen)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ZqGePoint3d clipMin{1, 2, 3}, clipMax{4, 5, 6};
    const BBox box({-4, -3, 0}, {12, 3, 0});
    GRxWorldCamera camera(4.0, 3.0);
    // No list is open here, so the call has nowhere to record and must not open a list by itself.
    target->PushbackRenderCameraState(box, 1.0, {0, 0}, camera, true, ZqGeMatrix3d(), clipMin, clipMax, true, {}, 7, 8, 9);
    EXPECT_EQ(target->CurrentList(), nullptr);

    // The depth range is not an argument of the bracket. The start item takes it from the target
    // when recorded, so it has to be set beforehand.
    target->SetDepthRange(0.25f, 0.75f);
    const int id = target->BeginList();
    target->PushbackRenderCameraState(box, 2.0, {1, 1}, camera, true, ZqGeMatrix3d(), clipMin, clipMax, true,
                                      {{1, 1, 1}}, 7, 8, 9);
    target->PopRenderCameraState();
    target->EndList();
    const auto* list = Factory()->GetCRIList(id);
    // The bracket is two separate items, a start and an end. Anything recorded between the two
    // calls would lie between them in the list.
    ASSERT_EQ(list->size(), 2u);
    auto* start = dynamic_cast<GRxRenderCameraStateItem*>((*list)[0].get());
    auto* end = dynamic_cast<GRxRenderCameraStateItem*>((*list)[1].get());
    ASSERT_TRUE(start && end);
    EXPECT_TRUE(start->IsStart());
    EXPECT_FALSE(end->IsStart());
    EXPECT_EQ(start->GetBoxInPaper(), box);
    EXPECT_EQ(start->GetScale(), 2.0);
    EXPECT_TRUE(start->GetClip() && start->GetClipRotation());
    EXPECT_EQ(start->GetClipQuad().size(), 1u);
    EXPECT_EQ(start->GetNumOfBodies(), 7);
    EXPECT_EQ(start->GetNumOfBodiesRef(), 8);
    EXPECT_EQ(start->GetZoneIdx(), 9);
    EXPECT_EQ(start->DepthNear(), 0.25f);
    EXPECT_EQ(start->DepthFar(), 0.75f);
    // The end item carries no zone: it reports -1, not the 9 given to the start.
    EXPECT_EQ(end->GetZoneIdx(), -1);
}

// Both brackets first move the curve items (pending list 1) and the primitive batches (list 4)
// into the list, so that the camera switch keeps its place among them; the other pending
// lists wait for EndList.
TEST_F(DisplayListTest, CameraStateBracketsConsolidateTheCurveAndBatchListsBeforeThemselves)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    ZqGePoint3d clipMin{0, 0, 0}, clipMax{1, 1, 0};
    GRxWorldCamera camera(4.0, 3.0);
    const int id = target->BeginList();
    // One item that merges with nothing in each list, named by its list's last digit.
    auto fill = [&] {
        // Pending lists are numbered from 1. The remainder keeps the name to one digit, so list 10
        // is called '0'.
        for (int n = 1; n <= GRxDMDrawTarget::kPendingListCount; ++n)
            target->PendingList(n)->push_back(Item(static_cast<char>('0' + n % 10), 'D'));
    };
    // Joins the names of what is still pending, in list order, so one string shows which lists
    // were emptied and which were left alone.
    auto waiting = [&] {
        std::string names;
        for (int n = 1; n <= GRxDMDrawTarget::kPendingListCount; ++n)
            names += Names(*target->PendingList(n));
        return names;
    };
    fill();
    target->PushbackRenderCameraState(BBox({0, 0, 0}, {1, 1, 0}), 1.0, {0, 0}, camera, false, ZqGeMatrix3d(), clipMin,
                                      clipMax, false, {}, 0, 0, 0);
    EXPECT_EQ(Names(*target->CurrentList()), "14?"); // the camera item has no ids
    // Lists 1 and 4 have been emptied and the other eight still hold their item.
    EXPECT_EQ(waiting(), "23567890");
    // New items in the same two lists show that the closing bracket consolidates as well: 'a' and
    // 'b' must come before the end item, inside the bracket.
    target->PendingList(1)->push_back(Item('a', 'D'));
    target->PendingList(4)->push_back(Item('b', 'D'));
    target->PopRenderCameraState();
    EXPECT_EQ(Names(*target->CurrentList()), "14?ab?");
    EXPECT_EQ(waiting(), "23567890");
    target->EndList();
    // Ten items from fill, then 'a' and 'b', then the two camera items make 14. EndList has
    // brought in the eight that were waiting.
    EXPECT_EQ(Factory()->GetCRIList(id)->size(), 14u);
}

TEST_F(DisplayListTest, AStartItemNarrowsTheCameraToTheBoxInsideTheViewportAndTheEndItemRestores)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Orthographic());
    const CRect viewport = target->GetViewport();
    ASSERT_EQ(viewport, CRect(0, 0, 64, 48));
    // Corners on half pixels, so that truncating to device pixels is exact: the box covers
    // device x 15 to 80 and y 11 to 36, and its right part lies outside the viewport.
    GRxRenderCameraStateItem start(GRxRenderCameraStateItem::kStart);
    start.SetBoxInPaper(BBox({-4.125, -3.125, 0}, {12.125, 3.125, 0}));
    start.SetScale(1.0);
    start.Draw(target);
    // The camera shows 16 by 12 units on 64 by 48 pixels, 4 pixels to the unit. The box's left
    // edge lies at 32 - 16.5 = 15.5, cut to 15, and its top at 24 - 12.5 = 11.5, cut to 11. The
    // right edge, 80, is held to the viewport's 64.
    EXPECT_EQ(target->GetViewport(), CRect(15, 11, 64, 36));
    double left, right, bottom, top;
    target->GetDirectCamera().GetFieldOfView(left, right, bottom, top);
    // The field follows the whole pixels, not the box, so that the scale stays at 4 pixels to the
    // unit: (15 - 32) / 4 = -4.25, where the box itself began at -4.125.
    EXPECT_NEAR(left, -4.25, 1e-5);
    EXPECT_NEAR(right, 8.0, 1e-5) << "narrowed to the viewport's right edge";
    EXPECT_NEAR(bottom, -3.0, 1e-5);
    EXPECT_NEAR(top, 3.25, 1e-5);

    // The end item is a new object with no link to the start item, so what it brings back does not
    // come from its own fields.
    GRxRenderCameraStateItem(GRxRenderCameraStateItem::kEnd).Draw(target);
    EXPECT_EQ(target->GetViewport(), viewport);
    target->GetDirectCamera().GetFieldOfView(left, right, bottom, top);
    EXPECT_DOUBLE_EQ(right, 8.0);
    EXPECT_DOUBLE_EQ(top, 6.0);
}

TEST_F(DisplayListTest, ItemFlagsLeadTheListBeingRecorded)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    std::uint32_t first = 0x1, second = 0x4;
    GRxLogicalContext one(GRxLogicalContext::kItemFlagsOrRetainedContext, &first),
        two(GRxLogicalContext::kItemFlagsOrRetainedContext, &second);
    target->ApplyLogicalContext(&one); // not recording: nothing
    target->BeginList();
    // Both contexts go into one leading item, whose flags are joined: 0x1 | 0x4 = 0x5. A second
    // leading item would make the size below 3.
    target->ApplyLogicalContext(&one);
    target->ApplyLogicalContext(&two);
    target->CurrentList()->emplace_back(new GRxRenderItem);
    // This is a reference to the live list, so the erase and the new leading item further down
    // show through it.
    const auto& list = *target->CurrentList();
    ASSERT_EQ(list.size(), 2u);
    auto* lead = dynamic_cast<GRxImmediateRenderItem*>(list[0].get());
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(lead->ItemFlags(), 0x5u);

    // A list that starts with another item gets a new leading item in front of it.
    target->CurrentList()->erase(target->CurrentList()->begin());
    target->ApplyLogicalContext(&two);
    ASSERT_EQ(list.size(), 2u);
    lead = dynamic_cast<GRxImmediateRenderItem*>(list[0].get());
    ASSERT_NE(lead, nullptr);
    // The new leading item starts from no flags: the 0x1 applied earlier went away with the erased
    // item.
    EXPECT_EQ(lead->ItemFlags(), 0x4u);
    target->EndList();
}

TEST_F(DisplayListTest, RetainedContextsNestAndUnwindOneLinkAtATime)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    std::uint32_t word = 1;
    GRxLogicalContext retained(GRxLogicalContext::kRetainedFlags, &word);
    target->ApplyLogicalContext(&retained);
    GRxLogicalContext outer(GRxLogicalContext::kItemFlagsOrRetainedContext, nullptr),
        inner(GRxLogicalContext::kItemFlagsOrRetainedContext, nullptr),
        unknown(GRxLogicalContext::kItemFlagsOrRetainedContext, nullptr);
    // The kind is set after construction and decides what applying the context does. A billboard
    // kind makes a 2D retained context, as the checks below show.
    outer.m_kind = inner.m_kind = GRxLogicalContext::kBillboard;
    unknown.m_kind = 0x40;
    target->ApplyLogicalContext(&outer);
    GRxDM2DRetainedContext* first = target->Current2DRetainedContext();
    ASSERT_NE(first, nullptr);
    target->ApplyLogicalContext(&unknown);
    EXPECT_EQ(target->Current2DRetainedContext(), first) << "kind 0x40 makes no context";
    target->ApplyLogicalContext(&inner);
    ASSERT_NE(target->Current2DRetainedContext(), first);
    // Each new context keeps a link to the one it covers. Unapplying follows that link back, so
    // contexts are taken off in the reverse of the order they were applied.
    EXPECT_EQ(target->Current2DRetainedContext()->PreviousContext(), first);
    target->UnApplyLogicalContext(&inner);
    EXPECT_EQ(target->Current2DRetainedContext(), first);
    target->UnApplyLogicalContext(&outer);
    EXPECT_EQ(target->Current2DRetainedContext(), nullptr);
}

TEST_F(DisplayListTest, DeferredItemsAndThePassNumber)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    std::vector<unsigned> values{11, 12};
    GRxLogicalContext deferred(GRxLogicalContext::kDeferRealized, &values);
    target->BeginList();
    target->ApplyLogicalContext(&deferred);
    // The context points to a vector, and each value in it becomes an item of its own, in order:
    // 11 first, then 12.
    ASSERT_EQ(target->CurrentList()->size(), 2u);
    auto* item = dynamic_cast<GRxDeferRealizedRenderItem*>((*target->CurrentList())[1].get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Value(), 12u);
    target->EndList();

    // The pass number is carried in the pointer value itself and is not an address to read from.
    // Going through intptr_t gives the integer the width of a pointer.
    GRxLogicalContext pass(GRxLogicalContext::kMultiPassNumber, reinterpret_cast<void*>(std::intptr_t{3}));
    target->ApplyLogicalContext(&pass);
    EXPECT_EQ(target->MultiPassNumber(), 0) << "only while multipass drawing is on";
    target->BeginMultiPass();
    target->ApplyLogicalContext(&pass);
    EXPECT_EQ(target->MultiPassNumber(), 3);
    target->EndMultiPass();
    // Ending multipass drawing sets the number back to 0, so the next pass sequence does not start
    // with an old one.
    EXPECT_EQ(target->MultiPassNumber(), 0);
}

// Merge operations of the recorded line kinds.

std::vector<ZqGePoint3d> Row(int count, double y)
{
    // The points lie at x = 0 to count - 1 on the height y, so the box of a row runs from {0, y}
    // to {count - 1, y}.
    std::vector<ZqGePoint3d> points;
    for (int i = 0; i < count; ++i)
        points.push_back({static_cast<double>(i), y, 0.0});
    return points;
}

TEST_F(DisplayListTest, LineStripsMergeIntoOneStripWhoseConnectivityListsEveryMember)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    AutoPtr<GRxLineStripRenderItem> three = new GRxLineStripRenderItem(Row(3, 0), nullptr, nullptr, nullptr, nullptr);
    AutoPtr<GRxLineStripRenderItem> four = new GRxLineStripRenderItem(Row(4, 5), nullptr, nullptr, nullptr, nullptr);
    // The connectivity holds the point count of each strip, so {1, 1} splits the two points into
    // two strips of one point each.
    const std::vector<std::uint32_t> two{1, 1};
    AutoPtr<GRxLineStripRenderItem> split = new GRxLineStripRenderItem(Row(2, -1), nullptr, nullptr, nullptr, &two);
    // The group holds references of its own beside the three pointers above. The members therefore
    // outlive the emptied group and can be checked at the end.
    GRxDMDrawTarget::ItemList group = {three.get(), four.get(), split.get()};
    AutoPtr<GRxRenderItem> merged = MergeLineStripRenderItems(target, group);
    auto* strip = GRxLineStripRenderItem::SafeCast(merged.get());
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(group.empty()) << "the group gives up its references";
    EXPECT_EQ(strip->GetPoints()->size(), 9u);
    // The first member fills indices 0 to 2, so index 3 is the first point of the second member.
    EXPECT_EQ((*strip->GetPoints())[3], (ZqGePoint3d{0, 5, 0}));
    ASSERT_NE(strip->GetConnectivity(), nullptr);
    // A member without connectivity counts as one strip of all its points, giving 3 and 4, while
    // the split member passes on its own 1, 1. The counts add up to the 9 points.
    EXPECT_EQ(*strip->GetConnectivity(), (std::vector<std::uint32_t>{3, 4, 1, 1}));
    EXPECT_EQ(strip->GetModelBox(), LineBox({0, -1, 0}, {3, 5, 0}));
    EXPECT_EQ(three->GetPoints()->size(), 3u) << "members are left as they were";
}

TEST_F(DisplayListTest, LinesMergeWithTheirAttributesAndMembersThatDifferInThemStayApart)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const std::vector<GRxColor> red(2, GRxColor{1, 0, 0, 1}), blue(2, GRxColor{0, 0, 1, 1});
    GRxDMDrawTarget::ItemList group = {new GRxLinesRenderItem(Row(2, 0), nullptr, &red, nullptr),
                                       new GRxLinesRenderItem(Row(2, 1), nullptr, &blue, nullptr)};
    AutoPtr<GRxRenderItem> merged = MergeLinesRenderItems(target, group);
    auto* lines = GRxLinesRenderItem::SafeCast(merged.get());
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->GetPoints()->size(), 4u);
    ASSERT_NE(lines->GetColors(), nullptr);
    // Colours are joined in the same order as points, so index 2 is the first colour of the
    // second, blue member.
    EXPECT_EQ((*lines->GetColors())[2].b, 1.0f);
    EXPECT_EQ(lines->GetModelBox(), LineBox({0, 0, 0}, {1, 1, 0}));

    // Joining these would give four points but two colours, so the operation must refuse and leave
    // both members in the group.
    GRxDMDrawTarget::ItemList mixed = {new GRxLinesRenderItem(Row(2, 0), nullptr, &red, nullptr),
                                       new GRxLinesRenderItem(Row(2, 1), nullptr, nullptr, nullptr)};
    EXPECT_EQ(MergeLinesRenderItems(target, mixed), nullptr) << "colours would be given to the wrong segments";
    EXPECT_EQ(mixed.size(), 2u);
}

// One merge operation with the kind of item it works on: dashed or solid, and strips or sets.
struct OwnedMergeCase {
    const char* name;
    GRxDMDrawTarget::MergeOperation merge;
    bool dashed, strips;
};
void PrintTo(const OwnedMergeCase& c, std::ostream* os) { *os << c.name; }

class OwnedLineMergeTest : public DisplayListTest, public ::testing::WithParamInterface<OwnedMergeCase> {};

TEST_P(OwnedLineMergeTest, MembersSegmentsGoIntoOneItemOfTheirKind)
{
    const OwnedMergeCase& c = GetParam();
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    auto make = [&](const std::vector<ZqGePoint3d>& points) -> GRxUnRefLineRenderItem* {
        // The two classes have no common type that the conditional could find by itself, so one
        // side is cast to the shared base and the other converts to it.
        GRxUnRefLineRenderItem* item = c.dashed ? static_cast<GRxUnRefLineRenderItem*>(new GRxUnRefDashLineRenderItem(1, c.strips, nullptr, false))
                                                : new GRxUnRefSolidLineRenderItem(1, c.strips, nullptr, false);
        item->SetPoints(points);
        item->SetModelBox(ModelBoxFromPoints(points));
        return item;
    };
    AutoPtr<GRxRenderItem> only = make(Row(2, 0));
    GRxDMDrawTarget::ItemList one = {only};
    // A group of one is answered with the very same item, not a copy, and the group is emptied all
    // the same. The pointer in "only" keeps the item alive through this.
    EXPECT_EQ(c.merge(target, one), only.get());
    EXPECT_TRUE(one.empty());
    GRxDMDrawTarget::ItemList none;
    // An empty group gives null, so a null answer does not always mean that members were left
    // behind.
    EXPECT_EQ(c.merge(target, none), nullptr);

    GRxDMDrawTarget::ItemList group = {make(Row(2, 0)), make(Row(4, 2))};
    AutoPtr<GRxRenderItem> merged = c.merge(target, group);
    GRxUnRefLineRenderItem* lines = GRxUnRefLineRenderItem::SafeCast(merged.get());
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(GRxUnRefDashLineRenderItem::SafeCast(merged.get()) != nullptr, c.dashed);
    EXPECT_EQ(GRxUnRefSolidLineRenderItem::SafeCast(merged.get()) != nullptr, !c.dashed);
    EXPECT_EQ(lines->GetPoints().size(), 6u);
    // The rows reach x = 1 at y = 0 and x = 3 at y = 2, so the joined box ends at {3, 2, 0}.
    EXPECT_EQ(lines->GetModelBox(), LineBox({0, 0, 0}, {3, 2, 0}));
    if (c.strips) {
        ASSERT_NE(lines->GetConnectivity(), nullptr);
        // Strips need their lengths to keep the end of one from being joined to the start of the
        // next: 2 points, then 4. The set variants record no such counts.
        EXPECT_EQ(*lines->GetConnectivity(), (std::vector<std::uint32_t>{2, 4}));
    } else {
        EXPECT_EQ(lines->GetConnectivity(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnedLineMergeTest,
                         ::testing::Values(OwnedMergeCase{"DashedSets", MergeDashLineRenderItems, true, false},
                                           OwnedMergeCase{"DashedStrips", MergeDashLineStripRenderItems, true, true},
                                           OwnedMergeCase{"SolidSets", MergeSolidLineRenderItems, false, false},
                                           OwnedMergeCase{"SolidStrips", MergeSolidLineStripRenderItems, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An item that counts its draws.
class CountingItem : public GRxRenderItem {
public:
    void Draw(GRxDMDrawTarget*) override { ++draws; }
    int draws = 0;
};

TEST_F(DisplayListTest, ExecuteListDrawsEveryItemEachTime)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int id = target->BeginList();
    // The test keeps its own pointers to the items so that the counters can be read after the list
    // has been executed.
    std::vector<AutoPtr<CountingItem>> items;
    for (int i = 0; i < 5; ++i) {
        items.emplace_back(new CountingItem);
        target->CurrentList()->emplace_back(items.back().get());
    }
    target->EndList();
    target->ExecuteList(id);
    // Executing a list does not use it up: the second run draws the same items again.
    target->ExecuteList(id);
    for (const auto& item : items)
        EXPECT_EQ(item->draws, 2);
    target->ExecuteList(id + 1); // unknown: nothing
    target->ExecuteList(0);
    EXPECT_EQ(items[0]->draws, 2);
}

// This fixture has a different base from DisplayListTest, one that draws whole pictures, so it
// needs its own way to the factory.
class DisplayListPictureTest : public DrawnPictureTest {
protected:
    GRxDMFactory* Factory() { return m_factories.empty() ? nullptr : m_factories.back(); }
};

// The main road: a host curve cache drawn while a list is recorded becomes part of the list,
// draws nothing then, and appears once the list is executed.
TEST_F(DisplayListPictureTest, ARecordedCurveAppearsWhenItsListIsExecuted)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    const ZqGeCircArc3d circle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 4.0, 0.0, 6.283185307179586);
    GRxCurve cache(&circle, 0.01);
    // The colour is set before the list is opened, and the recorded curve takes it over. Blue is
    // set before the list is executed to prove that.
    target->SetColor({1, 0, 0, 1});
    const int id = target->BeginList();
    target->DrawCurve(cache, nullptr);
    target->EndList();
    ASSERT_NE(Factory()->GetCRIList(id), nullptr);
    EXPECT_FALSE(Factory()->GetCRIList(id)->empty());
    target->EndDraw();
    m_display->Present();
    // The frame is ended and shown without the list having been executed, so red here would mean
    // that DrawCurve had drawn at once.
    EXPECT_EQ(Count(Win::Testing::WindowPixels(m_window), 0xFF0000), 0) << "recording draws nothing";

    target->BeginDraw();
    target->Clear(GRxDrawTarget::kClearColor | GRxDrawTarget::kClearDepth);
    target->SetColor({0, 0, 1, 1}); // the list keeps the colour it was recorded with
    target->ExecuteList(id);
    const auto pixels = Present(target);
    // The circle of radius 4 units (16 pixels) round the window's centre (32, 24).
    EXPECT_EQ(At(pixels, 48, 24), 0xFF0000u);
    EXPECT_EQ(At(pixels, 32, 8), 0xFF0000u);
    EXPECT_EQ(At(pixels, 32, 24), 0u) << "its centre stays empty";
    // A circle of radius 16 is about 100 pixels round. The lower bound of 60 leaves room for how
    // the segments fall on pixels, yet rules out a few stray dots.
    EXPECT_GT(Count(pixels, 0xFF0000), 60);
}

} // namespace
