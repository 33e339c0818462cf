// The factory's services: the navigation-widget item lists.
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

} // namespace
