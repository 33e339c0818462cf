// The library's own specialization effect beyond drawing: option codes of instance keys,
// primitive types, the default instance, vertex formats per key and the null effect.
#include "Factory/FactoryFixture.h"

#include "Materials/CalbrixEffect.h"

#include "nimbal/Devices.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::EPrimitiveType;
using Nimbal::Objects::UString;

namespace {

// Names a key bit by its position, so Bit(9) is 0x200. Key positions are not option positions:
// option 0x200 belongs to Bit(11).
constexpr unsigned Bit(unsigned i) { return 1u << i; }
constexpr unsigned kP = Nimbal::Objects::kVFPosition, kN = Nimbal::Objects::kVFNormal,
                   kT = Nimbal::Objects::kVFTexCoord;

// Asks the instance for the interface instead of casting it directly, so the pointer is the right
// one for this class. A null instance gives null, which a test can assert on.
CalbrixAdvancedEffectInstance* Own(EffectInstance* instance)
{
    return instance ? static_cast<CalbrixAdvancedEffectInstance*>(
                          instance->GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()))
                    : nullptr;
}

// Stage sources whose vertex input grows with the diffuse-texture and bump-texture macros.
const char* const kShapedByMacros = "struct VS_INPUT {\n"
                                    "    float3 Position : POSITION;\n"
                                    "#ifdef DIFFUSE_TEXTURE\n"
                                    "    float2 TexCoord : TEXCOORD0;\n"
                                    "#endif\n"
                                    "#ifdef BUMP_TEXTURE\n"
                                    "    float3 Normal : NORMAL;\n"
                                    "#endif\n"
                                    "};\n"
                                    "float4 DiffuseColor = {1, 1, 1, 1};\n"
                                    "float4 VS_CalbrixBasic(VS_INPUT i) : SV_Position { return float4(i.Position, 1); }\n"
                                    "float4 PS_CalbrixBasic(float4 p : SV_Position) : SV_Target { return DiffuseColor; }\n";

// A next-generation device of its own and one of the library's effects over a written file.
class Specialization : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        m_folder = std::filesystem::temp_directory_path() /
                   ("nimbal-specialization-" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                    std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_folder);
        m_device = new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")), nullptr, true);
        // The stream below is closed at the end of its statement, so the file is complete before
        // the effect is given its path.
        const std::filesystem::path file = m_folder / "Shaped.hlsl";
        std::ofstream(file, std::ios::binary) << kShapedByMacros;
        m_effect = new CalbrixAdvancedEffect(*m_device, Win::FromUtf8(file.string()));
    }
    void TearDown() override
    {
        // Contexts and the effect were both built on the device, so they are released before it,
        // and the folder goes once nothing built from its file is left.
        m_contexts.clear();
        m_effect.reset();
        m_device.reset();
        std::filesystem::remove_all(m_folder);
        FactoryTest::TearDown();
    }

    // A fresh instance of the effect with that option code.
    AutoPtr<EffectInstance> WithOption(int option)
    {
        AutoPtr<EffectInstance> instance = m_effect->NewInstance();
        // EffectKey ORs bits into the key and does not clear old ones, so an exact option code
        // needs an instance that has not been given another.
        Own(instance.get())->EffectKey(option);
        return instance;
    }

    // m_contexts holds the reference that keeps the returned pointer valid until TearDown.
    ADrawContext* Context()
    {
        AutoPtr<ADrawContext> context = new ADrawContext(m_device.get());
        m_contexts.push_back(context);
        return context.get();
    }

    std::filesystem::path m_folder;
    AutoPtr<AVirtualDevice> m_device;
    AutoPtr<CalbrixAdvancedEffect> m_effect;
    std::vector<AutoPtr<ADrawContext>> m_contexts;
};

} // namespace

// Option codes

