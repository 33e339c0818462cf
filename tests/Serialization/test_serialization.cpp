// Saved graphics caches: the framework's document, the schema gates, the context, wrapper,
// material and texture-instance serializers, and what a hostile file gets.
#include "Factory/FactoryFixture.h"
#include "ImagesAndText/BmpWriter.h"
#include "ImagesAndText/DM2DRetainedContext.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxEffectInstance.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/GRxRetainedWrapperRenderItem.h"
#include "Serialization/DM2DRetainedContextSerializer.h"
#include "Serialization/DMMaterialWrapperSerializer.h"
#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/DMTextureSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/CacheTesting.h"
#include "host/UTxGUID.h"
#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"
#include "nimbal/Testing.h"
#include "nimbal/TextureFiles.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace NS = Nimbal::Serialization;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::ARefCounted;

namespace {

// Round-trips cached graphics objects through the data driver and checks what comes back, or that
// bad input is refused. SetUp fills one serializer cache, Save writes objects as roots of a JSON
// file in the test's own folder, and Load reads such a file with a new driver that the fixture
// keeps. The serialization context is shared by the whole process, and tests swap it to read the
// same file as if it had been written at another schema revision. Tests that read textures have to
// call StartFactory first. Tests of bad documents skip the file and hand text or a container made
// by hand straight to the driver or a serializer.
class Serialization : public testing::Test {
protected:
    void SetUp() override
    {
        Platform::Testing::ResetAll();
        // The argument is the saved revision that SavedSchemaRev reports. 40 lies above the
        // revisions at which the gate tests expect keys to be dropped (1 and 31 to 33), so a test
        // that sets no context of its own gets all the gated values back.
        GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(40));
        cache.Register(GRxDMBillboardContext::InterfaceID(), new GRxDMBillboardContextSerializer);
        cache.Register(GRxDMNonScalableContext::InterfaceID(), new GRxDMNonScalableContextSerializer);
        cache.Register(GRxRetainedWrapperRenderItem::InterfaceID(), new GRxRetainedWrapperRenderItemSerializer);
        // The key is the interface of ARefCounted, not one of the wrapper's own. The library
        // wrapper's serializer is registered under the same key, which is why its test needs a
        // cache of its own.
        cache.Register(ARefCounted::InterfaceID(), new GRxDMColorStyleMaterialWrapperSerializer);
        cache.Register(GRxTextureInstance::InterfaceID(), new GRxTextureInstanceSerializer);
        // A texture goes by a plain class name. It is the name the tests below give to the
        // containers they build by hand.
        cache.Register(Nimbal::Objects::UString::Intern(L"SimpleTexture"), new GRxSimpleTextureSerializer);
        // The process id and the test's name keep test processes that run side by side out of each
        // other's files. For a parameterized test the name holds a slash, as in
        // "ReplacesBothFilesOrLeavesThePreviousCacheAsItWas/DiskFull", so the path gets one more
        // level and create_directories has to make both.
        folder = std::filesystem::temp_directory_path() /
                 ("nimbal-serialization-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    // Gives up the state that outlives a test. The static default texture and the shared context
    // are dropped while the factory still exists, and the factory goes after them.
    void TearDown() override
    {
        GRxSimpleTextureSerializer::ResetDefaultTexture();
        GRxSerializationUtil::SetSerializationContext(nullptr);
        // Null in the tests that did not call StartFactory, where delete does nothing.
        delete factory;
        std::error_code error;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(folder, error);
    }

    // Textures are read into the current factory's device: a test that reads one starts it.
    void StartFactory()
    {
        // Both effect names lead to the same maker and are registered before the factory starts.
        GRxDMEffectFactory::RegisterEffectFactory("Calbrix Effect", &MakeFamilyUnderTest);
        GRxDMEffectFactory::RegisterEffectFactory("Composite Effect", &MakeFamilyUnderTest);
        factory = NimbalInitialize(8);
        ASSERT_NE(factory, nullptr) << "the factory did not start";
    }

    // Writes the objects as roots, saves, and reads the file into a fresh driver.
    std::string Save(std::initializer_list<ARefCounted*> objects)
    {
        NS::IDataDriver writer(&cache);
        NS::SerializationContext context;
        context.driver = &writer;
        for (ARefCounted* object : objects) {
            // The id is the number of the object's container in the document, and 0 means that
            // nothing was written. Roots are added in the order of the arguments and Load returns
            // them in the order of Roots(), so read.at(0) in a test is the first object it passed
            // here.
            const int id = writer.WriteObject(object, context);
            EXPECT_NE(id, 0) << "object not written";
            writer.AddRoot(id);
        }
        // The file name is fixed, so a second Save in the same test replaces the first file. Tests
        // that loop over cases rely on this and load each file before they save the next.
        const std::string path = (folder / "cache.json").string();
        EXPECT_TRUE(writer.Save(path));
        return path;
    }
    // The root objects of a saved file, read in a new driver kept by the fixture.
    std::vector<ARefCounted*> Load(const std::string& path)
    {
        // The pointers returned are raw and hold no reference, so the driver they were read by is
        // kept in the fixture. The next Load replaces that driver: pointers from an earlier Load
        // are not to be used after it.
        reader = std::make_unique<NS::IDataDriver>(&cache);
        std::string error;
        // EXPECT and not ASSERT, because an ASSERT can only stand in a function that returns void.
        // When no root comes back the list is empty, and read.at(0) in the test throws instead of
        // reading past the end.
        EXPECT_TRUE(reader->Load(path, &error)) << error;
        NS::SerializationContext context;
        context.driver = reader.get();
        std::vector<ARefCounted*> out;
        for (int id : reader->Roots())
            out.push_back(reader->ReadObject(id, context));
        return out;
    }
    // Reads the whole file in binary, so that lengths and resource bytes compare exactly. A file
    // that does not exist gives an empty string, which lets the save tests compare before and
    // after even where there is no cache.
    static std::string Text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the file's content. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk when the next statement reads it. The folder must exist
    // already.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // Declared before the reader, which holds its address. Members are destroyed in reverse order,
    // so the reader goes first.
    NS::SerializerCache cache;
    std::unique_ptr<NS::IDataDriver> reader;
    std::filesystem::path folder;
    // Set by StartFactory and deleted in TearDown.
    GRxDMFactory* factory = nullptr;
};

ZqGePoint3d Point(double x, double y, double z) { return {x, y, z}; }

// Element 12 of the flat array is the x offset of the translation. In the test of the outermost
// context this world turns up as the 5 in ZqGeMatrix3d::translation({5.0, 3.0, 0.0}).
Nimbal::Devices::mat4<float> MovedFiveAlongX()
{
    Nimbal::Devices::mat4<float> world = Nimbal::Devices::mat4<float>::Identity();
    world.m[12] = 5.0f;
    return world;
}

// A plain item whose render item draws under `world`.
AutoPtr<GRxRenderItem> ItemPlacedAt(const Nimbal::Devices::mat4<float>& world)
{
    // Builds three levels: the matrix is set on the native item and the native item on the render
    // item. The local references to the first two end on return, so afterwards they are reached
    // only through the item returned.
    AutoPtr<GRxRenderItem> item = new GRxRenderItem;
    const AutoPtr<Nimbal::Devices::RenderItem> native = new Nimbal::Devices::RenderItem;
    const AutoPtr<Nimbal::Objects::SharedMatrix> shared = new Nimbal::Objects::SharedMatrix(world);
    native->WorldMatrix(shared.get());
    item->SetRenderItem(native.get());
    return item;
}

} // namespace

// A saved revision is accepted when 1 <= saved <= current: 1 and 40 of 40 pass, while 0, -3 and 41
// do not. SavedSchemaRev reports the given number even when it was refused, so a caller has to go
// by the result of SetSchemaRev.
TEST_F(Serialization, SchemaRevisionIsValidOnlyFromOneUpToTheCurrent)
{
    struct Case {
        long saved, current;
        bool valid;
    } const cases[] = {{0, 40, false}, {40, 40, true}, {41, 40, false}, {1, 40, true}, {-3, 40, false}};
    for (const Case& c : cases) {
        GRxSerializationContext context;
        EXPECT_EQ(context.SetSchemaRev(c.saved, c.current), c.valid) << c.saved << " of " << c.current;
        EXPECT_EQ(context.SavedSchemaRev(), c.saved);
    }
}

// The second call passes the very object the utility already holds. A setter that let go of the
// old context before taking the new one would destroy it here. Revision 33 tells this context from
// the one of SetUp, which has 40.
TEST_F(Serialization, SettingTheSameContextTwiceKeepsItAlive)
{
    auto* context = new GRxSerializationContext(33);
    GRxSerializationUtil::SetSerializationContext(context);
    GRxSerializationUtil::SetSerializationContext(context);
    ASSERT_EQ(GRxSerializationUtil::GetSerializationContext(), context);
    EXPECT_EQ(context->SavedSchemaRev(), 33);
}

// One file, written once with both values set, is read under four contexts, so whatever is missing
// afterwards was dropped by the reading side. Exposure base is dropped at 31 and read at 33,
// thread effect is dropped at 33 and read at 34. No context at all counts as too old for either.
TEST_F(Serialization, ColourStyleWrapperGatesExposureBaseAndThreadEffect)
{
    AutoPtr<GRxDMColorStyleMaterialWrapper> wrapper = new GRxDMColorStyleMaterialWrapper;
    // The first three colours differ in green (0.2, 0.5 and 0.8), so a diffuse colour mixed up
    // with another of these would fail the comparison of g below.
    wrapper->Update(5, false, true, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0.7f, 0.8f, 0.9f, 1},
                    {0.2f, 0.2f, 0.2f, 1}, 0.25f, 12.0f, nullptr, nullptr, 0.0);
    wrapper->ExposureBase(5);
    wrapper->ThreadEffect(true);
    const std::string path = Save({wrapper.get()});
    struct Case {
        int savedRev; // 0: no context
        int exposureBase;
        bool threadEffect;
    } const cases[] = {{0, 0, false}, {31, 0, false}, {33, 5, false}, {34, 5, true}};
    for (const Case& c : cases) {
        // Has to be set before Load, since the revision is looked at while the object is read.
        GRxSerializationUtil::SetSerializationContext(c.savedRev ? new GRxSerializationContext(c.savedRev) : nullptr);
        const auto read = Load(path);
        auto* back = dynamic_cast<GRxDMColorStyleMaterialWrapper*>(read.at(0));
        ASSERT_NE(back, nullptr) << "revision " << c.savedRev;
        EXPECT_EQ(back->ExposureBase(), c.exposureBase) << "revision " << c.savedRev;
        EXPECT_EQ(back->ThreadEffect(), c.threadEffect) << "revision " << c.savedRev;
        // From here on the checks do not depend on the case: these values come back at each of the
        // revisions, and without a context too.
        EXPECT_TRUE(back->ColorMaterial());
        EXPECT_TRUE(back->IsFromCachedGraphics());
        EXPECT_EQ(back->DiffuseColor().g, wrapper->DiffuseColor().g);
        EXPECT_EQ(back->Shininess(), wrapper->Shininess());
    }
}

