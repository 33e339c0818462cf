// Saved effect instances: the library's own instances with their effect's part, line options,
// keys and property word; the graphics system's material instances with their conversion to
// the current uber-material setting and their colour-style wrapper; the gates, and what a
// hostile file gets.
#include "Factory/FactoryFixture.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectInstanceCache.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "Serialization/DMEffectSerializer.h"
#include "Serialization/DMMaterialWrapperSerializer.h"
#include "Serialization/DMTextureInstanceSerializer.h"
#include "Serialization/DMTextureSerializer.h"
#include "Serialization/GRxSerializationContext.h"

#include "host/Testing.h"
#include "host/UTxGUID.h"
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"
#include "win/Windows.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace NS = Nimbal::Serialization;
using namespace Nimbal::Devices;
using Calbrix::Graphics::Utility::BitStatus;
using Nimbal::Objects::ARefCounted;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Interning gives one pointer for each text, which is why the tests can compare names with plain
// pointer equality.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Vertex format bits, combined with | to ask the manager for the effect of a format, as in kP | kN
// | kT.
constexpr unsigned kP = Nimbal::Objects::kVFPosition, kN = Nimbal::Objects::kVFNormal,
                   kT = Nimbal::Objects::kVFTexCoord;

// Null in gives null out, so the result of a failed read or of a missing effect can be passed
// straight in and checked once by the caller.
CalbrixAdvancedEffectInstance* Own(ARefCounted* object)
{
    return object ? static_cast<CalbrixAdvancedEffectInstance*>(
                        object->GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()))
                  : nullptr;
}

// The same null-tolerant conversion as Own, for any class that has a static InterfaceID.
template <class T>
T* As(ARefCounted* object)
{
    return object ? static_cast<T*>(object->GetInterface(T::InterfaceID())) : nullptr;
}

// cJSON_Delete frees the whole tree, so only a root belongs in a pointer with this deleter. Items
// found inside the tree are borrowed from it.
struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

// Rewrites the keys of every container of a class in a saved document.
std::string EditKeys(const std::string& json, const wchar_t* className, const std::function<void(cJSON* keys)>& edit)
{
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(json.c_str()));
    const std::string wanted = Win::ToUtf8(className);
    // Every container of the class is edited, not just the first, and the edit works in place on
    // the tree. If no container matches, the document is only printed again.
    for (cJSON* c = cJSON_GetObjectItem(root.get(), "containers")->child; c; c = c->next)
        if (wanted == cJSON_GetObjectItem(c, "class")->valuestring)
            edit(cJSON_GetObjectItem(c, "keys"));
    char* text = cJSON_Print(root.get());
    std::string out = text;
    // cJSON_Print returns a buffer the caller owns; it is released once its text is copied into
    // the string.
    cJSON_free(text);
    return out;
}

// The entry of a key in a container's keys, or null.
cJSON* Entry(cJSON* keys, const char* key)
{
    // A key is stored as an array of name, kind and value, for example lineWidth, int, 4. Index 0
    // is the name compared here; SetKey replaces indexes 1 and 2.
    for (cJSON* e = keys->child; e; e = e->next)
        if (std::string(cJSON_GetArrayItem(e, 0)->valuestring) == key)
            return e;
    return nullptr;
}

// Removes the first entry of that name and does nothing if there is none.
void RemoveKey(cJSON* keys, const char* key)
{
    for (int i = 0; i < cJSON_GetArraySize(keys); ++i)
        if (std::string(cJSON_GetArrayItem(cJSON_GetArrayItem(keys, i), 0)->valuestring) == key) {
            // Deleting shifts the later entries down by one, so the loop must not go on with the
            // old index; it returns at once.
            cJSON_DeleteItemFromArray(keys, i);
            return;
        }
}

// Replaces a key's kind and value.
void SetKey(cJSON* keys, const char* key, const char* kind, cJSON* value)
{
    cJSON* e = Entry(keys, key);
    // On a missing key the ASSERT records a failure and leaves this function only; the calling
    // test goes on with the document unedited.
    ASSERT_NE(e, nullptr) << key;
    cJSON_ReplaceItemInArray(e, 1, cJSON_CreateString(kind));
    // The array takes ownership of the new item and frees the one it replaces, so a caller must
    // not delete or reuse the value it passed.
    cJSON_ReplaceItemInArray(e, 2, value);
}

