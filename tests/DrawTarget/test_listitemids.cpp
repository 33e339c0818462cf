// The host's item ids on recorded items: the item-ids logical context hands a list of
// four-field records, every recorded kind keeps them, a selection clone filtered by geometry
// finds the item by them, and merged items keep each member's records.
#include "DrawTarget/DrawTargetFixture.h"

#include "DrawTarget/GRxCloneGeomFilter.h"
#include "Factory/DMfactory.h"

#include "host/GRxGeometryTypes.h"
#include "host/GRxLogicalContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<GRxDisplayListMeshIds>;

// Every model-unit line in this file, in the recorded kinds and in the merge test, takes this one
// style. LineInPixels draws the same segment without it, so the style is the only difference
// between those two cases.
GRxLineStyle ModelUnits()
{
    GRxLineStyle style(1, 0.1);
    style.lineDefinition = 1;
    return style;
}

// The name becomes the test's suffix, so it has to be unique and hold only letters, digits or
// underscores. The draw function must leave exactly one item in the list, because the test asserts
// a size of one before it looks at the front item.
struct RecordedKind {
    const char* name;
    std::function<void(GRxDMDrawTarget*)> draw;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing case would be reported as raw bytes.
void PrintTo(const RecordedKind& k, std::ostream* os) { *os << k.name; }

const std::vector<GRxPoint3f> kTriangle{{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}};

const RecordedKind kKinds[] = {
    {"Triangles", [](GRxDMDrawTarget* t) { t->DrawTriangles(kTriangle, nullptr, nullptr, nullptr, nullptr); }},
    {"IndexedMesh",
     [](GRxDMDrawTarget* t) {
         t->DrawIndexedMesh(0x0103, kTriangle, std::vector<unsigned>{0, 1, 2}, nullptr, nullptr, nullptr, 0, -1, nullptr);
     }},
    {"LineInModelUnits",
     [](GRxDMDrawTarget* t) {
         // The style is state of the target and not an argument of the line, so it has to be set
         // before the draw.
         t->SetLineStyle(ModelUnits());
         t->DrawLine({-2, 0, 0}, {2, 0, 0}, nullptr);
     }},
    {"LineInPixels", [](GRxDMDrawTarget* t) { t->DrawLine({-2, 0, 0}, {2, 0, 0}, nullptr); }},
    {"LineInOwnedGeometry",
     [](GRxDMDrawTarget* t) {
         // This goes on top of the item-ids context that Recorded has already applied, which shows
         // that a second context does not hide the ids. It comes off before the lambda returns, so
         // the two contexts unwind in reverse order.
         GRxLogicalContext owned(GRxLogicalContext::kOwnedGeometry, nullptr);
         t->ApplyLogicalContext(&owned);
         t->SetLineStyle(ModelUnits());
         t->DrawLine({-2, 0, 0}, {2, 0, 0}, nullptr);
         t->UnApplyLogicalContext(&owned);
     }},
    {"Marker2D", [](GRxDMDrawTarget* t) { t->DrawMarker2D({0, 0, 0}, -1, 5.0f, false); }},
    {"ImageQuad", [](GRxDMDrawTarget* t) { t->DrawImageQuad({0, 0, 0}, 1.0, 0.0, 0.0, 4.0, 4.0, 1.0f, 1.0f, false); }},
};

class ItemIdsTest : public DrawTargetFixture {
protected:
    // The result is null until a factory exists. The tests use it unchecked, and so call it only
    // after Attached has returned a target.
    GRxDMFactory* Factory() { return m_factories.empty() ? nullptr : m_factories.back(); }
    // The list of what `draw` records while the records are the item ids.
    const GRxDMDrawTarget::ItemList* Recorded(GRxDMDrawTarget* target, Ids ids,
                                              const std::function<void(GRxDMDrawTarget*)>& draw)
    {
        // The context is given the address of the by-value parameter, which dies when this method
        // returns. The items are read after that, so they must hold their own records by then.
        GRxLogicalContext context(GRxLogicalContext::kItemIds, &ids);
        target->ApplyLogicalContext(&context);
        // The context is applied before the list opens and removed after it closes, so everything
        // the callback draws falls under it. MergedIds does the opposite and switches contexts
        // inside an open list.
        const int list = target->BeginList();
        draw(target);
        target->EndList();
        target->UnApplyLogicalContext(&context);
        return Factory()->GetCRIList(list);
    }
};

class RecordedKinds : public ItemIdsTest, public ::testing::WithParamInterface<RecordedKind> {};

TEST_P(RecordedKinds, KeepTheRecordsAndASelectionCloneByGeometryFindsThem)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Orthographic());
    // The two records differ in every field, so a value taken from the wrong record or the wrong
    // position shows up in the comparison.
    const Ids ids{{3, 10, 20, 7}, {4, 30, 40, 8}};
    const GRxDMDrawTarget::ItemList* list = Recorded(target, ids, GetParam().draw);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u) << "one item recorded";
    GRxRenderItem* item = list->front().get();
    EXPECT_EQ(item->GetItemIds(), ids);

    // The arguments are geometry, then part. The first filter matches record {3, 10, 20, 7}. The
    // other two mix the records: 8 is the second record's geometry but 3 the first's part, and 7
    // with 4 is the reverse. Both must fail, since one record has to match on both values.
    GRxCloneGeomFilter geometry(7, 3), otherGeometry(8, 3), otherPart(7, 4);
    GRxCloneState state;
    state.SetCloneFilter(&geometry);
    EXPECT_TRUE(state.AllowClone(item)) << "the first record's fourth field names the geometry, its first the part";
    state.SetCloneFilter(&otherGeometry);
    EXPECT_FALSE(state.AllowClone(item));
    state.SetCloneFilter(&otherPart);
    EXPECT_FALSE(state.AllowClone(item));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordedKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemIdsTest, WithoutTheContextItemsCarryNoIds)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    const int id = target->BeginList();
    target->DrawTriangles(kTriangle, nullptr, nullptr, nullptr, nullptr);
    target->EndList();
    ASSERT_EQ(Factory()->GetCRIList(id)->size(), 1u);
    EXPECT_TRUE(Factory()->GetCRIList(id)->front()->GetItemIds().empty());
    // Zeros are the telling choice here: if an item without records were read as one record of
    // zeros, this filter would let it through.
    GRxCloneGeomFilter geometry(0, 0);
    EXPECT_FALSE(geometry.AllowClone(Factory()->GetCRIList(id)->front().get()));
}