// Only the first context is saved as a root. The other two get into the file, and back out of it,
// through the links from one context to its previous one, and the two context classes alternate so
// that each link leads to an object of another class.
TEST_F(Serialization, ChainOfThreeContextsReadsBackAsTheSameChain)
{
    AutoPtr<GRxDMBillboardContext> third = new GRxDMBillboardContext(nullptr, Point(7, 8, 9), false);
    // The numbers used here, such as 2.5 and 24.0, are exact as floats, so they compare equal even
    // if a key narrows them on the way.
    AutoPtr<GRxDMNonScalableContext> second =
        new GRxDMNonScalableContext(nullptr, 24.0, Point(4, 5, 6), 2.5, 3, true, 0.0);
    AutoPtr<GRxDMBillboardContext> first = new GRxDMBillboardContext(nullptr, Point(1, 2, 3), true);
    second->SetPreviousContext(third.get());
    first->SetPreviousContext(second.get());
    const auto read = Load(Save({first.get()}));
    auto* a = dynamic_cast<GRxDMBillboardContext*>(read.at(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetOrigin(), Point(1, 2, 3));
    EXPECT_TRUE(a->GetNonScaling());
    auto* b = dynamic_cast<GRxDMNonScalableContext*>(a->PreviousContext());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetScreenExtent(), 24.0);
    EXPECT_EQ(b->GetOrigin(), Point(4, 5, 6));
    EXPECT_EQ(b->GetModelSpaceSize(), 2.5);
    EXPECT_EQ(b->GetGlobalScale(), 3u);
    EXPECT_TRUE(b->GetOriginSizeAttrEnabled());
    auto* c = dynamic_cast<GRxDMBillboardContext*>(b->PreviousContext());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetOrigin(), Point(7, 8, 9));
    EXPECT_EQ(c->PreviousContext(), nullptr);
}

// The end of a chain is written out as a link to 0 and is not just left away. The reader depends
// on it: a context whose keys hold no such link fails to read, as the case "no chain end" shows
// further down.
TEST_F(Serialization, ContextWithoutPreviousWritesOneNullLink)
{
    // 1e20 cannot be held exactly by a float, so it shows whether a coordinate was narrowed.
    AutoPtr<GRxDMBillboardContext> alone = new GRxDMBillboardContext(nullptr, Point(1e20, 0, 0), false);
    NS::IDataDriver writer(&cache);
    NS::SerializationContext context;
    context.driver = &writer;
    const int id = writer.WriteObject(alone.get(), context);
    ASSERT_NE(id, 0);
    int links = 0;
    // Goes through all the entries and does not look the key up, because a container can hold the
    // same key more than once and the point is that there is exactly one.
    for (const auto& [key, value] : writer.Container(id)->Entries())
        if (key == L"2DRetainedContext") {
            ++links;
            EXPECT_EQ(value.integer, 0);
        }
    EXPECT_EQ(links, 1);
    EXPECT_EQ(writer.Container(id)->DataStore(), L"BillboardRetainedContexts");
    writer.AddRoot(id);
    const std::string path = (folder / "alone.json").string();
    ASSERT_TRUE(writer.Save(path));
    auto* back = dynamic_cast<GRxDMBillboardContext*>(Load(path).at(0));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->PreviousContext(), nullptr);
    // The origin passes through float keys.
    EXPECT_EQ(back->GetOrigin().x, static_cast<double>(static_cast<float>(1e20)));
    // Guards the check above: if the narrowed value were equal to 1e20, that check could not tell
    // a float key from a double one.
    EXPECT_NE(back->GetOrigin().x, 1e20);
}

// Runs once without a placement context and once with one, since the wrapper has to come back with
// a null context in the first case and with the context's origin in the second.
TEST_F(Serialization, WrapperItemKeepsFlagsWorldContextAndPostMatrix)
{
    for (const bool withContext : {false, true}) {
        const Nimbal::Devices::mat4<float> world = MovedFiveAlongX();
        AutoPtr<GRxRenderItem> wrapped = ItemPlacedAt(world);
        AutoPtr<GRxDMBillboardContext> placement = new GRxDMBillboardContext(nullptr, Point(1, 1, 1), false);
        AutoPtr<GRxRetainedWrapperRenderItem> wrapper =
            new GRxRetainedWrapperRenderItem(wrapped.get(), withContext ? placement.get() : nullptr);
        wrapper->SetPrivateFlags(GRxRenderItem::k2DRetained | GRxRenderItem::kScreenSpacePlaced);
        ZqGeMatrix3d post;
        // The two values sit at (0, 3) and (1, 0), and the mirrored places (3, 0) and (0, 1) are
        // left as they were. A matrix stored or read with rows and columns exchanged would
        // therefore not compare equal.
        post(0, 3) = 2.0;
        post(1, 0) = 0.5;
        wrapper->SetPostTransform(post);

        auto* back = dynamic_cast<GRxRetainedWrapperRenderItem*>(Load(Save({wrapper.get()})).at(0));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetPrivateFlags(), wrapper->GetPrivateFlags());
        EXPECT_EQ(back->GetPostTransform(), post);
        ASSERT_NE(back->GetWrappedItem()->GetRenderItem(), nullptr);
        // Compares the matrix by value: the native item read back has a matrix object of its own.
        EXPECT_EQ(back->GetWrappedItem()->GetRenderItem()->WorldMatrix()->Value(), world);
        if (withContext) {
            auto* context = dynamic_cast<GRxDMBillboardContext*>(back->Get2DRetainedContext());
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(context->GetOrigin(), Point(1, 1, 1));
        } else {
            EXPECT_EQ(back->Get2DRetainedContext(), nullptr);
        }
    }
}

// The states the wrapped item draws with come back with it; a stored description that no
// device has leaves that state to the draw target, the others still come back.
TEST_F(Serialization, WrapperItemKeepsTheStatesItDrawsWith)
{
    // The native item carries a world matrix, and the states are attached separately through the
    // effect instance. Only blend and depth-stencil are set; the rasterizer is left out on
    // purpose, to see that it stays null.
    AutoPtr<GRxRenderItem> wrapped = ItemPlacedAt(MovedFiveAlongX());
    AutoPtr<Nimbal::Devices::ABlendState> blend = new Nimbal::Devices::ABlendState;
    blend->SetBlendEnable(0, true);
    blend->SrcBlend(0, Nimbal::Devices::kBlendSrcAlpha);
    blend->DestBlend(0, Nimbal::Devices::kBlendInvSrcAlpha);
    AutoPtr<Nimbal::Devices::ADepthStencilState> depth = new Nimbal::Devices::ADepthStencilState;
    depth->DepthWriteEnable(false);
    // 0x12345678 needs 26 significant bits and a float has 24, so a reference stored as one float
    // would come back rounded.
    depth->ReferenceStencil(0x12345678u);
    AutoPtr<GRxEffectInstance> states = new GRxEffectInstance;
    states->SetBlendState(blend.get(), nullptr, false);
    states->SetDepthStencilState(depth.get(), nullptr, false);
    wrapped->SetNativeGRxEI(states.get());
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(wrapped.get());
    const std::string path = Save({wrapper.get()});
    const std::string document = Text(path);

    // Each edit replaces the head of the stored blend numbers. The first puts 99 where the 5 stood
    // and leaves the length alone; the second puts three numbers in place of nine, so the list
    // ends up six short.
    struct Case {
        const char* name;
        std::string from, to; // an edit of the document's blend description
        bool blendBack;
    } const cases[] = {
        {"as saved", "", "", true},
        {"a blend factor no device has", "[\"BlendState\", \"floats\", [0, 0, 1, 1, 1, 1, 1, 5, 6",
         "[\"BlendState\", \"floats\", [0, 0, 1, 1, 1, 1, 1, 99, 6", false},
        {"a blend description cut short", "[\"BlendState\", \"floats\", [0, 0, 1, 1, 1, 1, 1, 5, 6",
         "[\"BlendState\", \"floats\", [1, 5, 6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the document as it was saved, so the edits do not add up from case to case.
        std::string edited = document;
        // A case without an edit writes nothing and reads the file as it lies on disk. "as saved"
        // must therefore stay first in the table; after an edited case it would read that case's
        // file.
        if (!c.from.empty()) {
            const std::size_t at = edited.find(c.from);
            // The text searched for includes the spacing and number format of the writer. If those
            // change, this stops the test and prints the document, so that an edit that no longer
            // matches is not taken for a pass.
            ASSERT_NE(at, std::string::npos) << "the document has changed form:\n" << document;
            Write(path, edited.replace(at, c.from.size(), c.to));
        }
        auto* back = dynamic_cast<GRxRetainedWrapperRenderItem*>(Load(path).at(0));
        ASSERT_NE(back, nullptr);
        GRxEffectInstance* read = back->GetWrappedItem()->GetNativeGRxEI();
        ASSERT_NE(read, nullptr);
        // The effect instance itself comes back in all the cases. Only the blend state is missing
        // when its description was refused.
        EXPECT_EQ(read->GetBlendState() != nullptr, c.blendBack);
        if (c.blendBack) {
            EXPECT_TRUE(read->GetBlendState()->Equals(*blend));
        }
        ASSERT_NE(read->GetDepthStencilState(), nullptr);
        EXPECT_TRUE(read->GetDepthStencilState()->Equals(*depth)) << "a 32-bit reference comes back whole";
        EXPECT_EQ(read->GetRasterizerState(), nullptr) << "a state the item did not set stays unset";
    }
}

// A wrapper read back is told its world matrix, so that its chain moves with it as it would
// after any other change of the world matrix.
TEST_F(Serialization, WrapperReadBackMovesItsOutermostContextWithItsWorld)
{
    // The chain runs from the wrapper to inner and from inner to outer, so outer is the outermost
    // context. The world moves by 5 along x and the outer local transform by 3 along y, which
    // makes the expected input a translation of {5, 3, 0}.
    AutoPtr<GRxRenderItem> wrapped = ItemPlacedAt(MovedFiveAlongX());
    AutoPtr<GRxDMBillboardContext> outer = new GRxDMBillboardContext(nullptr, Point(1, 1, 1), false);
    AutoPtr<GRxDMBillboardContext> inner = new GRxDMBillboardContext(nullptr, Point(0, 2, 0), false);
    inner->SetPreviousContext(outer.get());
    const ZqGeMatrix3d local = ZqGeMatrix3d::translation({0.0, 3.0, 0.0});
    outer->SetLocalTransform(local);
    // A value that fits neither the world nor the local transform. If reading merely restored the
    // stored input matrix, {7, 7, 7} would come back and the check below would fail.
    outer->SetInputMatrix(ZqGeMatrix3d::translation({7.0, 7.0, 7.0}));
    inner->SetInitialComputeMatrix(false);
    AutoPtr<GRxRetainedWrapperRenderItem> wrapper = new GRxRetainedWrapperRenderItem(wrapped.get(), inner.get());

    auto* back = dynamic_cast<GRxRetainedWrapperRenderItem*>(Load(Save({wrapper.get()})).at(0));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->Get2DRetainedContext(), nullptr);
    GRxDM2DRetainedContext* backOuter = back->Get2DRetainedContext()->PreviousContext();
    ASSERT_NE(backOuter, nullptr);
    EXPECT_EQ(backOuter->GetInputMatrix(), ZqGeMatrix3d::translation({5.0, 3.0, 0.0}))
        << "the outermost input is the world times the stored local transform";
    // The wrapper has no native item of its own: it hands out the one of the item it wraps, so the
    // two pointers must be the same.
    EXPECT_EQ(back->GetRenderItem(), back->GetWrappedItem()->GetRenderItem());
}