TEST_F(Specialization, EachOptionBitSetsItsKeyBitAndPacksBack)
{
    // Most options are one bit moved to another position, such as 0x40 to Bit(8). Line width is a
    // two-bit field under 0x30 whose values 1, 2 and 3 become the separate bits 5, 6 and 7. Soft
    // shadows, 0x1000, are listed together with 0x8 because they need shadows.
    const struct {
        const char* name;
        int option;
        unsigned key;
    } table[] = {
        {"diffuse texture", 0x1, Bit(0)},        {"environment texture", 0x2, Bit(1)},
        {"fix Z", 0x4, Bit(2)},                  {"shadows", 0x8, Bit(3)},
        {"two pixels wide", 0x10, Bit(5)},       {"three pixels wide", 0x20, Bit(6)},
        {"four pixels wide", 0x30, Bit(7)},      {"colour", 0x40, Bit(8)},
        {"bump texture", 0x80, Bit(9)},          {"shader model 2", 0x100, Bit(10)},
        {"reflection map", 0x200, Bit(11)},      {"image-based lighting", 0x400, Bit(12)},
        {"all light types", 0x800, Bit(13)},     {"soft shadows", 0x1008, Bit(3) | Bit(4)},
        {"tone mapping", 0x2000, Bit(19)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        AutoPtr<EffectInstance> instance = WithOption(row.option);
        EXPECT_EQ(Own(instance.get())->BaseKey(), row.key);
        // Packing must undo the mapping exactly. For 0x30 the key is Bit(7), which has to come
        // back as the field value 3 and not as one moved bit.
        EXPECT_EQ(Own(instance.get())->EffectOption(), row.option);
    }
}

TEST_F(Specialization, EveryOptionCodeRoundTripsOnAFreshInstance)
{
    // Soft shadows exist only with shadows; bits above the table's are not options.
    for (int option = 0; option < 0x4000; ++option) {
        // 0x1000 is dropped when 0x8 is absent, so 0x1001 comes back as 0x1, while 0x1009 comes
        // back whole.
        const int expected = (option & 0x8) ? option : option & ~0x1000;
        // A new instance for every code starts with an empty key. Reusing one would pile up the
        // bits of all earlier codes.
        CalbrixAdvancedEffectInstance instance(*m_effect, 1);
        instance.EffectKey(option);
        ASSERT_EQ(instance.EffectOption(), expected) << "option 0x" << std::hex << option;
    }
}

TEST_F(Specialization, TheFirstWidthBitOfAKeyGivesItsWidthCode)
{
    // A key can hold several width bits at once, but the option code has room for one width.
    // Adding 0x10 and then 0x30 sets bits 5 and 7, key 0xA0, and packing takes the lowest, giving
    // 0x10.
    const struct {
        std::vector<int> options; // ORed in one after another
        int packed;
    } cases[] = {
        {{0x10, 0x30}, 0x10}, // key 0x20 and 0x80: two pixels
        {{0x20, 0x30}, 0x20}, // key 0x40 and 0x80: three pixels
        {{0x10, 0x20}, 0x10},
        {{0x1, 0x200, 0x30}, 0x231},
    };
    for (const auto& c : cases) {
        AutoPtr<EffectInstance> instance = m_effect->NewInstance();
        for (int option : c.options)
            Own(instance.get())->EffectKey(option);
        EXPECT_EQ(Own(instance.get())->EffectOption(), c.packed) << "key 0x" << std::hex << Own(instance.get())->BaseKey();
    }
}

// Primitive types

TEST_F(Specialization, PrimitiveTypesMapByTheEffectsRule)
{
    // Types that neither pass through nor convert, such as 8, 11 or 24, are expected to map to 0.
    // Types 12 and 13 fold into 1 and 2.
    for (unsigned type = 0; type <= 24; ++type) {
        unsigned expected = 0;
        if (type <= 7 || type == 10 || type == 14 || type == 20)
            expected = type;
        else if (type == 12)
            expected = 1;
        else if (type == 13)
            expected = 2;
        EXPECT_EQ(static_cast<unsigned>(m_effect->RequiredPrimitiveType(static_cast<EPrimitiveType>(type))), expected)
            << "type " << type;
    }
}

// The default instance and vertex formats

TEST_F(Specialization, TheDefaultInstanceIsMadeOnceAndEndsWithItsEffect)
{
    // Taken before the first DefaultInstance call, so the later live + 1 shows both that the
    // instance is made on demand and that the second call makes no other.
    const int live = NetObjectCountImpl<CalbrixAdvancedEffectInstance>::NetObjectCount();
    EffectInstance* first = m_effect->DefaultInstance();
    ASSERT_NE(Own(first), nullptr);
    EXPECT_EQ(first->InstanceId(), 0u);
    EXPECT_EQ(first->Effect(), m_effect.get());
    EXPECT_EQ(m_effect->DefaultInstance(), first);
    EXPECT_EQ(NetObjectCountImpl<CalbrixAdvancedEffectInstance>::NetObjectCount(), live + 1);
    const int effects = NetObjectCountImpl<CalbrixAdvancedEffect>::NetObjectCount();
    // Both counts must drop here. If the default instance held a counted reference to its effect,
    // the two would keep each other alive.
    m_effect.reset();
    EXPECT_EQ(NetObjectCountImpl<CalbrixAdvancedEffect>::NetObjectCount(), effects - 1);
    EXPECT_EQ(NetObjectCountImpl<CalbrixAdvancedEffectInstance>::NetObjectCount(), live);
}

TEST_F(Specialization, WithoutAVariantInUseTheFormatFollowsTheInstancesKey)
{
    // The answers below depend on no variant being current, because a current variant would answer
    // for the effect itself.
    ASSERT_EQ(m_effect->CurrentSpecialization(), nullptr);
    AutoPtr<EffectInstance> textured = WithOption(0x1);
    // 0x81 is diffuse texture plus bump texture, so both macros are defined and the vertex input
    // gains texture coordinates and a normal.
    AutoPtr<EffectInstance> bumped = WithOption(0x81);
    EXPECT_EQ(textured->RequiredVertexFormat(0), kP | kT);
    EXPECT_EQ(bumped->RequiredVertexFormat(0), kP | kT | kN);
    EXPECT_EQ(m_effect->RequiredVertexFormat(0), kP) << "the default instance asks for no texture";
    EXPECT_EQ(m_effect->CurrentSpecialization(), nullptr) << "asking makes no variant current";

    // Once a variant is in use it answers for questions without an instance.
    bumped->Apply(Context());
    ASSERT_NE(m_effect->CurrentSpecialization(), nullptr);
    EXPECT_EQ(m_effect->RequiredVertexFormat(0), kP | kT | kN);
    EXPECT_EQ(textured->RequiredVertexFormat(0), kP | kT);
}

TEST_F(Specialization, TheFormatForAKeyComesFromThatKeysVariant)
{
    EXPECT_EQ(m_effect->RequiredVertexFormatForKey(0, 0), kP);
    EXPECT_EQ(m_effect->RequiredVertexFormatForKey(Bit(0), 0), kP | kT);
    EXPECT_EQ(m_effect->RequiredVertexFormatForKey(Bit(0) | Bit(9), 0), kP | kT | kN);
    // Each key asked for leaves one variant behind. The list is expected in ascending order, 0, 1
    // and 0x201, which is also the order of the questions above.
    EXPECT_EQ(m_effect->SpecializationKeys(), (std::vector<unsigned>{0u, Bit(0), Bit(0) | Bit(9)}));
    ASSERT_EQ(m_effect->GetShaderSourceFiles().size(), 2u);
    EXPECT_EQ(m_effect->GetShaderSourceFiles()[0].stage, 1u);
}

TEST_F(Specialization, InstancesAnswerTheirKeyAndCachedMark)
{
    AutoPtr<EffectInstance> instance = WithOption(0x1);
    CalbrixAdvancedEffectInstance* own = Own(instance.get());
    // The cast matters: a base part may lie at another address than the whole object, so the
    // expected pointer has to be the base's.
    EXPECT_EQ(instance->GetInterface(CBXSpecializationEffectInstance::InterfaceID()),
              static_cast<CBXSpecializationEffectInstance*>(own));
    EXPECT_EQ(own->Key(), Bit(0));
    // Setting Key replaces the whole value, so Bit(0) is gone afterwards. EffectKey would have
    // kept it.
    own->Key(Bit(2));
    EXPECT_EQ(own->Key(), Bit(2));
    EXPECT_FALSE(own->IsCached());
    own->IsCached(true);
    EXPECT_TRUE(own->IsCached());
    EXPECT_TRUE(own->IsPropSet(CalbrixEffectInstance::kShared));
    EXPECT_EQ(own->GetSkeltaEffect(static_cast<_DMSemantic>(9), nullptr), nullptr) << "an unknown semantic";
}

// The null effect

TEST_F(Specialization, TheNullEffectAsksForPositionsAndClonesOnlyForAnotherDevice)
{
    AutoPtr<NullEffect> effect = new NullEffect(*m_device);
    EXPECT_EQ(effect->RequiredVertexFormat(0), kP);
    EXPECT_EQ(effect->GetPassCount(), 0);
    // A null device and the effect's own device both give back the same effect. Only a different
    // device leads to a new object, which the AutoPtr below then holds.
    EXPECT_EQ(effect->CloneEffect(nullptr), effect.get());
    EXPECT_EQ(effect->CloneEffect(m_device.get()), effect.get());
    AutoPtr<AVirtualDevice> other =
        new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr, false);
    AutoPtr<NullEffect> clone = effect->CloneEffect(other.get());
    ASSERT_NE(clone.get(), effect.get());
    EXPECT_EQ(clone->Device(), other.get());
    EXPECT_EQ(clone->GetInterface(NullEffect::InterfaceID()), clone.get());
}
