// Text recorded into a display list, saved as a graphics cache and read back: the glyphs draw
// as they did, and what was read can be saved again.
#include "ImagesAndText/TextFixture.h"

#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DM2DRetainedContextSerializer.h"
#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/DMTextureSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/GRxUtil.h"
#include "nimbal/Devices.h"
#include "nimbal/Serialization.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace NS = Nimbal::Serialization;
using Nimbal::Objects::AutoPtr;

namespace {

// Shared set-up for the round trip: Save and Load each build their own driver over the one
// registry in m_serializers, so items reach Load only through the file at m_path.
class CachedTextTest : public TextFixture {
protected:
    void SetUp() override
    {
        TextFixture::SetUp();
        // The process id keeps test processes running side by side from overwriting each other's
        // cache.
        m_path = (std::filesystem::temp_directory_path() /
                  ("nimbal-cached-text-" + std::to_string(::getpid()) + ".json"))
                     .string();
        m_serializers.RegisterSerializer(GRxRetainedWrapperRenderItem::InterfaceID(),
                                         new GRxRetainedWrapperRenderItemSerializer);
        m_serializers.RegisterSerializer(GRxTextureInstance::InterfaceID(), new GRxTextureInstanceSerializer);
        m_serializers.RegisterSerializer(Nimbal::Objects::UString::Intern(L"SimpleTexture"),
                                         new GRxSimpleTextureSerializer);
        GRxDMEffectFactory::AddSerializer(&m_serializers);
        // The context carries the current cache revision, so reads gated by revision behave as for
        // a cache just written.
        GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(GRxUtil::NimbalCacheRevision()));
    }
    void TearDown() override
    {
        // The serialization context and the default texture are static state, so they are reset
        // here and not carried into the next test.
        GRxSerializationUtil::SetSerializationContext(nullptr);
        GRxSimpleTextureSerializer::ResetDefaultTexture();
        std::filesystem::remove(m_path);
        // The cache also has a .bin companion next to the JSON. Removing a path that does not
        // exist only returns false, so a test that stopped before Save still tears down.
        std::filesystem::remove(m_path + ".bin");
        TextFixture::TearDown();
    }
    // Writes every item of the list as a root and saves the cache; the number of roots.
    int Save(GRxDMFactory* factory, int list)
    {
        NS::IDataDriver writer(&m_serializers.Cache());
        NS::SerializationContext context;
        context.driver = &writer;
        int roots = 0;
        // An id of 0 means the item was not written. It is left out of the count, so a lost glyph
        // shows as a wrong return value.
        for (const auto& item : *factory->GetCRIList(list))
            if (const int id = writer.WriteObject(item.get(), context)) {
                writer.AddRoot(id);
                ++roots;
            }
        // EXPECT is used because ASSERT needs a function returning void.
        EXPECT_TRUE(writer.Save(m_path));
        return roots;
    }
    // A new list of the factory holding the cache's items.
    int Load(GRxDMFactory* factory)
    {
        NS::IDataDriver reader(&m_serializers.Cache());
        const AutoPtr<Nimbal::Devices::ADrawContext> draw = new Nimbal::Devices::ADrawContext(factory->GetVirtualDevice());
        // The reader gets the device through this draw context, so it is set before the first
        // object is read.
        reader.DrawContext(draw.get());
        std::string error;
        EXPECT_TRUE(reader.Load(m_path, &error)) << error;
        const int id = factory->NewCRIList();
        NS::SerializationContext context;
        context.driver = &reader;
        // A root that fails to read, or that is no render item, is skipped by the cast; the caller
        // sees it as a shorter list.
        for (int root : reader.Roots())
            if (auto* item = dynamic_cast<GRxRenderItem*>(reader.ReadObject(root, context)))
                factory->GetCRIList(id)->emplace_back(item);
        return id;
    }
    // Counts pixels that are not black. The mask drops the top byte, so 0xFF000000 is not counted
    // and 0xFF000001 is.
    static int Lit(const std::vector<std::uint32_t>& pixels)
    {
        int n = 0;
        for (std::uint32_t p : pixels)
            n += (p & 0xFFFFFF) != 0;
        return n;
    }

    NS::SerializerFactory m_serializers;
    std::string m_path;
};

TEST_F(CachedTextTest, RecordedGlyphsDrawTheSamePixelsFromACacheAndSaveAgain)
{
    GRxDMDrawTarget* target = Begin();
    ASSERT_NE(target, nullptr);
    GRxDMFactory* factory = target->GetDMFactory();
    target->SetTextStyle(Style(factory, kTextureText, 2.0));
    target->SetColor({1.0f, 1.0f, 1.0f, 1.0f});
    target->SetModelingMatrix(ZqGeMatrix3d::translation({-6.0, -2.0, 0.0}));
    const int recorded = target->BeginList();
    target->DrawText3D(L"Hi");
    target->EndList();
    Present(target);
    const std::vector<std::uint32_t> drawn = Executed(target, recorded);
    // Without this, two blank images would pass every comparison below.
    ASSERT_GT(Lit(drawn), 0);
    const std::size_t glyphs = factory->GetCRIList(recorded)->size();
    // One render item is recorded for each glyph, so "Hi" gives two, and two roots are expected
    // from each Save.
    ASSERT_EQ(glyphs, 2u);

    ASSERT_EQ(Save(factory, recorded), 2);
    const int read = Load(factory);
    ASSERT_EQ(factory->GetCRIList(read)->size(), glyphs) << "every glyph comes back";
    const std::vector<std::uint32_t> redrawn = Executed(target, read);
    EXPECT_EQ(Lit(redrawn), Lit(drawn));
    // The lit count alone would miss glyphs that moved or changed shade, so the pixels are
    // compared as well.
    EXPECT_EQ(Differing(redrawn, drawn), 0) << "the glyphs blend as they did";

    // This overwrites the first cache, so the Load that follows can only see what the read items
    // wrote.
    EXPECT_EQ(Save(factory, read), 2) << "what was read is saved again";
    const int again = Load(factory);
    // Compared with the first drawing and not with the redrawn one, so small changes cannot add up
    // unseen over two trips.
    EXPECT_EQ(Differing(Executed(target, again), drawn), 0);
    for (int list : {recorded, read, again})
        factory->DeleteCRIList(list);
}

} // namespace