// Two roots are saved, one with a file name and one without. The missing name is written as "*"
// and read back as null, not as a file called "*".
TEST_F(Serialization, TextureInstanceRoundTripAndGate)
{
    AutoPtr<GRxTextureInstance> named = new GRxTextureInstance;
    named->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(2));
    named->SetTexOpType(static_cast<_DMTEXOPTYPE>(3));
    named->FileName(Nimbal::Objects::UString::Intern(L"wood.png"));
    named->CutoutMap(true);
    AutoPtr<GRxTextureInstance> unnamed = new GRxTextureInstance;
    const std::string path = Save({named.get(), unnamed.get()});
    EXPECT_NE(Text(path).find("\"*\""), std::string::npos) << "no file name is written as \"*\"";
    // Saving leaves no file name behind in the shared context.
    EXPECT_EQ(GRxSerializationUtil::GetSerializationContext()->TextureFileName(), L"");

    auto read = Load(path);
    auto* a = dynamic_cast<GRxTextureInstance*>(read.at(0));
    auto* b = dynamic_cast<GRxTextureInstance*>(read.at(1));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetTexCoordType(), 2);
    EXPECT_EQ(a->GetTexOpType(), 3);
    ASSERT_NE(a->FileName(), nullptr);
    EXPECT_EQ(a->FileName()->Text(), L"wood.png");
    EXPECT_TRUE(a->CutoutMap());
    EXPECT_EQ(b->FileName(), nullptr);

    // The file is the same as before and still holds the keys. At revision 1 they are passed over,
    // so the instance is read but keeps no file name and no cutout flag.
    GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(1));
    a = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FileName(), nullptr) << "revision 1 predates the texture-instance keys";
    EXPECT_FALSE(a->CutoutMap());
}

// No file is created here: the names are sorted by their text alone. Case and the kind of slash do
// not matter for the folder, so "C:/work/project/maps/a.png" is found under "C:\\Work\\Project".
// The relative name keeps the spelling of the file, as in "Wood/oak.png".
TEST_F(Serialization, TextureFileIsFiledUnderTheFirstFolderThatHoldsIt)
{
    Host::Testing::SetSystemTextureLibraryPath(L"/lib/Textures");
    Host::Testing::SetProjectFolder(L"C:\\Work\\Project");
    // Turned on for the case of the application folder, whose path is set in the next line.
    Host::Testing::Settings().folderPreferences = true;
    Host::Testing::SetAppTextureFolder(L"/app/tex");
    struct Case {
        const wchar_t* file;
        GRxDMTexturePath::ESource source;
        const wchar_t* relative;
    } const cases[] = {
        {L"/LIB/textures/Wood/oak.png", GRxDMTexturePath::kMaterialLibrary, L"Wood/oak.png"},
        {L"C:/work/project/maps/a.png", GRxDMTexturePath::kProject, L"maps/a.png"},
        {L"/app/tex/b.png", GRxDMTexturePath::kApplication, L"b.png"},
        {L"/elsewhere/c.png", GRxDMTexturePath::kNone, L""},
        {L"", GRxDMTexturePath::kNone, L""},
    };
    for (const Case& c : cases) {
        // Filled beforehand, to show that Classify empties the name when no folder holds the file
        // and does not leave an old value standing.
        std::wstring relative = L"stale";
        EXPECT_EQ(GRxDMTexturePath::Classify(c.file, relative), c.source) << Win::ToUtf8(c.file);
        EXPECT_EQ(relative, c.relative) << Win::ToUtf8(c.file);
    }
}

// Resolve is the way back from a stored name to a path. It succeeds only for a file that exists
// below the folder of its source. Names with "..", absolute names, an empty name and a source
// whose folder is not set are refused.
TEST_F(Serialization, StoredTextureNamesResolveOnlyInsideTheirFolder)
{
    const std::filesystem::path project = folder / "project", library = folder / "library";
    std::filesystem::create_directories(project / "maps");
    std::filesystem::create_directories(library);
    Write((project / "maps" / "a.png").string(), "x");
    Write((library / "l.png").string(), "x");
    // This file does exist, one level above the project and the library. The names that climb to
    // it are thus refused for the way they take and not because nothing is there.
    // "maps/../../outside.png" starts in a real folder, so a look at the first part of the name
    // would not be enough.
    Write((folder / "outside.png").string(), "x");
    Host::Testing::SetProjectFolder(Win::FromUtf8(project.string()));
    Host::Testing::SetSystemTextureLibraryPath(Win::FromUtf8(library.string()));
    struct Case {
        int source;
        const wchar_t* name;
        bool resolves;
    } const cases[] = {
        {GRxDMTexturePath::kProject, L"maps/a.png", true},
        {GRxDMTexturePath::kProject, L"maps\\a.png", true},
        {GRxDMTexturePath::kMaterialLibrary, L"l.png", true},
        {GRxDMTexturePath::kProject, L"maps/missing.png", false},
        {GRxDMTexturePath::kProject, L"../outside.png", false},
        {GRxDMTexturePath::kProject, L"maps/../../outside.png", false},
        {GRxDMTexturePath::kMaterialLibrary, L"..\\outside.png", false},
        {GRxDMTexturePath::kProject, L"/etc/passwd", false},
        {GRxDMTexturePath::kProject, L"C:\\Windows\\x.png", false},
        {GRxDMTexturePath::kProject, L"", false},
        {GRxDMTexturePath::kApplication, L"maps/a.png", false}, // no application folder
        {GRxDMTexturePath::kNone, L"maps/a.png", false},
    };
    for (const Case& c : cases) {
        std::wstring full;
        EXPECT_EQ(GRxDMTexturePath::Resolve(c.source, c.name, full), c.resolves)
            << "source " << c.source << " " << Win::ToUtf8(c.name);
        // The path is filled exactly when the result is true.
        EXPECT_EQ(full.empty(), !c.resolves);
    }
}