// A test calls StartWith first, then Write, then Read or one of its wrappers. Write leaves the
// binary resources in the fixture and Read picks them up from there, so only the JSON text passes
// through the test's hands, where it can be edited in between.
class EffectSerializers : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        // Revision 40 lies above both gates tested here, 16 for the property word and 31 for the
        // wrapper link, so a test that sets no context of its own reads everything.
        GRxSerializationUtil::SetSerializationContext(new GRxSerializationContext(40));
    }
    void TearDown() override
    {
        // The reader was built on a pointer to the registry's cache, so it goes first. The draw
        // context was made from the factory's device and is let go before the base class tears
        // down.
        reader.reset();
        registry.reset();
        m_drawContext = nullptr;
        GRxSimpleTextureSerializer::ResetDefaultTexture();
        // The context is static and would otherwise still be in force for the next test.
        GRxSerializationUtil::SetSerializationContext(nullptr);
        FactoryTest::TearDown();
    }

    // A factory of the face family, with the host's registrations and the texture serializers.
    GRxDMFactory* StartWith(int faceType)
    {
        // The setting has to be in place before Start and before AddSerializer below, since it
        // also decides which serializers are registered.
        Host::Testing::Settings().faceEffectType = faceType;
        GRxDMFactory* factory = Start();
        // A null return leaves the check to the test, because ASSERT cannot be used in a function
        // that returns a value.
        if (!factory)
            return nullptr;
        m_drawContext = new ADrawContext(factory->GetVirtualDevice());
        registry = std::make_unique<NS::SerializerFactory>();
        GRxDMEffectFactory::AddSerializer(registry.get());
        registry->RegisterSerializer(GRxTextureInstance::InterfaceID(), new GRxTextureInstanceSerializer);
        registry->RegisterSerializer(N(L"SimpleTexture"), new GRxSimpleTextureSerializer);
        return factory;
    }
    GRxDMEffectManager* Manager(GRxDMFactory* factory) const { return factory->GetEffectManager(); }

    // The document of the objects, written as roots.
    std::string Write(std::initializer_list<ARefCounted*> objects, NS::ESerializerState* state = nullptr)
    {
        // Each call has a new driver, so one document holds only what its own call wrote.
        NS::IDataDriver writer(&registry->Cache());
        writer.DrawContext(m_drawContext.get());
        NS::SerializationContext context;
        context.driver = &writer;
        for (ARefCounted* object : objects) {
            const int id = writer.WriteObject(object, context, state);
            // Id 0 means the object was refused. It gets no root, and the document then simply has
            // fewer roots than objects passed.
            if (id != 0)
                writer.AddRoot(id);
        }
        // Only the resources of the latest Write are kept. A test that writes twice has to read
        // the first document before it writes the second.
        resources = writer.ResourceBytes();
        return writer.ToJson();
    }
    // The roots of a document (with the resources last written), read in a driver the fixture keeps.
    std::vector<ARefCounted*> Read(const std::string& json, std::vector<NS::ESerializerState>* states = nullptr)
    {
        // The returned pointers are raw, so treat them as good only until the next Read replaces
        // this driver.
        reader = std::make_unique<NS::IDataDriver>(&registry->Cache());
        reader->DrawContext(m_drawContext.get());
        std::string error;
        EXPECT_TRUE(reader->FromJson(json, resources, &error)) << error;
        NS::SerializationContext context;
        context.driver = reader.get();
        std::vector<ARefCounted*> out;
        for (int id : reader->Roots()) {
            // The state starts anew for each root, and a failed root still adds its null to the
            // result, so read[i] and states[i] belong to the same root.
            NS::ESerializerState state = NS::kSerializerDone;
            out.push_back(reader->ReadObject(id, context, &state));
            if (states)
                states->push_back(state);
        }
        return out;
    }
    // The one root of the document fails with 4 and is not kept: a second read fails again.
    void ExpectReadFails(const std::string& json, const char* name)
    {
        std::vector<NS::ESerializerState> states;
        const auto read = Read(json, &states);
        // The size is asserted first because the lines below index the first element of both
        // vectors.
        ASSERT_EQ(read.size(), 1u) << name;
        EXPECT_EQ(read[0], nullptr) << name;
        EXPECT_EQ(states[0], NS::kSerializerFailed) << name;
        NS::SerializationContext again;
        // The second read goes to the same driver on purpose: had it kept the half-read instance
        // under this id, it would hand it out now.
        again.driver = reader.get();
        EXPECT_EQ(reader->ReadObject(reader->Roots().at(0), again), nullptr) << name << ": the failed instance stays out";
    }
    ARefCounted* ReadOne(const std::string& json)
    {
        const auto read = Read(json);
        // Only the first root is returned; a document without roots gives null, just like a failed
        // read.
        return read.empty() ? nullptr : read.front();
    }

    // A textured instance of the library's face effect with values of its own.
    AutoPtr<CalbrixAdvancedEffectInstance> FaceInstance(GRxDMFactory* factory)
    {
        // The format has position, normal and texture coordinates, and no option bits are set.
        IRenderEffect* effect = Manager(factory)->GetEffect(kP | kN | kT, BitStatus());
        AutoPtr<CalbrixAdvancedEffectInstance> instance = Own(effect ? effect->NewInstance() : nullptr);
        if (!instance)
            return nullptr;
        // Every component has a different value within its colour, so exchanged components would
        // show up in the comparison.
        instance->DiffuseColor({0.25f, 0.5f, 0.75f});
        instance->SpecularColor({0.1f, 0.2f, 0.3f});
        instance->Glossiness(12.0f);
        instance->Opacity(0.5f);
        instance->LightingEnable(true);
        AutoPtr<GRxTextureInstance> texture = new GRxTextureInstance;
        // Four different pixels make a flipped or reordered raster visible to ExpectSameValues.
        texture->TheTexture(new ARenderTexture(2, 2, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu}, false));
        instance->DiffuseTexture(texture.get());
        instance->EffectKey(EffectUtility::InstanceKey(EffectUtility::ToStatus(true, false, false, false, false)));
        instance->IsTransparent(true);
        return instance;
    }

    std::unique_ptr<NS::SerializerFactory> registry;
    // Declared after the registry and therefore destroyed before it, matching the order in
    // TearDown.
    std::unique_ptr<NS::IDataDriver> reader;
    std::string resources;
    AutoPtr<ADrawContext> m_drawContext;
};