// The material-asset context names the asset and the opacity that recorded faces keep for the
// material library; recorded lines keep neither.
TEST_F(ItemIdsTest, RecordedFacesKeepTheMaterialAssetAndItsOpacityAndLinesNeither)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Orthographic());
    GRxLogicalContext asset(GRxLogicalContext::kMaterialAsset, nullptr);
    asset.m_string = L"Brushed";
    asset.m_value = 0.25f;
    target->ApplyLogicalContext(&asset);
    const int id = target->BeginList();
    target->DrawTriangles(kTriangle, nullptr, nullptr, nullptr, nullptr);
    // Two indices cannot form a triangle, so this mesh supplies the line of the test, while the
    // call before it supplies the face.
    target->DrawIndexedMesh(0x0101, kTriangle, std::vector<unsigned>{0, 1}, nullptr, nullptr, nullptr, 0, -1, nullptr);
    target->EndList();
    target->UnApplyLogicalContext(&asset);
    const GRxDMDrawTarget::ItemList* items = Factory()->GetCRIList(id);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 2u);
    for (const auto& item : *items) {
        // An item without a render item gives a null mesh here, so the assertion below reports it
        // instead of the loop dereferencing null.
        const Nimbal::Devices::SimpleMesh* mesh = item->GetRenderItem() ? item->GetRenderItem()->Geometry() : nullptr;
        ASSERT_NE(mesh, nullptr);
        const bool line = mesh->PrimitiveType() == 2;
        EXPECT_EQ(item->GetCorvaneEIName(), line ? L"" : L"Brushed") << "primitive type " << mesh->PrimitiveType();
        // A line reads back -1, which no opacity from 0 to 1 can equal, so an unset value cannot
        // be mistaken for a recorded one.
        EXPECT_EQ(item->GetCorvaneMaterialTransparency(), line ? -1.0f : 0.25f) << "primitive type " << mesh->PrimitiveType();
    }
}