// The developers' copies of the texture folders count only in the host's development mode.
TEST_F(Serialization, DevelopmentFoldersHoldLibraryNamesOnlyInDevelopmentMode)
{
    // The real library folder exists but stays empty, and the two development folders hold one
    // file each. Both of them stand for the material library, so the same source covers three
    // places.
    const std::filesystem::path modules = folder / "modules", library = folder / "library";
    std::filesystem::create_directories(modules / "Development" / "Library" / "Wood");
    std::filesystem::create_directories(modules / "Development" / "Textures");
    std::filesystem::create_directories(library);
    Write((modules / "Development" / "Library" / "Wood" / "oak.png").string(), "x");
    Write((modules / "Development" / "Textures" / "t.png").string(), "x");
    // The module folder is given with its slash at the end.
    Host::Testing::Settings().moduleFolder = Win::FromUtf8(modules.string()) + L"/";
    Host::Testing::SetSystemTextureLibraryPath(Win::FromUtf8(library.string()));
    const std::wstring inLibraryCopy = Win::FromUtf8((modules / "Development" / "Library" / "Wood" / "oak.png").string());
    const std::wstring inTextures = Win::FromUtf8((modules / "Development" / "Textures" / "t.png").string());
    struct Case {
        bool development;
        // Points to one of the two strings above, which outlive the table.
        const std::wstring* file;
        GRxDMTexturePath::ESource source;
        const wchar_t* relative;
        const wchar_t* stored; // the library name the file has in a development folder
    } const cases[] = {
        {true, &inLibraryCopy, GRxDMTexturePath::kMaterialLibrary, L"Wood/oak.png", L"Wood/oak.png"},
        {true, &inTextures, GRxDMTexturePath::kMaterialLibrary, L"t.png", L"t.png"},
        {false, &inLibraryCopy, GRxDMTexturePath::kNone, L"", L"Wood/oak.png"},
        {false, &inTextures, GRxDMTexturePath::kNone, L"", L"t.png"},
    };
    for (const Case& c : cases) {
        // Set anew for each case, and needed by both Classify and Resolve below. With it off, the
        // same files on disk are neither classified nor found.
        Host::Testing::Settings().development = c.development;
        const std::string label = Win::ToUtf8(*c.file) + (c.development ? " in development mode" : "");
        std::wstring relative;
        EXPECT_EQ(GRxDMTexturePath::Classify(*c.file, relative), c.source) << label;
        EXPECT_EQ(relative, c.relative) << label;
        // The library does not have the file: only a development folder resolves its name.
        std::wstring full;
        EXPECT_EQ(GRxDMTexturePath::Resolve(GRxDMTexturePath::kMaterialLibrary, c.stored, full), c.development) << label;
        EXPECT_EQ(full.empty(), !c.development) << label;
    }
    Host::Testing::Settings().development = true;
    std::wstring full;
    // Seen from the development library the name leads to a file that exists, in the other
    // development folder. It is refused all the same, as climbing out counts and not where the
    // path ends.
    EXPECT_FALSE(GRxDMTexturePath::Resolve(GRxDMTexturePath::kMaterialLibrary, L"../Textures/t.png", full))
        << "a name may not climb out of a development folder either";
}

// Face effect types 2 and 3 are the ones drawn with materials. For 0 and 1 the lookup under the
// interface of ARefCounted must not give the colour-style serializer.
TEST_F(Serialization, AddSerializerRegistersTheColourStyleSerializerOnlyForMaterialFaces)
{
    for (const int faceType : {0, 1, 2, 3}) {
        Host::Testing::Settings().faceEffectType = faceType;
        // A serializer factory local to the loop, which hides the fixture's graphics factory of
        // the same name. A new one per case keeps the registration of one type from being found
        // under the next.
        NS::SerializerFactory factory;
        GRxDMEffectFactory::AddSerializer(&factory);
        const bool material = faceType == 2 || faceType == 3;
        EXPECT_EQ(dynamic_cast<GRxDMColorStyleMaterialWrapperSerializer*>(
                      factory.Cache().Find(ARefCounted::InterfaceID())) != nullptr,
                  material)
            << "face effect type " << faceType;
    }
    // A null factory has to be taken without a crash; there is nothing to check afterwards.
    GRxDMEffectFactory::AddSerializer(nullptr);
}

// Compares the whole saved text with a file kept beside the tests, so a change of key order,
// spacing or number format fails here even if the cache still loads. The coordinates are exact in
// binary, which keeps the printed digits the same from run to run.
TEST_F(Serialization, SmallCacheFileMatchesTheCheckedInLayout)
{
    AutoPtr<GRxDMBillboardContext> outer = new GRxDMBillboardContext(nullptr, Point(0, 0, 0), false);
    AutoPtr<GRxDMNonScalableContext> inner =
        new GRxDMNonScalableContext(nullptr, 16.0, Point(1.5, -2, 0.25), 4.0, 1, true, 0.0);
    inner->SetPreviousContext(outer.get());
    const std::string expected = Text(NIMBAL_SERIALIZATION_EXPECTED "/small-cache.json");
    const std::string actual = Text(Save({inner.get()}));
    // The expected text has been read already, so a run that rewrites the reference still compares
    // with the former text and fails if the layout changed. The next run compares with the new
    // one.
    if (std::getenv("NIMBAL_UPDATE_REFERENCE"))
        Write(NIMBAL_SERIALIZATION_EXPECTED "/small-cache.json", actual);
    EXPECT_EQ(actual, expected);
}

// --- Saving over a cache