// Parameter values compared one by one: textures by their raster's pixels, samplers by value.
void ExpectSameValues(const EffectInstance& a, const EffectInstance& b)
{
    // The values are matched by index, so the counts have to agree before the loop. A failed
    // ASSERT here ends this function only, not the test that called it.
    ASSERT_EQ(a.ParameterCount(), b.ParameterCount());
    for (int i = 0; i < a.ParameterCount(); ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        // With the kinds known to be equal, the one switch on a's kind chooses the right getter
        // for both instances.
        ASSERT_EQ(a.Kind(i), b.Kind(i));
        switch (a.Kind(i)) {
        case ParamKind::Texture: {
            const TextureInstance* ta = a.GetTexture(i);
            const TextureInstance* tb = b.GetTexture(i);
            // Both textures must be present or both absent; only then can tb be used wherever ta
            // is not null.
            ASSERT_EQ(ta == nullptr, tb == nullptr);
            // A texture instance may have no raster of its own. Then there are no pixels to
            // compare.
            if (ta && ta->TheTexture()) {
                ASSERT_NE(tb->TheTexture(), nullptr);
                EXPECT_EQ(ta->TheTexture()->Pixels(), tb->TheTexture()->Pixels());
            }
            break;
        }
        case ParamKind::Sampler: {
            const ASamplerState* sa = a.GetSampler(i);
            const ASamplerState* sb = b.GetSampler(i);
            ASSERT_EQ(sa == nullptr, sb == nullptr);
            if (sa) {
                EXPECT_TRUE(sa->Equals(*sb));
            }
            break;
        }
        case ParamKind::Int: {
            std::int32_t x = 0, y = 0;
            a.GetInt(i, x);
            b.GetInt(i, y);
            EXPECT_EQ(x, y);
            break;
        }
        case ParamKind::Bool: {
            bool x = false, y = false;
            a.GetBool(i, x);
            b.GetBool(i, y);
            EXPECT_EQ(x, y);
            break;
        }
        default: {
            // Sixteen floats are as many as a 4x4 matrix needs. ParamWidth says how many of them
            // the kind uses, and only those are read and compared.
            float x[16] = {}, y[16] = {};
            const int width = ParamWidth(a.Kind(i));
            a.GetFloats(i, x, width);
            b.GetFloats(i, y, width);
            // The comparison is exact, with no tolerance: a float has to survive being written as
            // text and parsed again.
            for (int k = 0; k < width; ++k)
                EXPECT_EQ(x[k], y[k]) << "component " << k;
        }
        }
    }
}

} // namespace

TEST_F(EffectSerializers, LibraryInstanceRoundTripKeepsEffectValuesKeyAndProperties)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    AutoPtr<CalbrixAdvancedEffectInstance> instance = FaceInstance(factory);
    ASSERT_NE(instance.get(), nullptr);
    // Set before writing so that the check for false at the end has something to detect.
    instance->IsCached(true);
    const std::string json = Write({instance.get()});
    EXPECT_NE(json.find("\"EVF\""), std::string::npos);
    EXPECT_EQ(json.find("\"lineWidth\""), std::string::npos) << "line keys only for wide lines";
    // This looks at the source instance, not at the one read back: writing itself gives the
    // nameless texture its name.
    EXPECT_EQ(instance->DiffuseTexture()->FileName(), N(L"Texture")) << "a texture without a name gets one";

    auto* back = Own(ReadOne(json));
    ASSERT_NE(back, nullptr);
    // The reader must build a new instance, while the effect below must be the very one the
    // manager already has.
    EXPECT_NE(back, instance.get());
    EXPECT_EQ(back->Effect(), instance->Effect()) << "the manager's effect for the format";
    EXPECT_EQ(back->Key(), instance->Key());
    // The stored key becomes both the current key and the base key of the instance.
    EXPECT_EQ(back->BaseKey(), instance->Key());
    EXPECT_EQ(back->EffectOption(), instance->EffectOption());
    // The shared bit is masked out of the expected word because it does not come back from a
    // document.
    EXPECT_EQ(back->PropertyWord(), instance->PropertyWord() & ~CalbrixEffectInstance::kShared);
    EXPECT_FALSE(back->IsCached()) << "the cached flag is never restored";
    ExpectSameValues(*instance, *back);
    ASSERT_NE(back->DiffuseTexture(), nullptr);
    EXPECT_EQ(back->DiffuseTexture()->FileName(), N(L"Texture"));
}

TEST_F(EffectSerializers, LibraryInstancesOfEveryKindOfEffectComeBackFromTheirManager)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    GRxDMEffectManager* manager = Manager(factory);
    // The effects are the manager's own pointers, so comparing back->Effect() with them shows that
    // reading looked the effect up and did not build another.
    struct Case {
        const char* name;
        IRenderEffect* effect;
    } const cases[] = {
        {"position only", manager->GetEffect(kP, BitStatus())},
        {"marker", manager->GetMarkerEffect()},
        {"text", manager->GetTextEffect()},
        {"wide line", manager->GetLineEffect(3, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.effect, nullptr);
        AutoPtr<CalbrixAdvancedEffectInstance> instance = Own(c.effect->NewInstance());
        ASSERT_NE(instance.get(), nullptr);
        // A wide line's width, pattern and colour are written from the instance's key, so this
        // case needs a key that agrees with the arguments given to GetLineEffect above. The other
        // cases keep the key they were created with.
        if (c.effect == cases[3].effect)
            instance->EffectKey(EffectUtility::InstanceKey(3, true, true));
        auto* back = Own(ReadOne(Write({instance.get()})));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->Effect(), c.effect);
        EXPECT_EQ(back->EffectOption(), instance->EffectOption());
        ExpectSameValues(*instance, *back);
    }
}