// Lines recorded under two item-id contexts merge; each member's lone record becomes the range
// of all its points, (0, point count).
struct MergedCase {
    const char* name;
    // Draws the lines inside an owned-geometry context. Both cases expect the same single item and
    // the same ids.
    bool owned;
};
void PrintTo(const MergedCase& c, std::ostream* os) { *os << c.name; }

class MergedIds : public ItemIdsTest, public ::testing::WithParamInterface<MergedCase> {};

TEST_P(MergedIds, EachMembersLoneRecordCoversItsPoints)
{
    GRxDMDrawTarget* target = Attached();
    ASSERT_NE(target, nullptr);
    target->SetCamera(Orthographic());
    // Set once, ahead of all three draws, because only like line items merge and the test needs a
    // single item at the end.
    target->SetLineStyle(ModelUnits());
    GRxLogicalContext owned(GRxLogicalContext::kOwnedGeometry, nullptr);
    if (GetParam().owned)
        target->ApplyLogicalContext(&owned);
    // The middle fields 5 and 6 appear nowhere in the expected ranges, so a lone record that was
    // not widened is caught. The pair has two records for one member and must come through
    // unchanged.
    Ids first{{1, 5, 6, 9}}, second{{2, 5, 6, 9}}, both{{3, 0, 0, 9}, {4, 0, 0, 9}};
    GRxLogicalContext one(GRxLogicalContext::kItemIds, &first), two(GRxLogicalContext::kItemIds, &second),
        pair(GRxLogicalContext::kItemIds, &both);
    const int list = target->BeginList();
    target->ApplyLogicalContext(&one);
    target->DrawLine({-2, 0, 0}, {2, 0, 0}, nullptr);
    // Each draw takes the ids of the context applied last, so switching contexts inside the open
    // list is what gives the three members different records.
    target->ApplyLogicalContext(&two);
    target->DrawLineSet(std::vector<ZqGePoint3d>{{-2, 1, 0}, {2, 1, 0}, {-2, 2, 0}, {2, 2, 0}}, nullptr, nullptr,
                        nullptr, nullptr);
    target->ApplyLogicalContext(&pair);
    target->DrawLine({-2, 3, 0}, {2, 3, 0}, nullptr);
    target->EndList();
    target->UnApplyLogicalContext(&pair);
    if (GetParam().owned)
        target->UnApplyLogicalContext(&owned);
    const GRxDMDrawTarget::ItemList* items = Factory()->GetCRIList(list);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 1u) << "the three like line items merge";
    // Records follow the order of drawing. Ranges count within a member, not within the merged
    // points: the single line has 2 points and becomes (0, 2), and the set of 4 points becomes (0,
    // 4), although it comes second.
    EXPECT_EQ(items->front()->GetItemIds(), (Ids{{1, 0, 2, 9}, {2, 0, 4, 9}, {3, 0, 0, 9}, {4, 0, 0, 9}}))
        << "lone records widened to their member's points; a member's several records kept as they are";
}

INSTANTIATE_TEST_SUITE_P(Kinds, MergedIds,
                         ::testing::Values(MergedCase{"HostLines", false}, MergedCase{"OwnedLines", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