// What stands in the way of a save over a cache that loads.
enum class DiskSpace { Plenty, None, HalfTheDocument, TheDocumentAndHalfTheResources, AllButOneByte };
// One state of the disk and the result that Save should give in it. The obstacles are independent
// fields, and each case in the list below uses at most one of them.
struct SaveFailureCase {
    // Becomes the last part of the test's name, where googletest takes only letters, digits and
    // underscores, and no name twice.
    const char* name;
    DiskSpace space;
    // Null when neither file is blocked.
    const char* folderAt; // "document" or "resources": a folder stands in that file's place
    bool folderGone;      // the cache's folder does not exist
    bool saved;
};
// googletest finds this by argument-dependent lookup and prints the name in messages. Without it a
// parameter is shown as its raw bytes, pointers included.
void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter and a listing of the cache's folder to the shared fixture, so that the tests
// here can use the same Load and Text.
class SaveOverCacheTest : public Serialization, public ::testing::WithParamInterface<SaveFailureCase> {
protected:
    // The files of the folder, by name.
    std::vector<std::string> Files(const std::filesystem::path& where) const
    {
        // Lists the top level only, in sorted order, because a directory is walked in no fixed
        // order. If the folder does not exist, the error code keeps the iterator from throwing and
        // the list is empty.
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(where, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A cache is two files, the document and its resources in a ".bin" beside it, and they belong
// together. Each case writes a previous cache, sets up one obstacle and saves a different cache
// over it. Afterwards both files must be the new ones, or both must still be the old ones.
TEST_P(SaveOverCacheTest, ReplacesBothFilesOrLeavesThePreviousCacheAsItWas)
{
    const SaveFailureCase& c = GetParam();
    const std::filesystem::path where = c.folderGone ? folder / "gone" : folder;
    const std::string path = (where / "cache.json").string(), resources = path + ".bin";
    AutoPtr<GRxDMBillboardContext> previous = new GRxDMBillboardContext(nullptr, Point(1, 2, 3), false);
    {
        NS::IDataDriver writer(&cache);
        NS::SerializationContext context;
        context.driver = &writer;
        writer.AddRoot(writer.WriteObject(previous.get(), context));
        writer.AddResource(L"old", "the previous resources", L"application/octet-stream");
        // Without a folder there is no previous cache to write, and the comparisons below then
        // work on empty texts and empty lists.
        if (!c.folderGone) {
            ASSERT_TRUE(writer.Save(path));
        }
    }
    if (c.folderAt) {
        const std::string& taken = std::string(c.folderAt) == "document" ? path : resources;
        std::filesystem::remove(taken);
        // The file is removed first, since a folder of that name could not be made beside it. The
        // folder gets one inside it, so it is not empty and cannot be removed or replaced by a
        // plain remove or rename.
        std::filesystem::create_directories(std::filesystem::path(taken) / "in the way");
    }
    // Taken after the obstacle was set up, so that the folder in the way belongs to the state that
    // must not change.
    const std::string documentBefore = Text(path), resourcesBefore = Text(resources);
    const std::vector<std::string> filesBefore = Files(where);

    AutoPtr<GRxDMBillboardContext> next = new GRxDMBillboardContext(nullptr, Point(4, 5, 6), true);
    NS::IDataDriver writer(&cache);
    NS::SerializationContext context;
    context.driver = &writer;
    writer.AddRoot(writer.WriteObject(next.get(), context));
    // The new resources are longer than the old ones and differ in text, so a partial write would
    // show in the comparison.
    writer.AddResource(L"new", "the next resources, longer than the previous ones", L"application/octet-stream");
    // Both sizes are taken from the writer before the space is limited, so the limits follow the
    // format if it changes. With a document of, say, 1000 bytes and 49 bytes of resources, the
    // limits are 500, 1024 and 1048 bytes.
    const auto document = static_cast<std::int64_t>(writer.ToJson().size());
    const auto bytes = static_cast<std::int64_t>(writer.ResourceBytes().size());
    switch (c.space) {
    case DiskSpace::Plenty: break;
    case DiskSpace::None: Nimbal::Testing::Settings().diskSpace = 0; break;
    case DiskSpace::HalfTheDocument: Nimbal::Testing::Settings().diskSpace = document / 2; break;
    case DiskSpace::TheDocumentAndHalfTheResources: Nimbal::Testing::Settings().diskSpace = document + bytes / 2; break;
    case DiskSpace::AllButOneByte: Nimbal::Testing::Settings().diskSpace = document + bytes - 1; break;
    }
    std::string error;
    EXPECT_EQ(writer.Save(path, &error), c.saved) << error;
    // Holds for a save that succeeds as well: the names are the same two as before, only their
    // content is new.
    EXPECT_EQ(Files(where), filesBefore) << "no file is left beside the cache";
    if (c.saved) {
        EXPECT_EQ(Text(path), writer.ToJson());
        EXPECT_EQ(Text(resources), writer.ResourceBytes());
        return;
    }
    EXPECT_FALSE(error.empty()) << "a failure says why";
    EXPECT_EQ(Text(path), documentBefore) << "the previous document is untouched";
    EXPECT_EQ(Text(resources), resourcesBefore) << "the previous resources are untouched";
    // Loads the old cache only where there was a whole one. With a folder in place of a file, or
    // with no folder at all, there is nothing to load.
    if (!c.folderAt && !c.folderGone) {
        const std::vector<ARefCounted*> read = Load(path);
        ASSERT_EQ(read.size(), 1u);
        auto* context = dynamic_cast<GRxDMBillboardContext*>(read[0]);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetOrigin().x, 1.0) << "the previous cache still loads";
    }
}

// Only the first case may save. The last argument turns each case's name into the test's suffix,
// which also ends up in the path of the fixture's folder.
INSTANTIATE_TEST_SUITE_P(
    Obstacles, SaveOverCacheTest,
    ::testing::Values(SaveFailureCase{"NothingInTheWay", DiskSpace::Plenty, nullptr, false, true},
                      SaveFailureCase{"DiskFull", DiskSpace::None, nullptr, false, false},
                      SaveFailureCase{"DiskFullInTheDocument", DiskSpace::HalfTheDocument, nullptr, false, false},
                      SaveFailureCase{"DiskFullInTheResources", DiskSpace::TheDocumentAndHalfTheResources, nullptr,
                                      false, false},
                      SaveFailureCase{"DiskFullByOneByte", DiskSpace::AllButOneByte, nullptr, false, false},
                      SaveFailureCase{"AFolderInPlaceOfTheDocument", DiskSpace::Plenty, "document", false, false},
                      SaveFailureCase{"AFolderInPlaceOfTheResources", DiskSpace::Plenty, "resources", false, false},
                      SaveFailureCase{"NoFolderForTheCache", DiskSpace::Plenty, nullptr, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Hostile files

TEST_F(Serialization, DocumentsTheReaderRefuses)
{
    // These documents are turned down by FromJson, before an object is read. Where a key is at
    // fault, the root and its container are otherwise in order, so the refusal can only come from
    // that key. The number 1e12 is well beyond the 2147483647 that a 32-bit int holds, and the
    // short matrix has 2 of its 16 numbers.
    struct Case {
        const char* name;
        // The resources are the bytes that go with the document. In one case it claims 100 bytes
        // where 20 are given. In another the offset is 2^64 - 1 and the size 1: added up in 64
        // bits they wrap round to 0, so a check of offset plus size alone would let it through.
        std::string json, resources;
    } const cases[] = {
        {"not JSON", "{\"format\":", ""},
        {"another format", R"({"format":"Other","version":1,"roots":[],"containers":[]})", ""},
        {"future version", R"({"format":"NimbalCache","version":2,"roots":[],"containers":[]})", ""},
        {"no version", R"({"format":"NimbalCache","roots":[],"containers":[]})", ""},
        {"truncated resource",
         R"({"format":"NimbalCache","version":1,"roots":[],"containers":[],"resources":[{"name":"img","mediaType":"application/octet-stream","offset":0,"size":100}]})",
         std::string(20, 'x')},
        {"resource past the end",
         R"({"format":"NimbalCache","version":1,"roots":[],"containers":[],"resources":[{"name":"img","mediaType":"m","offset":18446744073709551615,"size":1}]})",
         ""},
        {"int of the wrong type",
         R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[{"id":1,"store":"s","class":"c","keys":[["k","int","5"]]}]})",
         ""},
        {"int out of range",
         R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[{"id":1,"store":"s","class":"c","keys":[["k","int",1e12]]}]})",
         ""},
        {"short matrix",
         R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[{"id":1,"store":"s","class":"c","keys":[["k","matrix",[1,2]]]}]})",
         ""},
        {"unknown kind",
         R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[{"id":1,"store":"s","class":"c","keys":[["k","blob",1]]}]})",
         ""},
        {"id twice",
         R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[{"id":1,"store":"s","class":"c","keys":[]},{"id":1,"store":"s","class":"c","keys":[]}]})",
         ""},
    };
    for (const Case& c : cases) {
        // A new driver for each case, so that the count of 0 containers below says something about
        // this document alone.
        NS::IDataDriver driver(&cache);
        std::string error;
        EXPECT_FALSE(driver.FromJson(c.json, c.resources, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(driver.ContainerCount(), 0u) << c.name << ": nothing of a refused document stays";
    }
}

// These documents have the right form, so FromJson has to accept them. They fail one step later,
// when ReadObject asks a serializer to make the object from its keys.
TEST_F(Serialization, MissingOrWrongKeysDanglingLinksAndCyclesFailTheObject)
{
    // Opens the list of containers and leaves it open: the containers of the case and the closing
    // "]}" are added in the loop.
    const std::string head = R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[)";
    // This part and the origin end with a comma, so the keys that follow can be put right behind
    // them. A case leaves out or swaps one part and keeps the rest valid.
    const std::string matrices =
        R"(["InputMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["OutputMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["PreMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["LocalMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],)";
    const std::string origin = R"(["OriginX","float",1],["OriginY","float",2],["OriginZ","float",3],)";
    auto billboard = [&](int id, const std::string& keys) {
        return "{\"id\":" + std::to_string(id) +
               R"(,"store":"BillboardRetainedContexts","class":"GRxDMBillboardContext","keys":[)" + keys + "]}";
    };
    // The link to 9 names a container that the document does not have. In the cycle, context 1
    // links to 2 and 2 links back to 1, so following the links alone would not come to an end.
    struct Case {
        const char* name;
        std::string containers;
    } const cases[] = {
        {"missing origin", billboard(1, matrices + R"(["NonScaling","bool",false],["2DRetainedContext","link",0])")},
        {"origin of the wrong type",
         billboard(1, matrices + R"(["OriginX","int",1],["OriginY","float",2],["OriginZ","float",3],["NonScaling","bool",false],["2DRetainedContext","link",0])")},
        {"missing matrix", billboard(1, origin + R"(["NonScaling","bool",false],["2DRetainedContext","link",0])")},
        {"no chain end", billboard(1, matrices + origin + R"(["NonScaling","bool",false])")},
        {"link to nothing", billboard(1, matrices + origin + R"(["NonScaling","bool",false],["2DRetainedContext","link",9])")},
        {"cycle", billboard(1, matrices + origin + R"(["NonScaling","bool",false],["2DRetainedContext","link",2])") + "," +
                      billboard(2, matrices + origin + R"(["NonScaling","bool",false],["2DRetainedContext","link",1])")},
        {"class without a serializer",
         R"({"id":1,"store":"s","class":"NoSuchClass","keys":[]})"},
    };
    for (const Case& c : cases) {
        NS::IDataDriver driver(&cache);
        std::string error;
        ASSERT_TRUE(driver.FromJson(head + c.containers + "]}", "", &error)) << c.name << ": " << error;
        NS::SerializationContext context;
        context.driver = &driver;
        // Starts as done, so that failed can only have been set by the call.
        NS::ESerializerState state = NS::kSerializerDone;
        EXPECT_EQ(driver.ReadObject(1, context, &state), nullptr) << c.name;
        EXPECT_EQ(state, NS::kSerializerFailed) << c.name;
        // Covers the contexts reached through links too: in the cycle, context 2 must not stay
        // behind when 1 fails.
        EXPECT_EQ(driver.ReadObjectCount(), 0u) << c.name << ": nothing half-read stays";
    }
}

// A context may carry several links, which are read in turn as the chain behind it. This makes
// loops possible that no single link shows, because a later context can join up two contexts that
// were already read.
TEST_F(Serialization, LinksThatWouldLoopAChainFailTheContextThatCloses)
{
    const std::string matrices =
        R"(["InputMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["OutputMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["PreMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["LocalMatrix","matrix",[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]],["OriginX","float",1],["OriginY","float",2],["OriginZ","float",3],["NonScaling","bool",false],)";
    auto billboard = [&](int id, const std::string& links) {
        return "{\"id\":" + std::to_string(id) +
               R"(,"store":"BillboardRetainedContexts","class":"GRxDMBillboardContext","keys":[)" + matrices + links + "]}";
    };
    auto link = [](int id) { return "[\"2DRetainedContext\",\"link\"," + std::to_string(id) + "]"; };
    // In the second case context 1 lists 2 and then 3, which joins 2 to 3. Context 4 lists 3 and
    // then 2, which would join 3 back to 2. In the first case context 1 lists 2 twice, which would
    // join 2 to itself.
    struct Case {
        const char* name;
        std::string containers;
        int good, bad; // a context that reads, and the one whose links would close a loop
    } const cases[] = {
        {"the same link twice",
         billboard(1, link(2) + "," + link(2) + "," + link(0)) + "," + billboard(2, link(0)), 2, 1},
        {"a loop through contexts read before",
         billboard(1, link(2) + "," + link(3) + "," + link(0)) + "," + billboard(2, link(0)) + "," +
             billboard(3, link(0)) + "," + billboard(4, link(3) + "," + link(2) + "," + link(0)),
         1, 4},
    };
    for (const Case& c : cases) {
        NS::IDataDriver driver(&cache);
        std::string error;
        ASSERT_TRUE(driver.FromJson(R"({"format":"NimbalCache","version":1,"roots":[1],"containers":[)" +
                                        c.containers + "]}",
                                    "", &error))
            << c.name << ": " << error;
        NS::SerializationContext context;
        context.driver = &driver;
        // The good context is read first on purpose. Its chain has to exist before the links of
        // the bad one can close it to a loop.
        EXPECT_NE(driver.ReadObject(c.good, context), nullptr) << c.name;
        NS::ESerializerState state = NS::kSerializerDone;
        EXPECT_EQ(driver.ReadObject(c.bad, context, &state), nullptr) << c.name;
        EXPECT_EQ(state, NS::kSerializerFailed) << c.name;
        // Every chain that was read still ends.
        for (int id = 1; id <= 4; ++id) {
            // A context that was refused, or an id the case does not use, gives a null start and
            // no steps.
            auto* start = dynamic_cast<GRxDM2DRetainedContext*>(driver.ReadObject(id, context));
            int steps = 0;
            // There are at most four contexts, so ten steps are reached only in a loop. The limit
            // also keeps the test from running for ever in that case.
            for (GRxDM2DRetainedContext* step = start; step && steps < 10; step = step->PreviousContext())
                ++steps;
            EXPECT_LT(steps, 10) << c.name << ": context " << id << " loops";
        }
    }
}

namespace {
// Makes opaque texels with scattered colours, not a chequered pattern. The product wraps at 32
// bits and its upper 24 bits become the colour: texel 0 is 0xFF000000 and texel 1 is 0xFF9E3779.
// Neighbours differ, so a shifted or flipped image is noticed, and the same size gives the same
// picture each time.
AutoPtr<Nimbal::Devices::ARenderTexture> Checker(unsigned width, unsigned height)
{
    std::vector<std::uint32_t> pixels(width * height);
    for (unsigned i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | (i * 2654435761u >> 8);
    return new Nimbal::Devices::ARenderTexture(width, height, pixels, true);
}

// Binds the texture and, unless the name is empty, the file name. The name decides on saving
// whether the texture is written as a reference into a known folder or embedded.
AutoPtr<GRxTextureInstance> Textured(Nimbal::Devices::ARenderTexture* texture, const std::wstring& file)
{
    AutoPtr<GRxTextureInstance> instance = new GRxTextureInstance;
    instance->TheTexture(texture);
    if (!file.empty())
        instance->FileName(Nimbal::Objects::UString::Intern(file));
    return instance;
}
} // namespace

TEST_F(Serialization, TextureWithoutAKnownFolderIsEmbeddedAsDDSAndReadBack)
{
    // The factory has to run first, as reading makes a texture on its device.
    StartFactory();
    const auto texture = Checker(8, 4);
    const auto instance = Textured(texture.get(), L"/nowhere/wood.dds");
    auto* back = dynamic_cast<GRxTextureInstance*>(Load(Save({instance.get()})).at(0));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->TheTexture(), nullptr);
    EXPECT_EQ(back->TheTexture()->Width(), 8u);
    EXPECT_EQ(back->TheTexture()->Pixels(), texture->Pixels());
    // Shows that the texture came from the embedded image and that no default was made on the way.
    EXPECT_FALSE(GRxSimpleTextureSerializer::HasDefaultTextures());
}

TEST_F(Serialization, ReadTextureKeepsItsLevelsPriorityAndHighestLevel)
{
    StartFactory();
    Nimbal::Devices::TextureAttributes attributes;
    // 0 levels asks for the whole chain. A width of 64 halves to 32, 16, 8, 4, 2 and 1, which
    // makes the 7 levels checked below.
    attributes.width = 64, attributes.height = 16, attributes.mipLevels = 0;
    const AutoPtr<Nimbal::Devices::ARenderTexture> texture = new Nimbal::Devices::ARenderTexture(attributes);
    ASSERT_EQ(texture->LevelCount(), 7u);
    texture->Priority(5);
    texture->MaxAvailableLevel(2);
    const std::string path = Save({Textured(texture.get(), L"/nowhere/wide.dds").get()});
    const std::string written = Text(path);
    // The stored count is an upper limit on the chain the size allows: 12 gives 7, 3 gives 3, and
    // 0 again means the whole chain.
    struct Case {
        int stored;
        unsigned kept;
    } const cases[] = {{7, 7}, {12, 7}, {3, 3}, {1, 1}, {0, 7}};
    for (const Case& c : cases) {
        // Written with the writer's own spacing. The check below prints the document if the key no
        // longer looks like this.
        const std::string from = "[\"MipLevels\", \"int\", 7]";
        std::string edited = written;
        ASSERT_NE(edited.find(from), std::string::npos) << written;
        edited.replace(edited.find(from), from.size(), "[\"MipLevels\", \"int\", " + std::to_string(c.stored) + "]");
        Write(path, edited);
        auto* back = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->TheTexture(), nullptr);
        EXPECT_EQ(back->TheTexture()->LevelCount(), c.kept) << "stored MipLevels " << c.stored;
        EXPECT_EQ(back->TheTexture()->Priority(), 5);
        // Stays 2 in each case, even where only one level is kept: the value is read back as
        // stored and is not fitted to the count.
        EXPECT_EQ(back->TheTexture()->MaxAvailableLevel(), 2u);
    }
}

// Where a texture comes from on reading, by the revision the cache was written with and read at.
TEST_F(Serialization, TextureResolutionOrder)
{
    StartFactory();
    const std::filesystem::path library = folder / "library";
    std::filesystem::create_directories(library / "Wood");
    // The bound texture is 4 by 4 and the one in the library 2 by 2, so the pixels alone tell
    // which of them was read.
    const auto texture = Checker(4, 4), libraryTexture = Checker(2, 2);
    Write((library / "Wood" / "oak.dds").string(), Nimbal::Devices::SaveTextureDDS(*libraryTexture));
    Host::Testing::SetSystemTextureLibraryPath(Win::FromUtf8(library.string()));
    const std::wstring file = Win::FromUtf8((library / "Wood" / "oak.dds").string());
    enum Expect { kLibrary, kEmbedded, kDefault };
    // The host's revision decides what is written, the saved revision how it is read. At 31 only
    // the reference is written, at 29 the image is embedded as well. Read at 40, the reference
    // decides, and if its file is gone the default comes even with an image embedded. Read at 29,
    // the source keys are passed over and only an embedded image helps.
    struct Case {
        const char* name;
        int hostRevision, savedRevision;
        bool libraryHasFile;
        Expect expect;
    } const cases[] = {
        {"library reference", 31, 40, true, kLibrary},
        {"library reference, file gone", 31, 40, false, kDefault},
        {"an old host embeds too, yet a reference is read first", 29, 40, false, kDefault},
        {"read before the source keys", 29, 29, true, kEmbedded},
        {"reference without embedding, read before the source keys", 31, 29, true, kDefault},
    };
    for (const Case& c : cases) {
        Host::Testing::SetNimbalCacheRevision(c.hostRevision);
        // Written again for each case, because an earlier one may have removed it.
        Write((library / "Wood" / "oak.dds").string(), Nimbal::Devices::SaveTextureDDS(*libraryTexture));
        const auto instance = Textured(texture.get(), file);
        const std::string path = Save({instance.get()});
        // Removed only after saving, since the reference is to be written as usual and fail on
        // reading.
        if (!c.libraryHasFile)
            std::filesystem::remove(library / "Wood" / "oak.dds");
        GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(c.savedRevision));
        // Drops the default of the case before, so that the comparison below is with the one made
        // during this read.
        GRxSimpleTextureSerializer::ResetDefaultTexture();
        auto* back = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
        ASSERT_NE(back, nullptr) << c.name;
        Nimbal::Devices::ARenderTexture* got = back->TheTexture();
        ASSERT_NE(got, nullptr) << c.name << ": never a null texture";
        switch (c.expect) {
        case kLibrary: EXPECT_EQ(got->Pixels(), libraryTexture->Pixels()) << c.name; break;
        case kEmbedded: EXPECT_EQ(got->Pixels(), texture->Pixels()) << c.name; break;
        case kDefault:
            EXPECT_TRUE(got == GRxSimpleTextureSerializer::DefaultTexture() ||
                        got == GRxSimpleTextureSerializer::DefaultTextTexture())
                << c.name;
            break;
        }
    }
}

TEST_F(Serialization, LyingOrTruncatedImagesAndEscapingNamesGiveTheDefaultTexture)
{
    StartFactory();
    const auto texture = Checker(4, 4);
    std::string dds = Nimbal::Devices::SaveTextureDDS(*texture);
    std::string lying = dds;
    // A DDS file starts with a four-byte signature, followed by the header's size, its flags, the
    // height and the width, four bytes each. Byte 16 is therefore the lowest byte of the width,
    // and 0x40 turns the 4 into 64.
    lying[16] = static_cast<char>(0x40); // width 64: more texels than the file holds
    // Source 3 with an empty name sends the reader to the embedded image. Source 1 is the project
    // folder. Those two cases embed a valid image besides, so they also show that a refused name
    // does not fall back to it.
    struct Case {
        const char* name;
        std::string image;
        int source;
        const wchar_t* relative;
    } const cases[] = {
        {"header larger than the data", lying, 3, L""},
        {"cut short", dds.substr(0, dds.size() - 5), 3, L""},
        {"no image at all", "", 3, L""},
        {"project name climbing out", dds, 1, L"../../secret.dds"},
        {"absolute project name", dds, 1, L"/etc/secret.dds"},
    };
    Host::Testing::SetProjectFolder(Win::FromUtf8((folder / "project").string()));
    std::filesystem::create_directories(folder / "project");
    Write((folder / "secret.dds").string(), dds);
    for (const Case& c : cases) {
        NS::IDataDriver driver(&cache);
        NS::SerializationContext context;
        context.driver = &driver;
        // The container is built by hand, as the writer would not produce these combinations of
        // keys.
        AutoPtr<NS::IContainer> container = new NS::IContainer(1, L"objects", L"SimpleTexture");
        NS::GeneralSerializer::SetProperty(*container, L"Image", std::wstring(L"img"));
        NS::GeneralSerializer::SetProperty(*container, L"TextureSource", c.source);
        NS::GeneralSerializer::SetProperty(*container, L"TextureFileName", std::wstring(c.relative));
        // Without this the key still names "img", but the driver has no resource of that name.
        if (!c.image.empty())
            driver.AddResource(L"img", c.image, L"application/octet-stream");
        GRxSimpleTextureSerializer serializer;
        AutoPtr<ARefCounted> made = serializer.NewResourceInstance(container, context);
        auto* got = dynamic_cast<Nimbal::Devices::ARenderTexture*>(made.get());
        // A texture comes back even from bad input. The default is 16 wide and the test's own
        // image 4, so the width tells them apart.
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_NE(got->Pixels(), texture->Pixels()) << c.name << ": the hostile image was taken";
        EXPECT_EQ(got->Width(), 16u) << c.name;
    }
}

namespace {
// Image files of a texture's pixels as the image object reads them back into the same texels:
// its first row is the bitmap's first stored row, which is a PNG's bottom row.
std::string BmpOf(const Nimbal::Devices::ARenderTexture& texture)
{
    // Writes 24-bit rows with the bytes in the order blue, green, red. Alpha is dropped, so only
    // an opaque texture can come back equal.
    std::vector<std::vector<std::uint8_t>> rows;
    for (unsigned y = 0; y < texture.Height(); ++y) {
        std::vector<std::uint8_t>& row = rows.emplace_back();
        for (unsigned x = 0; x < texture.Width(); ++x) {
            const std::uint32_t texel = texture.Pixels()[y * texture.Width() + x];
            row.insert(row.end(), {static_cast<std::uint8_t>(texel), static_cast<std::uint8_t>(texel >> 8),
                                   static_cast<std::uint8_t>(texel >> 16)});
        }
    }
    return ImageTesting::Bmp(static_cast<int>(texture.Width()), static_cast<int>(texture.Height()), 24, rows);
}

std::string PngOf(const Nimbal::Devices::ARenderTexture& texture)
{
    std::vector<std::uint8_t> rgba;
    // Starts at the last row and goes up. The test y-- > 0 compares before it subtracts, so the
    // body sees Height() - 1 down to 0; with an unsigned y, a condition of y >= 0 would hold for
    // ever.
    for (unsigned y = texture.Height(); y-- > 0;)
        for (unsigned x = 0; x < texture.Width(); ++x) {
            const std::uint32_t texel = texture.Pixels()[y * texture.Width() + x];
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(texel >> 16), static_cast<std::uint8_t>(texel >> 8),
                                     static_cast<std::uint8_t>(texel), static_cast<std::uint8_t>(texel >> 24)});
        }
    png_image png{};
    // libpng checks the version before it does anything else with the structure; the other fields
    // start as zero.
    png.version = PNG_IMAGE_VERSION;
    png.width = texture.Width(), png.height = texture.Height(), png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Called twice: without a buffer it only reports the size needed, then it writes into a string
    // of that size. If either call fails the result is an empty string, which no reader takes for
    // an image.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    return bytes;
}