TEST_F(EffectSerializers, WideLineWidthCodeAndStoredWidthsAreClampedToFour)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    IRenderEffect* effect = Manager(factory)->GetLineEffect(4, false, true);
    ASSERT_NE(effect, nullptr);
    AutoPtr<CalbrixAdvancedEffectInstance> instance = Own(effect->NewInstance());
    instance->EffectKey(0x30 | 0x40); // width code 3, coloured
    const std::string json = Write({instance.get()});
    {
        std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(json.c_str()));
        // The instance is the only root and the first container of the document, so its keys can
        // be taken without searching by class.
        cJSON* keys = cJSON_GetObjectItem(cJSON_GetObjectItem(root.get(), "containers")->child, "keys");
        EXPECT_EQ(cJSON_GetArrayItem(Entry(keys, "lineWidth"), 2)->valueint, 4) << "width code 3 is 4 pixels";
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetArrayItem(Entry(keys, "hasColor"), 2)));
        EXPECT_TRUE(cJSON_IsFalse(cJSON_GetArrayItem(Entry(keys, "hasPattern"), 2)));
    }
    // The stored width picks the line effect; the stored key stays the instance's key.
    struct Case {
        int storedWidth;
        int effectWidth;
    } const cases[] = {{4, 4}, {7, 4}, {1000, 4}, {2, 2}};
    for (const Case& c : cases) {
        const std::string edited = EditKeys(json, L"CalbrixAdvancedEffectInstance", [&](cJSON* keys) {
            // Only the width is changed and the key keeps its width code 3, so the document now
            // holds two widths that can disagree.
            SetKey(keys, "lineWidth", "int", cJSON_CreateNumber(c.storedWidth));
        });
        auto* back = Own(ReadOne(edited));
        ASSERT_NE(back, nullptr) << "stored width " << c.storedWidth;
        EXPECT_EQ(back->Effect(), Manager(factory)->GetLineEffect(c.effectWidth, false, true))
            << "stored width " << c.storedWidth;
        // The option follows the key, so it stays the same even for stored width 2, where the
        // effect is a narrower one.
        EXPECT_EQ(back->EffectOption(), instance->EffectOption()) << "stored width " << c.storedWidth;
    }
}

TEST_F(EffectSerializers, PropertyWordIsReadFromRevisionSixteen)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    AutoPtr<CalbrixAdvancedEffectInstance> instance = FaceInstance(factory);
    // A set flag makes the stored word differ from 0, the value expected when the word is not
    // read. Without it the two outcomes could look alike.
    instance->SetProperty(CalbrixEffectInstance::kCutout, true);
    const std::string json = Write({instance.get()});
    const std::uint32_t stored = instance->PropertyWord() & ~CalbrixEffectInstance::kShared;
    // The revisions 15 and 16 stand on either side of the gate. Having no context counts as too
    // old, so the word is not read then either.
    struct Case {
        int savedRev; // 0: no context
        bool read;
    } const cases[] = {{0, false}, {15, false}, {16, true}, {40, true}};
    for (const Case& c : cases) {
        // The document is the same in every case. Only the revision it is said to come from
        // changes, and it is looked up during the read.
        GRxSerializationUtil::SetSerializationContext(c.savedRev ? new GRxSerializationContext(c.savedRev) : nullptr);
        auto* back = Own(ReadOne(json));
        ASSERT_NE(back, nullptr) << "revision " << c.savedRev;
        EXPECT_EQ(back->PropertyWord(), c.read ? stored : 0u) << "revision " << c.savedRev;
        // The key has no revision gate, so it must come back even where the property word is left
        // at 0.
        EXPECT_EQ(back->Key(), instance->Key()) << "ungated";
    }
}

TEST_F(EffectSerializers, HostileLibraryInstancesFailAndNothingStays)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    AutoPtr<CalbrixAdvancedEffectInstance> instance = FaceInstance(factory);
    const std::string json = Write({instance.get()});
    const wchar_t* const own = L"CalbrixAdvancedEffectInstance";
    // Each case spoils one entry of an otherwise complete document. For the links, 99 is the id of
    // no container and 1 is the instance's own id. The missing property word counts as a failure
    // because the fixture's revision 40 is past the gate at 16.
    struct Case {
        const char* name;
        std::function<void(cJSON*)> edit;
    } const cases[] = {
        {"missing key", [](cJSON* keys) { RemoveKey(keys, "key"); }},
        {"key of the wrong type", [](cJSON* keys) { SetKey(keys, "key", "text", cJSON_CreateString("7")); }},
        {"missing vertex format", [](cJSON* keys) { RemoveKey(keys, "EVF"); }},
        {"vertex format of the wrong type", [](cJSON* keys) { SetKey(keys, "EVF", "int", cJSON_CreateNumber(3)); }},
        {"missing property word", [](cJSON* keys) { RemoveKey(keys, "EIProperties"); }},
        {"missing parameter value", [](cJSON* keys) { RemoveKey(keys, "Values/DiffuseColor"); }},
        {"parameter value of the wrong width",
         [](cJSON* keys) {
             // Two numbers where the diffuse colour has three components.
             cJSON* two = cJSON_CreateArray();
             cJSON_AddItemToArray(two, cJSON_CreateNumber(1));
             cJSON_AddItemToArray(two, cJSON_CreateNumber(2));
             SetKey(keys, "Values/DiffuseColor", "floats", two);
         }},
        {"texture link to nothing",
         [](cJSON* keys) { SetKey(keys, "Values/DiffuseTexture", "link", cJSON_CreateNumber(99)); }},
        {"texture link to the instance itself",
         [](cJSON* keys) { SetKey(keys, "Values/DiffuseTexture", "link", cJSON_CreateNumber(1)); }},
        {"sampler out of range",
         [](cJSON* keys) {
             // A sampler is stored as eight floats. The count is right here, so it is the first
             // value, 1e9, that has to be refused.
             const float bad[8] = {1e9f, 1, 1, 0, 0, 0, 0, 0};
             SetKey(keys, "Values/DiffuseSampler", "floats", cJSON_CreateFloatArray(bad, 8));
         }},
        {"wide line without its line keys",
         [](cJSON* keys) { SetKey(keys, "EVF", "text", cJSON_CreateString("WIDELINE")); }},
    };
    for (const Case& c : cases) {
        const std::string edited = EditKeys(json, own, c.edit);
        // An edit that left the text unchanged would make the case test nothing.
        ASSERT_NE(edited, json) << c.name;
        ExpectReadFails(edited, c.name);
    }
}

