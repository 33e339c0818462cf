// The factory's services: compiled, realization and navigation-widget item lists.
#include "Factory/FactoryFixture.h"

#include "RenderItems/GRxRenderItem.h"

#include <gtest/gtest.h>

using Nimbal::Objects::AutoPtr;

namespace {

class FactoryServicesTest : public FactoryTest {};

TEST_F(FactoryServicesTest, WidgetListsHoldTheirItemsUntilDeletedAndTheirIdsStartAgainAtZero)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    const int first = factory->NewWidgetListId();
    const int second = factory->NewWidgetListId();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    AutoPtr<GRxRenderItem> a = new GRxRenderItem, b = new GRxRenderItem, c = new GRxRenderItem;
    EXPECT_EQ(factory->StoreWidgetItem(first, a.get()), 0);
    EXPECT_EQ(factory->StoreWidgetItem(first, b.get()), 1);
    EXPECT_EQ(factory->StoreWidgetItem(second, c.get()), 0);
    EXPECT_EQ(factory->StoreWidgetItem(second, nullptr), -1);
    EXPECT_EQ(a->RefCount(), 2) << "the list holds a reference of its own";

    EXPECT_EQ(factory->FindWidgetItem(first, 1), b.get());
    EXPECT_EQ(factory->FindWidgetItem(second, 0), c.get());
    for (auto [list, index] : {std::pair{first, 2}, std::pair{first, -1}, std::pair{7, 0}})
        EXPECT_EQ(factory->FindWidgetItem(list, index), nullptr) << "list " << list << " index " << index;

    factory->DeleteWidgetList(first);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
    EXPECT_EQ(factory->FindWidgetItem(first, 0), nullptr);
    EXPECT_EQ(factory->NewWidgetListId(), 2) << "a list is left, so the counter goes on";
    factory->DeleteWidgetList(second);
    EXPECT_EQ(c->RefCount(), 1);
    EXPECT_EQ(factory->NewWidgetListId(), 0);
}

TEST_F(FactoryServicesTest, ShutdownReleasesTheWidgetItemsLeft)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    factory->StoreWidgetItem(factory->NewWidgetListId(), item.get());
    factory->Shutdown();
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(factory->StoreWidgetItem(0, item.get()), -1) << "no lists once shut down";
    factory->DeleteWidgetList(0);
}

TEST_F(FactoryServicesTest, ListIdsStayUniqueWhileAnyFactoryHoldsAList)
{
    GRxDMFactory* one = Start();
    GRxDMFactory* two = Start();
    ASSERT_TRUE(one && two);
    const int a = one->NewCRIList();
    const int b = two->NewCRIList();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    one->DeleteCRIList(a);
    EXPECT_EQ(one->GetCRIList(a), nullptr);
    const int c = one->NewCRIList();
    EXPECT_EQ(c, 3) << "the other factory still holds list 2";
    EXPECT_NE(two->GetCRIList(b), nullptr);
    one->DeleteCRIList(c);
    one->DeleteCRIList(c); // a second delete changes nothing
    two->DeleteCRIList(b);
    EXPECT_EQ(one->NewCRIList(), 1) << "no factory holds a list any more";

    // A deleted factory's lists count as gone.
    two->NewCRIList();
    Delete(one);
    const int d = two->NewCRIList();
    EXPECT_EQ(d, 3);
    two->DeleteCRIList(2);
    two->DeleteCRIList(d);
    EXPECT_EQ(two->NewCRIList(), 1);
}

TEST_F(FactoryServicesTest, CompiledListsAreKeyedByFnv1aOfTheIdBytes)
{
    const GRxDMFactory::ListIdHash hash;
    EXPECT_EQ(hash(1), static_cast<std::size_t>(0xAD2ACA7747985764ull));
    EXPECT_EQ(hash(12345), static_cast<std::size_t>(0x37ED1A34E46A5D8Cull));
}

TEST_F(FactoryServicesTest, RealizationListsAndTheHostsPushedList)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    GRxDMFactory::RenderItemList hosts;
    factory->PushRealizationList(nullptr);
    EXPECT_EQ(factory->GetRealizationList(-1), nullptr);
    factory->PushRealizationList(&hosts);
    EXPECT_EQ(factory->GetRealizationList(-1), &hosts);
    for (int id : {0, -2, 1})
        EXPECT_EQ(factory->GetRealizationList(id), nullptr) << id;
    EXPECT_EQ(factory->GetCRIList(0), nullptr);
    EXPECT_EQ(factory->GetCRIList(-1), nullptr);

    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    EXPECT_FALSE(factory->AddToRealizationList(5, item.get()));
    EXPECT_FALSE(factory->AddToRealizationList(-1, item.get())) << "the host fills its own list";
    EXPECT_EQ(item->RefCount(), 1);
    const int id = factory->NewRealizationList();
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(factory->AddToRealizationList(id, nullptr));
    EXPECT_TRUE(factory->AddToRealizationList(id, item.get()));
    EXPECT_EQ(item->RefCount(), 2);
    EXPECT_EQ(factory->GetRealizationList(id)->size(), 1u);

    factory->PopRealizationList();
    EXPECT_EQ(factory->GetRealizationList(-1), nullptr);
    factory->DeleteRealizationList(id);
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(factory->NewRealizationList(), 1) << "the map is empty again";

    // The factory's end leaves the host's list alone.
    hosts.emplace_back(item.get());
    factory->PushRealizationList(&hosts);
    Delete(factory);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(item->RefCount(), 2);
}

} // namespace