// The temporary image files of this process still on disk.
std::vector<std::string> TemporaryImagesLeft()
{
    std::vector<std::string> left;
    // Must match the names under which the serializer puts its temporary files. The process id
    // leaves out the files of other processes, and the fixture's own folder does not match, as its
    // name goes on with "serialization" after "nimbal-".
    const std::string prefix = "nimbal-" + std::to_string(::getpid()) + "-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".dds"))
            left.push_back(name);
    }
    return left;
}

// Lists the names for a failure message, or says "none" so that the message does not end in
// nothing.
std::string Joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out.empty() ? "none" : out;
}
} // namespace

// A reference is resolved in the folders of the reading machine, and read as the image object
// reads the file; nothing is embedded.
TEST_F(Serialization, ReferencedBitmapAndPngTexturesReadBackTheirPixels)
{
    StartFactory();
    using Writer = std::string (*)(const Nimbal::Devices::ARenderTexture&);
    struct Case {
        const char* name;
        GRxDMTexturePath::ESource source;
        const char* relative;
        Writer writer;
    } const cases[] = {
        {"BMP in the material library", GRxDMTexturePath::kMaterialLibrary, "Wood/oak.bmp", BmpOf},
        {"PNG in the material library", GRxDMTexturePath::kMaterialLibrary, "Wood/oak.png", PngOf},
        {"PNG in the project", GRxDMTexturePath::kProject, "maps/tile.png", PngOf},
        {"BMP in the application texture folder", GRxDMTexturePath::kApplication, "tile.bmp", BmpOf},
    };
    // Indexed by the source, so the order has to follow the values of the enumeration: library,
    // project, application.
    const char* const folderOfSource[] = {"library", "project", "app"};
    // Points all three folders at one machine's set. Saving and loading under different sets
    // stands for a cache that is taken to another computer.
    auto useFolders = [&](const std::filesystem::path& machine) {
        Host::Testing::SetSystemTextureLibraryPath(Win::FromUtf8((machine / "library").string()));
        Host::Testing::SetProjectFolder(Win::FromUtf8((machine / "project").string()));
        Host::Testing::SetAppTextureFolder(Win::FromUtf8((machine / "app").string()));
    };
    // Three texels of three bytes make a row of 9 bytes, which a BMP pads to 12. The sizes differ,
    // so width and height cannot be exchanged unnoticed.
    const auto picture = Checker(3, 2);
    for (const Case& c : cases) {
        auto fileOn = [&](const char* machine) { return folder / machine / folderOfSource[c.source] / c.relative; };
        for (const char* machine : {"writing", "reading"}) {
            std::filesystem::create_directories(fileOn(machine).parent_path());
            Write(fileOn(machine).string(), c.writer(*picture));
        }
        const std::string file = fileOn("reading").string();
        useFolders(folder / "writing");
        const std::string path = Save({Textured(picture.get(), Win::FromUtf8(fileOn("writing").string())).get()});
        const std::string written = Text(path);
        // The document is to hold the source and the relative name only. That name is the same on
        // both machines, while the full path is not.
        EXPECT_NE(written.find("[\"TextureSource\", \"int\", " + std::to_string(c.source) + "]"), std::string::npos)
            << c.name << "\n" << written;
        EXPECT_NE(written.find("[\"TextureFileName\", \"text\", \"" + std::string(c.relative) + "\"]"), std::string::npos)
            << c.name << "\n" << written;

        useFolders(folder / "reading");
        GRxSimpleTextureSerializer::ResetDefaultTexture();
        auto* back = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
        ASSERT_NE(back, nullptr) << c.name;
        // The reader is the fixture's driver from the Load above. Empty resources show that the
        // pixels can only have come from the file.
        EXPECT_TRUE(reader->ResourceBytes().empty()) << c.name << ": an image was embedded";
        const Nimbal::Devices::ARenderTexture* got = back->TheTexture();
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_EQ(got->Width(), 3u) << c.name << " read from " << file;
        EXPECT_EQ(got->Height(), 2u) << c.name;
        EXPECT_EQ(got->Pixels(), picture->Pixels()) << c.name << " read from " << file;
    }
}