TEST_F(EffectSerializers, LibraryInstancesNeedAFactoryToBeRead)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    AutoPtr<CalbrixAdvancedEffectInstance> instance = FaceInstance(factory);
    const std::string json = Write({instance.get()});
    // The factory is a static pointer of the serializer, so clearing it affects every registry in
    // the process until it is set again below.
    CalbrixAdvancedEffectInstanceSerializer::SetFactory(nullptr);
    EXPECT_EQ(ReadOne(json), nullptr);
    // Beyond the null result, the driver must not count anything as read.
    EXPECT_EQ(reader->ReadObjectCount(), 0u);
    CalbrixAdvancedEffectInstanceSerializer::SetFactory(factory);
    // The same text reads well once the factory is back, which shows that the failure came from
    // the missing factory and not from the document.
    EXPECT_NE(ReadOne(json), nullptr);
}

TEST_F(EffectSerializers, InstanceWhoseEffectHasNoSerializerIsNotWritten)
{
    GRxDMFactory* factory = StartWith(0);
    ASSERT_NE(factory, nullptr);
    AutoPtr<CalbrixAdvancedEffectInstance> instance = FaceInstance(factory);
    // This cache knows the instance's class but not its effect's, so the failure arises one level
    // down, while the effect is being written for the instance.
    NS::SerializerCache bare;
    bare.Register(CalbrixAdvancedEffectInstance::InterfaceID(), new CalbrixAdvancedEffectInstanceSerializer);
    NS::IDataDriver writer(&bare);
    NS::SerializationContext context;
    context.driver = &writer;
    NS::ESerializerState state = NS::kSerializerDone;
    EXPECT_EQ(writer.WriteObject(instance.get(), context, &state), 0);
    EXPECT_EQ(state, NS::kSerializerFailed);
    // The container begun for the instance must be gone as well; otherwise the document would hold
    // a record without its effect.
    EXPECT_EQ(writer.ContainerCount(), 0u);
}

// --- Material instances

TEST_F(EffectSerializers, MaterialInstancesComeBackInTheFormOfTheUberSetting)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    AdvancedMaterial material;
    material.DiffuseColor(MaterialSource::Literal(vec3<float>{0.2f, 0.4f, 0.6f}));
    material.EmissiveColor({0.1f, 0.0f, 0.0f});
    material.SpecularGlossiness(0.7f);
    // All four pairs of saved and read form: two that convert, one in each direction, and two that
    // must leave the class as it was.
    struct Case {
        bool savedUber, readUber;
        const UString* readClass;
    } const cases[] = {
        {false, true, UberAdvancedMaterialEffectInstance::InterfaceID()},
        {true, false, AdvancedMaterialEffectInstance::InterfaceID()},
        {true, true, UberAdvancedMaterialEffectInstance::InterfaceID()},
        {false, false, AdvancedMaterialEffectInstance::InterfaceID()},
    };
    // The setting is global, so its value is kept here and put back after each read.
    const bool uber = Sys::EnableUberCorvaneMaterial();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("saved uber ") + (c.savedUber ? "on" : "off") + ", read " + (c.readUber ? "on" : "off"));
        // The saved form is chosen by the argument, not by the global setting, so the two sides
        // can differ without touching the setting while writing.
        AutoPtr<EffectInstance> saved = material.ToEffectInstance(factory->GetVirtualDevice(), c.savedUber);
        // The same instance is passed twice to give the document two roots, so the second read has
        // to find what the first one produced, even when that was converted.
        const std::string json = Write({saved.get(), saved.get()});
        Sys::EnableUberCorvaneMaterial(c.readUber);
        const auto read = Read(json);
        // Put back before the first ASSERT, because a failing ASSERT returns from the test and
        // would leave the setting changed for later tests.
        Sys::EnableUberCorvaneMaterial(uber);
        ASSERT_EQ(read.size(), 2u);
        ASSERT_NE(read[0], nullptr);
        EXPECT_EQ(read[0]->ClassName(), c.readClass);
        EXPECT_EQ(read[1], read[0]) << "a second link resolves to the same replacement";
        auto* back = As<EffectInstance>(read[0]);
        float diffuse[3] = {}, glossiness = 0;
        // The values are fetched by name, since the two classes need not have the same parameter
        // at the same index.
        back->GetFloats(N(L"DiffuseColor"), diffuse, 3);
        back->GetFloats(N(L"SpecularGlossiness"), &glossiness, 1);
        EXPECT_EQ(diffuse[1], 0.4f);
        EXPECT_EQ(glossiness, 0.7f);
        // The comparison by index applies only when no conversion took place and both instances
        // have the same class.
        if (c.savedUber == c.readUber)
            ExpectSameValues(*saved, *back);
    }
}

TEST_F(EffectSerializers, ConvertedInstancesAreRecordedAsReplacements)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    AdvancedMaterial material;
    AutoPtr<EffectInstance> saved = material.ToEffectInstance(factory->GetVirtualDevice(), false);
    const std::string json = Write({saved.get()});
    const bool uber = Sys::EnableUberCorvaneMaterial();
    // The instance was saved in the plain form, so turning the setting on makes this read a
    // conversion, which is what adds a replacement.
    Sys::EnableUberCorvaneMaterial(true);
    auto* serializer = dynamic_cast<GRxNimbalEffectInstanceSerializer*>(
        registry->Cache().Find(AdvancedMaterialEffectInstance::InterfaceID()));
    ASSERT_NE(serializer, nullptr);
    // Looking up a different id must give the same object. The replacements are kept in the
    // serializer, so sharing it gives all four classes one record of them.
    EXPECT_EQ(serializer, registry->Cache().Find(UberEffectInstance::InterfaceID())) << "one serializer for four ids";
    ARefCounted* back = ReadOne(json);
    Sys::EnableUberCorvaneMaterial(uber);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(serializer->ReplacementCount(), 1u);
    GRxNimbalEffectInstanceSerializer moved(std::move(*serializer));
    EXPECT_EQ(moved.ReplacementCount(), 1u);
    // The moved-from serializer is still the one in the registry. It is inspected on purpose: the
    // move must leave it empty, not with a second copy of the record.
    EXPECT_EQ(serializer->ReplacementCount(), 0u);
    GRxNimbalEffectInstanceSerializer copied(moved);
    EXPECT_EQ(copied.ReplacementCount(), 0u) << "replacements are moved, not copied";
}