// The host's file-name triggers apply to a referenced file: a chroma-key name reads the key
// from the bitmap's extra row and column, keys its texels out and gets no mip levels made.
TEST_F(Serialization, ChromaKeyFileNamesKeyOutTheReadTextureAndKeepOneLevel)
{
    StartFactory();
    const std::uint8_t key[3] = {255, 0, 255}; // blue, green, red in the file: magenta
    constexpr int kWidth = 64, kHeight = 16;
    // The first stored row and the last column carry the key; the picture's first column is keyed.
    std::vector<std::vector<std::uint8_t>> rows(kHeight + 1);
    // One row and one column more than the picture has. Picture texels are grey by position, 4 * x
    // + y taken modulo 256, so x = 63 and y = 16 give 268 and thus 12. All three bytes are equal,
    // so none of them can be mistaken for the key.
    for (int y = 0; y <= kHeight; ++y)
        for (int x = 0; x <= kWidth; ++x) {
            const bool keyed = y == 0 || x == 0 || x == kWidth;
            const std::uint8_t grey = static_cast<std::uint8_t>(4 * x + y);
            for (int i = 0; i < 3; ++i)
                rows[static_cast<std::size_t>(y)].push_back(keyed ? key[i] : grey);
        }
    const std::string bitmap = ImageTesting::Bmp(kWidth + 1, kHeight + 1, 24, rows);
    const std::filesystem::path library = folder / "library";
    std::filesystem::create_directories(library);
    Host::Testing::SetSystemTextureLibraryPath(Win::FromUtf8(library.string()));
    // The same bitmap under two names. "leaf.bmp" is read whole at 65 by 17, with 7 levels from
    // 65, 32, 16, 8, 4, 2 and 1. "leaf_ck.bmp" loses the extra row and column and keeps a single
    // level.
    struct Case {
        const char* file;
        unsigned width, height, levels;
        bool keyedOut;
    } const cases[] = {
        {"leaf.bmp", kWidth + 1, kHeight + 1, 7, false},
        {"leaf_ck.bmp", kWidth, kHeight, 1, true},
    };
    for (const Case& c : cases) {
        Write((library / c.file).string(), bitmap);
        // Only its stored values matter here. The file lies in the library, so a reference is
        // written and these pixels are not what comes back.
        const auto bound = Checker(kWidth, kHeight);
        bound->LevelCount(12); // a stored "MipLevels" of 12
        const std::string path = Save({Textured(bound.get(), Win::FromUtf8((library / c.file).string())).get()});
        GRxSimpleTextureSerializer::ResetDefaultTexture();
        auto* back = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
        ASSERT_NE(back, nullptr) << c.file;
        const Nimbal::Devices::ARenderTexture* got = back->TheTexture();
        ASSERT_NE(got, nullptr) << c.file;
        ASSERT_EQ(got->Width(), c.width) << c.file;
        ASSERT_EQ(got->Height(), c.height) << c.file;
        EXPECT_EQ(got->LevelCount(), c.levels) << c.file;
        // Index c.width is the first texel of the second row. The second row is used because the
        // first one of the plain bitmap is all key colour. The first column has the key colour in
        // both images, but only the chroma-key name makes it transparent.
        const std::uint32_t firstColumn = got->Pixels()[c.width], secondColumn = got->Pixels()[c.width + 1];
        EXPECT_EQ(firstColumn >> 24, c.keyedOut ? 0u : 255u) << c.file << ": alpha of a key-coloured texel";
        EXPECT_EQ(secondColumn >> 24, 255u) << c.file << ": alpha of a picture texel";
    }
}