TEST_F(EffectSerializers, ColourStyleWrapperLinkIsReadFromRevisionThirtyOne)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    AutoPtr<GRxDMColorStyleMaterialWrapper> wrapper = new GRxDMColorStyleMaterialWrapper;
    wrapper->Update(0, false, true, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}, {0.7f, 0.8f, 0.9f, 1},
                    {0.2f, 0.2f, 0.2f, 1}, 0.25f, 12.0f, nullptr, nullptr, 0.0);
    ASSERT_EQ(wrapper->ToEffectType(), GRxDMMaterialWrapper::kColorStyle);
    AdvancedMaterial material;
    AutoPtr<EffectInstance> saved = material.ToEffectInstance(factory->GetVirtualDevice(), Sys::EnableUberCorvaneMaterial());
    // The wrapper hangs on the instance as attached data under CBX_MATERIAL; that is where writing
    // finds it and where reading puts the new one.
    saved->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, wrapper.get());
    const std::string json = Write({saved.get()});
    // The document already has the wrapper's contents, so the source instance lets go of it before
    // anything is read.
    saved->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, nullptr);
    struct Case {
        // The revisions 30 and 31 stand on either side of the gate; having no context is treated
        // as before it.
        int savedRev; // 0: no context
        bool linked;
    } const cases[] = {{0, false}, {30, false}, {31, true}, {40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("revision " + std::to_string(c.savedRev));
        GRxSerializationUtil::SetSerializationContext(c.savedRev ? new GRxSerializationContext(c.savedRev) : nullptr);
        auto* back = As<EffectInstance>(ReadOne(json));
        ASSERT_NE(back, nullptr);
        auto* attached = static_cast<GRxDMMaterialWrapper*>(back->VoidData(GRxDMEffectFactory::CBX_MATERIAL));
        // Presence is checked in both directions: below the gate the instance must still be read,
        // only without a wrapper.
        ASSERT_EQ(attached != nullptr, c.linked);
        if (!attached)
            continue;
        EXPECT_TRUE(attached->IsFromCachedGraphics());
        // The link runs both ways, from the instance to the wrapper and from the wrapper back to
        // the instance that was just read.
        EXPECT_EQ(attached->TextureOffEffectInstance(), back) << "the wrapper took the instance";
        // The wrapper read back is compared with the original by content, since reading makes a
        // new object.
        EXPECT_TRUE(attached->IsEqual(wrapper.get()));
        EXPECT_TRUE(attached->AddedToCache()) << "the pair went into the manager's cache";
    }
}

TEST_F(EffectSerializers, OnlyColourStyleWrappersAreLinked)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    AutoPtr<GRxDMLibMaterialWrapper> library = new GRxDMLibMaterialWrapper;
    AdvancedMaterial material;
    AutoPtr<EffectInstance> saved = material.ToEffectInstance(factory->GetVirtualDevice(), Sys::EnableUberCorvaneMaterial());
    saved->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, library.get());
    const std::string json = Write({saved.get()});
    saved->AttachVoidData(GRxDMEffectFactory::CBX_MATERIAL, nullptr);
    auto* back = As<EffectInstance>(ReadOne(json));
    // Leaving the wrapper out is not an error: the instance itself is still written and read.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->VoidData(GRxDMEffectFactory::CBX_MATERIAL), nullptr);
    // A single container, that of the instance, proves that the wrapper was skipped when writing
    // and not merely ignored when reading.
    EXPECT_EQ(reader->ContainerCount(), 1u) << "no container for the library wrapper";
}

TEST_F(EffectSerializers, HostileMaterialInstancesFailAndNothingStays)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    AdvancedMaterial material;
    // The bump map gives the document a texture instance, whose container one of the cases below
    // needs as a link target.
    AutoPtr<GRxTextureInstance> texture = new GRxTextureInstance;
    texture->TheTexture(new ARenderTexture(1, 1, {0xFF808080u}, false));
    material.BumpMap(texture.get());
    AutoPtr<EffectInstance> saved = material.ToEffectInstance(factory->GetVirtualDevice(), Sys::EnableUberCorvaneMaterial());
    const std::string json = Write({saved.get()});
    // The class depends on the uber setting in force, so the name is taken from the saved instance
    // and not written out.
    const wchar_t* const cls = saved->ClassName()->Text().c_str();
    // No wrapper is attached to this instance, yet the CalbrixMaterial key is still written and
    // has to be there: at revision 40 its absence fails the read.
    struct Case {
        const char* name;
        std::function<void(cJSON*)> edit;
    } const cases[] = {
        {"missing name", [](cJSON* keys) { RemoveKey(keys, "Name"); }},
        {"missing material link", [](cJSON* keys) { RemoveKey(keys, "CalbrixMaterial"); }},
        {"material link to nothing", [](cJSON* keys) { SetKey(keys, "CalbrixMaterial", "link", cJSON_CreateNumber(77)); }},
        {"material link to a texture instance",
         [](cJSON* keys) {
             // Takes the id that the bump map links to. The link then leads to a container that
             // exists and can be read, but whose object is no material wrapper.
             const int texture = static_cast<int>(cJSON_GetArrayItem(Entry(keys, "Values/BumpMap"), 2)->valuedouble);
             SetKey(keys, "CalbrixMaterial", "link", cJSON_CreateNumber(texture));
         }},
        {"value of the wrong type", [](cJSON* keys) { SetKey(keys, "Values/BumpAmount", "bool", cJSON_CreateTrue()); }},
    };
    for (const Case& c : cases) {
        const std::string edited = EditKeys(json, cls, c.edit);
        ASSERT_NE(edited, json) << c.name;
        ExpectReadFails(edited, c.name);
    }
    // An unknown effect name falls back to the basic material, whose values the document lacks.
    const std::string renamed = EditKeys(json, cls, [](cJSON* keys) { SetKey(keys, "Name", "text", cJSON_CreateString("NoSuchEffect")); });
    EXPECT_EQ(ReadOne(renamed), nullptr);
    // Without a device nothing can be made.
    m_drawContext = nullptr;
    // Read hands m_drawContext to each new driver, so clearing the member is enough to make this
    // one read without a device.
    EXPECT_EQ(ReadOne(json), nullptr);
}

TEST_F(EffectSerializers, AddSerializerRegistersTheMaterialSerializersOnlyForMaterialFaces)
{
    // No graphics factory is started here: the setting alone decides what is registered.
    for (const int faceType : {0, 1, 2, 3}) {
        SCOPED_TRACE("face effect type " + std::to_string(faceType));
        Host::Testing::Settings().faceEffectType = faceType;
        // A new registry for each type, so that the count starts from nothing every time.
        NS::SerializerFactory factory;
        GRxDMEffectFactory::AddSerializer(&factory);
        const bool material = faceType == 2 || faceType == 3;
        NS::SerializerCache& cache = factory.Cache();
        // Three serializers, those checked next, are there for every type. Types 2 and 3 add five
        // entries, four of which are the class ids that share one material instance serializer: 3
        // + 5 = 8.
        EXPECT_EQ(cache.Count(), material ? 8u : 3u);
        EXPECT_NE(dynamic_cast<CBXSpecializationEffectSerializer*>(cache.Find(CBXSpecializationEffect::InterfaceID())),
                  nullptr);
        EXPECT_NE(dynamic_cast<CalbrixAdvancedEffectSerializer*>(cache.Find(CalbrixAdvancedEffect::InterfaceID())),
                  nullptr);
        EXPECT_NE(dynamic_cast<CalbrixAdvancedEffectInstanceSerializer*>(
                      cache.Find(CalbrixAdvancedEffectInstance::InterfaceID())),
                  nullptr);
        // Looked up once and then compared with the other three ids, so a serializer registered
        // separately for one of them would be noticed.
        Nimbal::Serialization::Serializer* shared = cache.Find(UberEffectInstance::InterfaceID());
        EXPECT_EQ(dynamic_cast<GRxNimbalEffectInstanceSerializer*>(shared) != nullptr, material);
        for (const UString* id : {UberAdvancedMaterialEffectInstance::InterfaceID(),
                                  AFragmentEffectInstance::InterfaceID(), AdvancedMaterialEffectInstance::InterfaceID()})
            EXPECT_EQ(cache.Find(id), shared) << id->Utf8();
    }
}

TEST_F(EffectSerializers, FactoryStartAndShutDownHandTheFactoryToTheInstanceSerializers)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    // Nothing in this test hands the factory over; starting it must have set the static pointers
    // of both serializers.
    EXPECT_EQ(CalbrixAdvancedEffectInstanceSerializer::Factory(), factory);
    EXPECT_EQ(GRxNimbalEffectInstanceSerializer::Factory(), factory);
    Delete(factory);
    // After the deletion both pointers must be null, or a later read would go through a factory
    // that no longer exists.
    EXPECT_EQ(CalbrixAdvancedEffectInstanceSerializer::Factory(), nullptr);
    EXPECT_EQ(GRxNimbalEffectInstanceSerializer::Factory(), nullptr);
}

// --- Material wrappers and objects of another class, read straight from a container

TEST_F(EffectSerializers, ColourStyleWrapperKeepsWhatItReadBeforeAFailingKey)
{
    // The record is built by hand, so the serializer is tested without a document or a registry
    // around it.
    AutoPtr<NS::IContainer> container = new NS::IContainer(1, L"material", L"ARefCounted");
    NS::GeneralSerializer::SetProperty(*container, L"ExposureBase", 7);
    NS::GeneralSerializer::SetProperty(*container, L"ColorMaterial", true);
    const float three[3] = {1, 2, 3};
    // Three floats where the wrapper expects 18, so reading stops at this key, after the exposure
    // has been taken.
    NS::GeneralSerializer::SetProperty(*container, L"Colors", three, 3);
    AutoPtr<GRxDMColorStyleMaterialWrapper> wrapper = new GRxDMColorStyleMaterialWrapper;
    // A driver without a serializer cache is enough, as the keys set here hold plain values and no
    // links.
    NS::IDataDriver driver(nullptr);
    NS::SerializationContext context;
    context.driver = &driver;
    context.object = wrapper.get();
    GRxDMColorStyleMaterialWrapperSerializer serializer;
    EXPECT_EQ(serializer.DeSerialize(container, context), NS::kSerializerFailed) << "18 colours or nothing";
    // Values read before the failing key are not rolled back.
    EXPECT_EQ(wrapper->ExposureBase(), 7);
    // The mark for cached graphics must not be set by a read that failed part way.
    EXPECT_FALSE(wrapper->IsFromCachedGraphics());
}