// A texture that the texture cache made as an environment map is acquired as one again.
TEST_F(Serialization, EnvironmentMapsReadBackAsEnvironmentMaps)
{
    StartFactory();
    using Tex = Nimbal::Devices::ARenderTexture;
    // The kind is the one expected after reading. The flat source is made with kind 3 and must
    // come back with 6, so it cannot pass by being loaded as a plain texture.
    struct Case {
        const char* file;
        unsigned faces, kind;
        int environmentMapType;
    } const cases[] = {
        {"sky-cube.dds", 6, 5, Tex::kCubeEnvironmentMap},
        {"sky-flat.dds", 1, 6, Tex::kFlatEnvironmentMap},
    };
    for (const Case& c : cases) {
        Nimbal::Devices::TextureAttributes attributes;
        attributes.width = attributes.height = 4;
        attributes.faces = c.faces;
        attributes.kind = c.faces == 6 ? 5 : 3;
        const AutoPtr<Tex> source = new Tex(attributes);
        // 16 texels of 4 bytes for each face, which is 64 bytes for the flat map and 384 for the
        // cube. The pattern is 192 further on, modulo 256, from one face to the next, so
        // neighbouring faces differ.
        std::vector<std::uint8_t> bytes(std::size_t{16} * 4 * c.faces);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        source->Fill(bytes.data());
        const std::filesystem::path file = folder / c.file;
        Write(file.string(), Nimbal::Devices::SaveTextureDDS(*source));
        GRxDMImage image(factory);
        ASSERT_TRUE(image.LoadEnvironmentMap(Win::FromUtf8(file.string()).c_str())) << c.file;
        Tex* map = image.DeviceTexture();
        ASSERT_EQ(map->EnvironmentMapType(), c.environmentMapType) << c.file;

        const std::string path = Save({Textured(map, Win::FromUtf8(file.string())).get()});
        // Counted after the source map was loaded and before the cache is read, so that the one
        // call expected below belongs to the reading.
        const int acquired = Trace::Count("nimbal.TextureCache.AcquireEnvironmentMap");
        auto* back = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
        ASSERT_NE(back, nullptr) << c.file;
        const Tex* got = back->TheTexture();
        ASSERT_NE(got, nullptr) << c.file;
        EXPECT_EQ(Trace::Count("nimbal.TextureCache.AcquireEnvironmentMap"), acquired + 1)
            << c.file << ": not acquired as an environment map";
        EXPECT_EQ(got->EnvironmentMapType(), c.environmentMapType) << c.file;
        EXPECT_EQ(got->Kind(), c.kind) << c.file;
        ASSERT_EQ(got->FaceCount(), c.faces) << c.file;
        for (unsigned f = 0; f < c.faces; ++f)
            EXPECT_EQ(got->Level(f, 0), source->Level(f, 0)) << c.file << " face " << f;
    }
}

// An embedded image is acquired from the device's texture cache with the stored values, and its
// temporary file is gone afterwards.
TEST_F(Serialization, ResizeMethodAndLODValueReachTheTextureAcquiredOnReading)
{
    StartFactory();
    // The two cases differ in both values, so a fixed value on the reading side could pass one of
    // them at most. The LOD value of -1 also covers a negative number.
    struct Case {
        int resizeMethod, lodValue;
    } const cases[] = {{2, 3}, {1, -1}};
    for (const Case& c : cases) {
        const std::string label = "resize method " + std::to_string(c.resizeMethod) + ", LOD value " +
                                  std::to_string(c.lodValue);
        const auto texture = Checker(8, 4);
        texture->ResizeMethod(c.resizeMethod);
        texture->LODValue(c.lodValue);
        const std::string path = Save({Textured(texture.get(), L"/nowhere/wood.dds").get()});
        const std::string written = Text(path);
        // Looks at the document as well as at the result. A value lost in writing is thus told
        // apart from one lost in reading.
        EXPECT_NE(written.find("[\"ResizeMethod\", \"int\", " + std::to_string(c.resizeMethod) + "]"), std::string::npos)
            << label << "\n" << written;
        EXPECT_NE(written.find("[\"LODValue\", \"int\", " + std::to_string(c.lodValue) + "]"), std::string::npos)
            << label << "\n" << written;
        auto* back = dynamic_cast<GRxTextureInstance*>(Load(path).at(0));
        ASSERT_NE(back, nullptr) << label;
        Nimbal::Devices::ARenderTexture* got = back->TheTexture();
        ASSERT_NE(got, nullptr) << label;
        EXPECT_EQ(got->ResizeMethod(), c.resizeMethod) << label;
        EXPECT_EQ(got->LODValue(), c.lodValue) << label;
        EXPECT_EQ(got->Pixels(), texture->Pixels()) << label;
        bool cached = false;
        // Compares by address: the very texture returned must be one the device's cache holds, and
        // not as an environment map.
        for (const auto& held : factory->GetVirtualDevice()->TextureCache()->FileTextures())
            cached = cached || (held.texture == got && !held.environment);
        EXPECT_TRUE(cached) << label << ": not a texture of the device's texture cache";
        EXPECT_TRUE(TemporaryImagesLeft().empty()) << label << ": left " << Joined(TemporaryImagesLeft());
    }
}

TEST_F(Serialization, EmbeddedImagesTheHandlerOrTheCacheRefuseGiveTheDefaultTextTexture)
{
    StartFactory();
    // A valid image. In the cases that use it, a failure can only come from the setting that is
    // turned on.
    const std::string dds = Nimbal::Devices::SaveTextureDDS(*Checker(4, 4));
    struct Case {
        const char* name;
        std::string image;
        int envMapType;
        bool noImageHandler, cacheThrows;
    } const cases[] = {
        {"not an image the handler knows", "GIF89a" + std::string(200, '\x01'), 0, false, false},
        {"no image handler", dds, 0, true, false},
        {"the texture cache fails", dds, 0, false, true},
        {"the texture cache fails an environment map", dds, 1, false, true},
    };
    for (const Case& c : cases) {
        // Both settings are assigned in each case, which also turns off what the case before had
        // turned on.
        Nimbal::Testing::Settings().noImageHandler = c.noImageHandler;
        Nimbal::Testing::Settings().textureFileThrows = c.cacheThrows;
        NS::IDataDriver driver(&cache);
        NS::SerializationContext context;
        context.driver = &driver;
        AutoPtr<NS::IContainer> container = new NS::IContainer(1, L"objects", L"SimpleTexture");
        NS::GeneralSerializer::SetProperty(*container, L"Image", std::wstring(L"img"));
        NS::GeneralSerializer::SetTypedProperty(*container, L"EnvMapType", 12, 1, c.envMapType);
        NS::GeneralSerializer::SetProperty(*container, L"TextureSource", 3);
        driver.AddResource(L"img", c.image, L"application/octet-stream");
        GRxSimpleTextureSerializer serializer;
        AutoPtr<ARefCounted> made = serializer.NewResourceInstance(container, context);
        // Compared by address with the default text texture, so neither a new texture nor the
        // other default would pass. The temporary file must be gone even when the texture cache
        // throws.
        EXPECT_EQ(made.get(), GRxSimpleTextureSerializer::DefaultTextTexture()) << c.name;
        EXPECT_TRUE(TemporaryImagesLeft().empty()) << c.name << ": left " << Joined(TemporaryImagesLeft());
    }
}

TEST_F(Serialization, LibraryWrapperKeepsItsAssetGUID)
{
    UTxGUID guid;
    ASSERT_TRUE(guid.SetFromName(L"{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    AutoPtr<GRxDMLibMaterialWrapper> wrapper = new GRxDMLibMaterialWrapper;
    wrapper->AssetGUID(guid);
    // The fixture's cache has the colour-style serializer under this key, so the library wrapper
    // needs one of its own.
    NS::SerializerCache libraryCache;
    libraryCache.Register(ARefCounted::InterfaceID(), new GRxDMLibMaterialWrapperSerializer);
    NS::IDataDriver writer(&libraryCache);
    NS::SerializationContext context;
    context.driver = &writer;
    const int id = writer.WriteObject(wrapper.get(), context);
    ASSERT_NE(id, 0);
    EXPECT_EQ(writer.Container(id)->DataStore(), L"material");
    NS::SerializationContext reading;
    NS::IDataDriver reader(&libraryCache);
    // Goes through the JSON text in memory, without a file. The ids are part of the document, so
    // the id from the writer finds the object in the new driver. This driver is local and hides
    // the fixture's reader.
    ASSERT_TRUE(reader.FromJson(writer.ToJson(), ""));
    reading.driver = &reader;
    auto* back = dynamic_cast<GRxDMLibMaterialWrapper*>(reader.ReadObject(id, reading));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->AssetGUID(), guid);
}

// Gives each serializer an object of a class it does not handle and expects it to fail in both
// directions, and not to go on with a wrong cast.
TEST_F(Serialization, ObjectsOfAnotherClassAreRefused)
{
    AutoPtr<GRxDMColorStyleMaterialWrapper> wrapper = new GRxDMColorStyleMaterialWrapper;
    AutoPtr<GRxDMBillboardContext> context2D = new GRxDMBillboardContext(nullptr, Point(0, 0, 0), false);
    NS::IDataDriver driver(&cache);
    NS::SerializationContext context;
    context.driver = &driver;
    AutoPtr<NS::IContainer> container = new NS::IContainer(1, L"objects", L"x");
    struct Case {
        const char* name;
        // Made with new in the table and taken over by the AutoPtr at the top of the loop, so the
        // loop has to reach each case once.
        NS::Serializer* serializer;
        ARefCounted* object;
        bool readRefuses; // a texture is made whole by NewResourceInstance; its read checks nothing
    } const cases[] = {
        {"wrapper as a context", new GRxDMBillboardContextSerializer, wrapper.get(), true},
        {"context as a wrapper item", new GRxRetainedWrapperRenderItemSerializer, context2D.get(), true},
        {"context as a colour-style wrapper", new GRxDMColorStyleMaterialWrapperSerializer, context2D.get(), true},
        {"wrapper as a texture instance", new GRxTextureInstanceSerializer, wrapper.get(), true},
        {"wrapper as a texture", new GRxSimpleTextureSerializer, wrapper.get(), false},
    };
    for (const Case& c : cases) {
        AutoPtr<NS::Serializer> serializer = c.serializer;
        EXPECT_EQ(serializer->Serialize(c.object, container, context), NS::kSerializerFailed) << c.name;
        // For a read, the object to fill is passed in the context and not as an argument. It is
        // cleared at the end of the case, so that the next one does not start with it.
        context.object = c.object;
        if (c.readRefuses) {
            EXPECT_EQ(serializer->DeSerialize(container, context), NS::kSerializerFailed) << c.name;
        }
        context.object = nullptr;
    }
}