TEST_F(EffectSerializers, LibraryWrapperTakesOnlyTextThatIsAGUID)
{
    // A known GUID is put in the wrapper first, so that text which is refused can be told from
    // text which is taken: a refused one leaves this value in place.
    UTxGUID kept;
    ASSERT_TRUE(kept.SetFromName(L"{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    // The last case is two well-formed GUIDs in a row. It must be refused whole, so a valid
    // beginning is not enough.
    struct Case {
        const wchar_t* text;
        bool taken;
    } const cases[] = {
        {L"{FEDCBA98-7654-3210-FEDC-BA9876543210}", true},
        {L"", false},
        {L"not a guid", false},
        {L"{FEDCBA98-7654-3210-FEDC-BA9876543210}{FEDCBA98-7654-3210-FEDC-BA9876543210}", false},
    };
    for (const Case& c : cases) {
        AutoPtr<NS::IContainer> container = new NS::IContainer(1, L"material", L"ARefCounted");
        NS::GeneralSerializer::SetProperty(*container, L"AssetGUID", std::wstring(c.text));
        AutoPtr<GRxDMLibMaterialWrapper> wrapper = new GRxDMLibMaterialWrapper;
        wrapper->AssetGUID(kept);
        NS::SerializationContext context;
        context.object = wrapper.get();
        GRxDMLibMaterialWrapperSerializer serializer;
        // Text that is no GUID does not fail the object: the result is still done and the wrapper
        // keeps the GUID it had.
        EXPECT_EQ(serializer.DeSerialize(container, context), NS::kSerializerDone) << Win::ToUtf8(c.text);
        EXPECT_EQ(wrapper->AssetGUID() == kept, !c.taken) << Win::ToUtf8(c.text);
    }
}

// A record written whole is refused when the object it is read into has no effect, and a
// context without a driver can neither write nor read a library instance.
TEST_F(EffectSerializers, AnInstanceWithoutAnEffectOrAContextWithoutADriverFailsTheObject)
{
    GRxDMFactory* factory = StartWith(2);
    ASSERT_NE(factory, nullptr);
    NS::IDataDriver driver(&registry->Cache());
    driver.DrawContext(m_drawContext.get());
    NS::SerializationContext context;
    context.driver = &driver;
    // An instance made with a null effect has the right class but nothing to read the values into.
    AutoPtr<EffectInstance> effectless = new EffectInstance(nullptr);

    AdvancedMaterial material;
    AutoPtr<EffectInstance> stock = material.ToEffectInstance(factory->GetVirtualDevice(), false);
    GRxNimbalEffectInstanceSerializer materials;
    AutoPtr<NS::IContainer> written = new NS::IContainer(1, L"objects", L"x");
    // Asserted, so that the failure below can only come from the object read into and not from an
    // incomplete record.
    ASSERT_EQ(materials.Serialize(stock.get(), written, context), NS::kSerializerDone);
    // The object in the context is the target that DeSerialize fills in.
    context.object = effectless.get();
    EXPECT_EQ(materials.DeSerialize(written, context), NS::kSerializerFailed) << "a material instance";

    AutoPtr<CalbrixAdvancedEffectInstance> own = FaceInstance(factory);
    ASSERT_NE(own.get(), nullptr);
    CalbrixAdvancedEffectInstanceSerializer library;
    AutoPtr<NS::IContainer> ownRecord = new NS::IContainer(2, L"objects", L"y");
    ASSERT_EQ(library.Serialize(own.get(), ownRecord, context), NS::kSerializerDone);
    // A context as constructed, with no driver set. Everything else the two library calls need is
    // supplied, which leaves the missing driver as the only reason to fail.
    NS::SerializationContext withoutDriver;
    AutoPtr<NS::IContainer> unwritten = new NS::IContainer(3, L"objects", L"z");
    EXPECT_EQ(library.Serialize(own.get(), unwritten, withoutDriver), NS::kSerializerFailed);
    AutoPtr<CalbrixAdvancedEffectInstance> into = FaceInstance(factory);
    // The record is the complete one written above, and the target is a full instance with an
    // effect.
    withoutDriver.object = into.get();
    EXPECT_EQ(library.DeSerialize(ownRecord, withoutDriver), NS::kSerializerFailed);
}

TEST_F(EffectSerializers, ObjectsOfAnotherClassAreRefused)
{
    AutoPtr<GRxDMColorStyleMaterialWrapper> wrapper = new GRxDMColorStyleMaterialWrapper;
    AutoPtr<EffectInstance> stock = new EffectInstance(nullptr);
    NS::SerializerCache cache;
    NS::IDataDriver driver(&cache);
    NS::SerializationContext context;
    context.driver = &driver;
    AutoPtr<NS::IContainer> container = new NS::IContainer(1, L"objects", L"x");
    // The first four cases pair a serializer with an object of a class it does not handle. In the
    // last the class fits, but the instance has no effect.
    struct Case {
        const char* name;
        NS::Serializer* serializer;
        ARefCounted* object;
    } const cases[] = {
        {"wrapper as an effect", new CBXSpecializationEffectSerializer, wrapper.get()},
        {"instance as an advanced effect", new CalbrixAdvancedEffectSerializer, stock.get()},
        {"stock instance as a library instance", new CalbrixAdvancedEffectInstanceSerializer, stock.get()},
        {"wrapper as a material instance", new GRxNimbalEffectInstanceSerializer, wrapper.get()},
        {"instance without an effect as a material instance", new GRxNimbalEffectInstanceSerializer, stock.get()},
    };
    for (const Case& c : cases) {
        // Takes over the serializer created in the table. The loop uses only EXPECT, so it reaches
        // every case and each serializer gets an owner.
        AutoPtr<NS::Serializer> serializer = c.serializer;
        // All cases share one container; that works because a refused object must leave it empty,
        // which the last check of each round confirms.
        EXPECT_EQ(serializer->Serialize(c.object, container, context), NS::kSerializerFailed) << c.name;
        context.object = c.object;
        EXPECT_EQ(serializer->DeSerialize(container, context), NS::kSerializerFailed) << c.name;
        // With the target cleared, reading must fail instead of using a null object.
        context.object = nullptr;
        EXPECT_EQ(serializer->DeSerialize(container, context), NS::kSerializerFailed) << c.name << ", no object";
        EXPECT_EQ(container->Entries().size(), 0u) << c.name << ": nothing written";
    }
}
