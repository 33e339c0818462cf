// The library's own effects: their files per vertex format and device class, the variants
// compiled per specialization key, the instances' keys and accessors, and the manager's
// caches and shared pools.
#include "Factory/FactoryFixture.h"

#include "DrawTarget/DMdrawtarget.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMNavigationWidgetEffect.h"
#include "Materials/DMCalbrixEffectManager.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "host/Testing.h"
#include "host/UTxUtil.h"
#include "nimbal/Devices.h"
#include "nimbal/Testing.h"
#include "win/Testing.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Calbrix::Graphics::Utility::BitStatus;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// The tests compare names as pointers, which works because interning gives one object for one
// text. Expected names and the names passed to ParameterIndex both have to come through here.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

// Specialization keys are written as sums of bit numbers: Bit(0) | Bit(9) is 1 + 512 = 513. The
// instance keys passed to EffectKey are another numbering and are written as plain numbers.
constexpr unsigned Bit(unsigned i) { return 1u << i; }

// Vertex formats, which are also the manager's keys.
constexpr unsigned kP = Nimbal::Objects::kVFPosition, kN = Nimbal::Objects::kVFNormal, kC = Nimbal::Objects::kVFColor,
                   kC4 = Nimbal::Objects::kVFColor4, kT = Nimbal::Objects::kVFTexCoord,
                   kTangents = Nimbal::Objects::kVFTangentFrame;

// Counts the living instances of the whole process, those the manager keeps included, so a test
// can use only the difference between two readings.
int LiveInstances() { return NetObjectCountImpl<CalbrixAdvancedEffectInstance>::NetObjectCount(); }

// Asks the instance for its own class through the interface ID instead of casting the base pointer
// directly. Null goes through as null, and no reference is taken: whoever holds the instance has
// to keep it alive while the result is used.
CalbrixAdvancedEffectInstance* Own(EffectInstance* instance)
{
    return instance ? static_cast<CalbrixAdvancedEffectInstance*>(
                          instance->GetInterface(CalbrixAdvancedEffectInstance::InterfaceID()))
                    : nullptr;
}

// The same lookup for effects. Null passes through, so a manager call that gave no effect ends at
// the caller's ASSERT_NE and not in a dereference here.
CalbrixAdvancedEffect* Advanced(IRenderEffect* effect)
{
    return effect ? static_cast<CalbrixAdvancedEffect*>(effect->GetInterface(CalbrixAdvancedEffect::InterfaceID()))
                  : nullptr;
}

// The path ends in a separator, so the tests append a bare file name to it.
std::wstring EffectFolder() { return UTxUtil::AddPaths(UTxUtil::GetThisUTxDirectoryName(), L"Effects\\"); }

// A raster of that size with a texture instance over it.
AutoPtr<GRxTextureInstance> Texture(unsigned width, unsigned height)
{
    // With a width or height of 0 the pixel vector is empty. The bump map test uses that to get a
    // texture that has a raster but no pixels.
    AutoPtr<GRxTextureInstance> texture = new GRxTextureInstance;
    texture->TheTexture(new ARenderTexture(width, height, std::vector<std::uint32_t>(width * height), false));
    return texture;
}

mat4<float> Scale(float s)
{
    // Elements 0, 5 and 10 are the first three of the diagonal; element 15 stays 1. Because
    // element 0 holds the factor, a test can tell which matrix arrived by reading a single float.
    mat4<float> m = mat4<float>::Identity();
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

std::vector<float> Floats(const EffectInstance& instance, const wchar_t* name, int count)
{
    // The vector starts at -99, a value no test expects, so a component that GetFloats left
    // unwritten shows up in the comparison. A failed read is reported with the parameter's name,
    // but the vector is still returned and the test goes on.
    std::vector<float> values(static_cast<std::size_t>(count), -99.0f);
    EXPECT_TRUE(instance.GetFloats(instance.ParameterIndex(N(name)), values.data(), count)) << Win::ToUtf8(name);
    return values;
}

// A solid-colour wrapper of a chosen line width.
class WideWrapper : public GRxDMSolidColorMaterialWrapper {
public:
    WideWrapper(const GRxColor& colour, int width)
        : GRxDMSolidColorMaterialWrapper(0, false, false, colour, false, nullptr, nullptr), m_width(width)
    {
    }
    // GetWrapperLineEffectInstance chooses between the plain and the wide-line effects by this
    // width, so overriding it is enough to reach each of them.
    int LineWidth() const override { return m_width; }

private:
    int m_width;
};

// StartManager has to come first in a test: it fills m_factory and m_device, and Context builds on
// m_device. StopManager undoes it, which lets one test go through both device classes in a loop.
class CalbrixEffects : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        // The test's name and a random number make the folder differ between tests and between
        // processes running at the same time, so files written by one cannot be picked up by
        // another.
        m_folder = std::filesystem::temp_directory_path() /
                   ("nimbal-calbrixeffects-" +
                    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                    std::to_string(std::random_device{}()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        // The contexts were made on the factory's device, so their references are dropped before
        // the base class tears down. The folder goes last, when no effect can still read a file
        // from it.
        m_contexts.clear();
        FactoryTest::TearDown();
        std::filesystem::remove_all(m_folder);
    }

    // A started factory on Direct3D 12 (8) or Direct3D 11 (3) with the library's own family.
    GRxDMCalbrixEffectManager* StartManager(std::uint32_t driverType = 8)
    {
        // The host's setting and the type passed to Start carry the same number, and the setting
        // is written first so that it is already in place when the factory starts.
        Host::Testing::Settings().hardwareDriverType = driverType;
        GRxDMFactory* factory = Start(driverType);
        if (!factory)
            return nullptr;
        m_factory = factory;
        m_device = factory->GetVirtualDevice();
        GRxDMEffectManager* manager = factory->GetEffectManager();
        // The factory may hand out a composite manager that holds this family's manager inside it.
        // Without unwrapping it, the cast below would give null; a null result also tells the
        // caller that another kind of manager is in use.
        if (auto* composite = dynamic_cast<GRxDMCompositeEffectManager*>(manager))
            manager = composite->CalbrixManager();
        return dynamic_cast<GRxDMCalbrixEffectManager*>(manager);
    }

    // Ends the factory StartManager started, with the contexts made on its device.
    void StopManager()
    {
        // The contexts go before the factory whose device they were made on. Both pointers are
        // then reset, so a Context call without a new StartManager meets null rather than a device
        // that has ended. Raw effect and instance pointers from the manager must not be used after
        // this.
        m_contexts.clear();
        Delete(m_factory);
        m_factory = nullptr;
        m_device = nullptr;
    }

    // The returned pointer is borrowed: the reference in m_contexts keeps the context alive until
    // StopManager or TearDown. The scheme is optional, and null gives a context without lights or
    // transparency settings of its own.
    ADrawContext* Context(GraphicScheme* scheme = nullptr)
    {
        AutoPtr<ADrawContext> context = new ADrawContext(m_device);
        context->GlobalGraphicScheme(scheme);
        m_contexts.push_back(context);
        return context.get();
    }

    std::wstring Write(const std::string& name, const std::string& text) const
    {
        // The name may hold folders, as in "Effects/Pivora12.hlsl", so the parent is created
        // first; opening a stream does not create folders.
        const std::filesystem::path path = m_folder / name;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before its path is handed on. Binary mode keeps the line ends as they are
        // written in the test.
        std::ofstream(path, std::ios::binary) << text;
        return Win::FromUtf8(path.string());
    }

    std::filesystem::path m_folder;
    GRxDMFactory* m_factory = nullptr;
    AVirtualDevice* m_device = nullptr;
    // Owns the contexts that Context hands out as raw pointers.
    std::vector<AutoPtr<ADrawContext>> m_contexts;
};

// Shader stages with the library's entry points whose parameters are declared in another
// order than the effect's own, all of them whatever the macros.
const char* const kAllParametersShuffled =
    "float4 DiffuseColor = {0, 0, 0, 0};\n"
    "float4 SpecularColor = {0, 0, 0, 0};\n"
    "float4 EmissiveColor = {0, 0, 0, 0};\n"
    "float4 AmbientColor = {0, 0, 0, 0};\n"
    "int TexCoordMode = 0;\n"
    "float BumpAmount = 9;\n"
    "float4x4 ReflectionMapTransMatrix;\n"
    "float4x4 EnvironmentTexCoordTransMatrix;\n"
    "float4 Miscellaneous = {0, 0, 0, 0};\n"
    "bool LightEnable = true;\n"
    "bool ClippingPlaneFlag = false;\n"
    "struct VS_INPUT { float3 Position : POSITION; };\n"
    "float4 VS_CalbrixBasic(VS_INPUT input) : SV_Position { return float4(input.Position, 1); }\n"
    "float4 PS_CalbrixBasic(float4 p : SV_Position) : SV_Target { return DiffuseColor; }\n";

} // namespace

// Effect files

TEST_F(CalbrixEffects, EffectFilesFollowTheKeyAndTheDeviceClass)
{
    // Each row pairs a device class and a vertex format with the file expected for them. The
    // letters after the last underscore spell the format: position, normal and texture coordinate
    // give _PNT. Driver type 8 reads Dx12 files ending in .hlsl, type 3 reads Dx10 files ending in
    // .fx.
    const struct {
        std::uint32_t driverType;
        unsigned key;
        const wchar_t* file;
        unsigned format;
    } cases[] = {
        {8, kP, L"CalbrixBasicEffectDx12_P.hlsl", kP},
        {8, kP | kN | kT, L"CalbrixBasicEffectDx12_PNT.hlsl", kP | kN | kT},
        {3, kP, L"CalbrixBasicEffectDx10_P.fx", kP},
        {3, kP | kN | kC | kT, L"CalbrixBasicEffectDx10_PNCT.fx", kP | kN | kC | kT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Win::ToUtf8(c.file));
        GRxDMCalbrixEffectManager* manager = StartManager(c.driverType);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(m_device->IsNextGen(), c.driverType == 8);
        CalbrixAdvancedEffect* effect = Advanced(manager->GetEffect(c.key, BitStatus()));
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->EffectFile(), EffectFolder() + c.file);
        EXPECT_EQ(manager->GetEffect(c.key, BitStatus(1)), effect) << "the status is not read";
        EXPECT_EQ(effect->RequiredVertexFormat(0), c.format);
        // A variant or file that fails to compile is reported to the user in a message box, so an
        // empty list is the sign that the compilation went through.
        EXPECT_EQ(Win::Testing::MessageBoxes().size(), 0u) << "the shipped file compiles";
        // The next row may need the other device class, and StartManager starts a new factory each
        // time, so the present one has to end here.
        StopManager();
    }
}

TEST_F(CalbrixEffects, EveryVertexFormatKeyHasAFileThatCompilesToItsFormat)
{
    // In most rows the format equals the key. The exceptions are folded onto an existing file: the
    // four-component colour wins over the plain one (PC4F), but together with a normal it falls
    // back to PNC, and a tangent frame is dropped, so that position, tangents and texture
    // coordinate read the PT file.
    const struct {
        unsigned key;
        const wchar_t* name;
        unsigned format;
    } table[] = {
        {kP, L"P", kP},
        {kP | kN, L"PN", kP | kN},
        {kP | kC, L"PC", kP | kC},
        {kP | kN | kC, L"PNC", kP | kN | kC},
        {kP | kC4, L"PC4F", kP | kC4},
        {kP | kC | kC4, L"PC4F", kP | kC4},
        {kP | kN | kC4, L"PNC", kP | kN | kC},
        {kP | kT, L"PT", kP | kT},
        {kP | kTangents | kT, L"PT", kP | kT},
        {kP | kN | kT, L"PNT", kP | kN | kT},
        {kP | kN | kTangents | kT, L"PNT", kP | kN | kT},
        {kP | kC | kT, L"PCT", kP | kC | kT},
        {kP | kN | kC | kT, L"PNCT", kP | kN | kC | kT},
    };
    for (std::uint32_t driverType : {8u, 3u}) {
        GRxDMCalbrixEffectManager* manager = StartManager(driverType);
        ASSERT_NE(manager, nullptr);
        DMEffectFileTable& files = manager->FileTable();
        for (const auto& row : table) {
            SCOPED_TRACE(row.key);
            EXPECT_EQ(files.NameFor(row.key), row.name);
            // The path is put together from the base path, an underscore, the row's name and the
            // extension of the device class. For position and normal on Direct3D 12 it ends in
            // CalbrixBasicEffectDx12_PN.hlsl.
            EXPECT_EQ(files.PathFor(row.key), files.BasePath() + L"_" + row.name + files.Extension());
            IRenderEffect* effect = manager->GetEffect(row.key, BitStatus());
            ASSERT_NE(effect, nullptr);
            // The format the compiled file asks for is compared with the row's format and not with
            // the key, since a folded key holds components the file does not read.
            EXPECT_EQ(effect->RequiredVertexFormat(0), row.format);
        }
        EXPECT_EQ(Win::Testing::MessageBoxes().size(), 0u);
        StopManager();
    }
}

TEST_F(CalbrixEffects, KeysOfOneFileShareTheEffectButEachHasItsPathEntry)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    DMEffectFileTable& files = manager->FileTable();
    // Every key of the table has its entry from the start; drawing threads only read them.
    constexpr std::size_t kKeys = 13;
    EXPECT_EQ(files.PathCount(), kKeys);
    // Each pair holds two keys that the file table maps to one file, for instance PC4F for the
    // four-component colour with and without the plain one.
    const struct {
        unsigned first, second;
    } pairs[] = {{kP | kC4, kP | kC | kC4},
                 {kP | kT, kP | kTangents | kT},
                 {kP | kN | kC, kP | kN | kC4},
                 {kP | kN | kT, kP | kN | kTangents | kT}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::to_string(p.first) + " and " + std::to_string(p.second));
        IRenderEffect* first = manager->GetEffect(p.first, BitStatus());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(files.PathFor(p.second), files.PathFor(p.first));
        // The second key gets the very effect made for the first, so effects are shared by file
        // and not by key. The repeated call checks that the answer stays the same once the second
        // key has been looked up.
        EXPECT_EQ(manager->GetEffect(p.second, BitStatus()), first);
        EXPECT_EQ(manager->GetEffect(p.second, BitStatus()), first);
        EXPECT_EQ(files.PathCount(), kKeys);
    }
    // The two kinds of colour have files of their own, PC4F and PC, so here sharing would be an
    // error.
    EXPECT_NE(manager->GetEffect(kP | kC4, BitStatus()), manager->GetEffect(kP | kC, BitStatus()));

    const std::size_t paths = files.PathCount();
    EXPECT_EQ(manager->GetEffect(7, BitStatus()), nullptr) << "no file for an unknown format";
    EXPECT_EQ(manager->GetEffectInstance(7, BitStatus()), nullptr);
    // A lookup that fails leaves no entry behind, so asking for unknown formats does not grow the
    // table.
    EXPECT_EQ(files.PathCount(), paths);
}

TEST_F(CalbrixEffects, TheVariantFilesAndLazyEffectsAreMadeOnce)
{
    for (std::uint32_t driverType : {8u, 3u}) {
        GRxDMCalbrixEffectManager* manager = StartManager(driverType);
        ASSERT_NE(manager, nullptr);
        const std::wstring base = EffectFolder() + (driverType == 8 ? L"CalbrixBasicEffectDx12" : L"CalbrixBasicEffectDx10");
        const std::wstring extension = driverType == 8 ? L".hlsl" : L".fx";
        DMEffectFileTable& files = manager->FileTable();
        // The plain variant has no suffix at all; the other three put theirs between the base name
        // and the extension.
        EXPECT_EQ(files.VariantPath(DMEffectFileTable::kVariantPlain), base + extension);
        EXPECT_EQ(files.VariantPath(DMEffectFileTable::kVariantMark), base + L"_MARK" + extension);
        EXPECT_EQ(files.VariantPath(DMEffectFileTable::kVariantText), base + L"_TEXT" + extension);
        EXPECT_EQ(files.VariantPath(DMEffectFileTable::kVariantWideLine), base + L"_WIDELINE" + extension);

        CalbrixAdvancedEffect* text = Advanced(manager->GetTextEffect());
        CalbrixAdvancedEffect* marker = Advanced(manager->GetMarkerEffect());
        CalbrixAdvancedEffect* position = Advanced(manager->GetPositionEffect());
        ASSERT_NE(text, nullptr);
        ASSERT_NE(marker, nullptr);
        ASSERT_NE(position, nullptr);
        EXPECT_EQ(text->EffectFile(), base + L"_TEXT" + extension);
        EXPECT_EQ(marker->EffectFile(), base + L"_MARK" + extension);
        EXPECT_EQ(position->EffectFile(), base + L"_P" + extension);
        // The position effect reads the same _P file as the effect for the position key, yet is a
        // separate object. A change of its current variant therefore does not disturb drawings
        // that use the other one.
        EXPECT_NE(position, manager->GetEffect(kP, BitStatus())) << "an effect of its own";
        EXPECT_EQ(manager->GetTextEffect(), text);
        EXPECT_EQ(manager->GetMarkerEffect(), marker);
        EXPECT_EQ(manager->GetPositionEffect(), position);

        EffectInstance* textInstance = manager->GetTextEffectInstance();
        ASSERT_NE(textInstance, nullptr);
        // The instance sits on the effect that was already made, so it does not matter whether the
        // effect or its instance is asked for first.
        EXPECT_EQ(textInstance->Effect(), text);
        EXPECT_EQ(manager->GetTextEffectInstance(), textInstance);
        EffectInstance* markerInstance = manager->GetMarkerEffectInstance();
        ASSERT_NE(markerInstance, nullptr);
        EXPECT_EQ(markerInstance->Effect(), marker);
        EXPECT_EQ(manager->GetMarkerEffectInstance(), markerInstance);
        StopManager();
    }
}

// Instances of the manager

TEST_F(CalbrixEffects, InstancesAreOnePerFormatNameAndOptionSuffixes)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    // Status bit 32 has no suffix and the PNT keys with and without tangents are both "PNT": all
    // three requests name the instance PNT_DIFFUSE_FIXZ.
    CalbrixAdvancedEffectInstance* instance = Own(manager->GetEffectInstance(kP | kN | kT, BitStatus(1 | 16)));
    ASSERT_NE(instance, nullptr);
    // The status decides the instance only. The effect under it is the one found for the same
    // format with an empty status.
    EXPECT_EQ(instance->Effect(), manager->GetEffect(kP | kN | kT, BitStatus()));
    EXPECT_EQ(instance->BaseKey(), Bit(0) | Bit(2)) << "diffuse texture and fix Z";
    EXPECT_EQ(manager->GetEffectInstance(kP | kN | kT, BitStatus(1 | 16)), instance);
    EXPECT_EQ(manager->GetEffectInstance(kP | kN | kT, BitStatus(1 | 16 | 32)), instance);
    EXPECT_EQ(manager->GetEffectInstance(kP | kN | kTangents | kT, BitStatus(1 | 16)), instance);

    // The rows show how a status becomes a base key: status 1 gives bit 0, 16 gives bit 2 and 8
    // gives bit 9. The row with all five statuses adds bits 1 and 11, which are left to statuses 2
    // and 4.
    const struct {
        unsigned key;
        unsigned status;
        unsigned baseKey;
    } others[] = {
        {kP | kN | kT, 1, Bit(0)},                             // PNT_DIFFUSE
        {kP | kN | kT, 16, Bit(2)},                            // PNT_FIXZ
        {kP | kN | kT, 1 | 2 | 4 | 8 | 16, Bit(0) | Bit(1) | Bit(2) | Bit(9) | Bit(11)},
        {kP | kN, 1 | 8, Bit(0) | Bit(9)},                    // PN_DIFFUSE_BUMPMAP
        {kP, 0, 0},                                     // P
    };
    // Starting with the first instance, each new one must be absent from the set. Two requests
    // sharing a name by mistake would give the same pointer, and insert would report false.
    std::set<EffectInstance*> seen{instance};
    for (const auto& o : others) {
        SCOPED_TRACE(std::to_string(o.key) + " status " + std::to_string(o.status));
        CalbrixAdvancedEffectInstance* other = Own(manager->GetEffectInstance(o.key, BitStatus(o.status)));
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(seen.insert(other).second) << "a name of its own";
        EXPECT_EQ(other->BaseKey(), o.baseKey);
        EXPECT_EQ(manager->GetEffectInstance(o.key, BitStatus(o.status)), other);
    }
}

TEST_F(CalbrixEffects, LineEffectsAreOnePerWideLineName)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    DMEffectFileTable& files = manager->FileTable();
    // The list runs by width in groups of four, and inside a group the pattern counts 1 and the
    // colour 2. Width 3 with both is (3 - 2) * 4 + 1 + 2 = 7, which is
    // 3PixelsWWideLine_DiffTex_Color_.
    const wchar_t* const names[12] = {
        L"2PixelsWWideLine_", L"2PixelsWWideLine_DiffTex_", L"2PixelsWWideLine_Color_", L"2PixelsWWideLine_DiffTex_Color_",
        L"3PixelsWWideLine_", L"3PixelsWWideLine_DiffTex_", L"3PixelsWWideLine_Color_", L"3PixelsWWideLine_DiffTex_Color_",
        L"4PixelsWWideLine_", L"4PixelsWWideLine_DiffTex_", L"4PixelsWWideLine_Color_", L"4PixelsWWideLine_DiffTex_Color_",
    };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(files.WideLineName(i), names[i]);

    // Collects the effects of the 3 * 2 * 2 = 12 combinations. They share one file, so only the
    // objects can tell them apart, and a name used twice would make an insert fail.
    std::set<IRenderEffect*> effects;
    for (int width = 2; width <= 4; ++width)
        for (bool pattern : {false, true})
            for (bool colour : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + " " + std::to_string(pattern) + " " + std::to_string(colour));
                CalbrixAdvancedEffect* effect = Advanced(manager->GetLineEffect(width, pattern, colour));
                ASSERT_NE(effect, nullptr);
                EXPECT_EQ(effect->EffectFile(), files.VariantPath(DMEffectFileTable::kVariantWideLine));
                EXPECT_TRUE(effects.insert(effect).second);
                EXPECT_EQ(manager->GetLineEffect(width, pattern, colour), effect);

                CalbrixAdvancedEffectInstance* instance = Own(manager->GetLineEffectInstance(width, pattern, colour));
                ASSERT_NE(instance, nullptr);
                EXPECT_EQ(instance->Effect(), effect);
                // The expected base key comes from a separate instance on the same effect, which
                // is given the instance key for these options. The test thus asks that the manager
                // uses the same key conversion, without spelling out the bits.
                CalbrixAdvancedEffectInstance probe(*effect, 0);
                probe.EffectKey(EffectUtility::InstanceKey(width, pattern, colour));
                EXPECT_EQ(instance->BaseKey(), probe.BaseKey());
                EXPECT_EQ(manager->GetLineEffectInstance(width, pattern, colour), instance);
            }
    // 4PixelsWWideLine_DiffTex_: widths above 4 draw as 4.
    EXPECT_EQ(manager->GetLineEffect(7, true, false), manager->GetLineEffect(4, true, false));
    EXPECT_EQ(manager->GetLineEffectInstance(9, false, true), manager->GetLineEffectInstance(4, false, true));
    // The two ends of the range differ: widths above 4 are brought down to 4, but a width of 1 is
    // no wide line and gives null, so the caller has to take an ordinary effect for it.
    EXPECT_EQ(manager->GetLineEffect(1, false, false), nullptr);
    EXPECT_EQ(manager->GetLineEffectInstance(1, false, false), nullptr);
}

// Instance keys

TEST_F(CalbrixEffects, EffectKeyMapsInstanceKeyBitsAndOnlyAddsThem)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);
    // The values 16, 32 and 48 are one choice of three and not two flags: 48 gives bit 7 alone,
    // not bits 5 and 6 together. The value 4096 depends on 8: with it the result is bits 3 and 4,
    // on its own nothing.
    const struct {
        int instanceKey;
        unsigned baseKey;
    } cases[] = {
        {0, 0},
        {1, Bit(0)},
        {2, Bit(1)},
        {4, Bit(2)},
        {64, Bit(8)},
        {16, Bit(5)},
        {32, Bit(6)},
        {48, Bit(7)},
        {8, Bit(3)},
        {8 | 4096, Bit(3) | Bit(4)},
        {4096, 0},
        {128, Bit(9)},
        {256, Bit(10)},
        {512, Bit(11)},
        {1024, Bit(12)},
        {2048, Bit(13)},
        {8192, Bit(19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instanceKey);
        // Each row needs a new instance, because EffectKey only adds bits and those of earlier
        // rows would stay.
        CalbrixAdvancedEffectInstance instance(*effect, 0);
        instance.EffectKey(c.instanceKey);
        EXPECT_EQ(instance.BaseKey(), c.baseKey);
        // Setting the key also moves the current key along, so it is valid before anything was
        // computed with a context.
        EXPECT_EQ(instance.CurrentKey(), c.baseKey);
        EXPECT_TRUE(instance.MatchKey(static_cast<int>(c.baseKey)));
    }

    CalbrixAdvancedEffectInstance instance(*effect, 0);
    // The calls add up: 16 + 1 gives bits 5 and 0, then 64 gives bit 8, so the base key is 32 + 1
    // + 256 = 289. To get rid of a bit one needs a new instance.
    instance.EffectKey(16 + 1);
    instance.EffectKey(64);
    EXPECT_EQ(instance.BaseKey(), Bit(0) | Bit(5) | Bit(8));
    instance.EffectKey(0);
    EXPECT_EQ(instance.BaseKey(), Bit(0) | Bit(5) | Bit(8)) << "bits are never removed";
    // MatchKey compares the whole key. Bit 0 is set in this instance, but bits 5 and 8 are too, so
    // a key of bit 0 alone does not match.
    EXPECT_FALSE(instance.MatchKey(static_cast<int>(Bit(0))));
}

TEST_F(CalbrixEffects, TheDrawContextDecidesTheContextPartOfTheKey)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);
    AutoPtr<GraphicScheme> scheme = new GraphicScheme;
    // The context keeps this scheme for the whole test, so the mode changes below reach the next
    // computation without a new context.
    ADrawContext* context = Context(scheme.get());

    // The reflection-map bit stays without a context and is cleared with one.
    CalbrixAdvancedEffectInstance reflecting(*effect, 0);
    reflecting.EffectKey(512 | 1);
    // 512 becomes bit 11 and 1 becomes bit 0. The context takes bit 11 out of the computed key
    // only; the base key still holds it afterwards, so a later computation without a context finds
    // it again.
    EXPECT_EQ(reflecting.ComputeSpecializationKey(nullptr), Bit(11) | Bit(0));
    EXPECT_EQ(reflecting.ComputeSpecializationKey(context), Bit(0));
    EXPECT_EQ(reflecting.BaseKey(), Bit(11) | Bit(0));

    // OIT mode 7 and 1, then a computation without a context starts from the base key again.
    CalbrixAdvancedEffectInstance transparent(*effect, 0);
    transparent.EffectKey(1);
    scheme->OITMode(7);
    // Mode 7 adds bit 20 and mode 1 adds bit 15, with neither left over when the mode changes.
    // Each computation starts from the base key, which here is bit 0.
    EXPECT_EQ(transparent.ComputeSpecializationKey(context), Bit(0) | Bit(20));
    EXPECT_EQ(transparent.ComputeSpecializationKey(nullptr), Bit(0));
    scheme->OITMode(1);
    EXPECT_EQ(transparent.ComputeSpecializationKey(context), Bit(0) | Bit(15));
    // The mode goes from 1 to 0 with no other change and no computation without a context in
    // between. The key still follows, so a new mode is noticed by itself, unlike a removed light.
    scheme->OITMode(0);
    EXPECT_EQ(transparent.ComputeSpecializationKey(context), Bit(0));
    scheme->OITMode(1);
    EXPECT_EQ(transparent.ComputeSpecializationKey(context), Bit(0) | Bit(15));
    EXPECT_EQ(transparent.ComputeSpecializationKey(nullptr), Bit(0));
    scheme->OITMode(0);

    // Shadows from the first light's shadower; soft shadows from its fragment's name.
    const struct {
        const wchar_t* shadower; // null: a light without shadows; empty: no light
        int instanceKey;
        // In the first two rows the instance asks for shadows and soft shadows, but without a
        // shadower the context takes both bits away. A shadower brings bit 3 even when the
        // instance did not ask. Bit 4 comes either from the instance's request or, in the last
        // row, from the shadower fragment's name.
        unsigned key;
    } shadows[] = {
        {L"", 8 | 4096, 0},
        {nullptr, 8 | 4096, 0},
        {L"shadowerPlain", 0, Bit(3)},
        {L"shadowerPlain", 8 | 4096, Bit(3) | Bit(4)},
        {L"shadowerExpVar4", 0, Bit(3) | Bit(4)},
    };
    for (const auto& s : shadows) {
        SCOPED_TRACE(s.shadower ? Win::ToUtf8(s.shadower) : "no shadower");
        AutoPtr<GraphicScheme> lit = new GraphicScheme;
        // Null and the empty string mean different things here: null passes this test and gives a
        // light without a shadower, while the empty string gives a scheme with no light at all.
        if (!s.shadower || *s.shadower) {
            AutoPtr<LightInstance> light = new LightInstance(BasicLightValues{});
            if (s.shadower)
                light->Shadower(new AFragment(N(s.shadower)));
            lit->AddLightInstance(light.get(), 0);
        }
        // A new instance and a new context for each row keep the stored key of one row out of the
        // next.
        CalbrixAdvancedEffectInstance instance(*effect, 0);
        instance.EffectKey(s.instanceKey);
        EXPECT_EQ(instance.ComputeSpecializationKey(Context(lit.get())), s.key);
    }

    // Image-based lighting and tone mapping are the draw target's to decide; without one the
    // base key's bits stay.
    {
        CalbrixAdvancedEffectInstance instance(*effect, 0);
        instance.EffectKey(1024 | 8192);
        // 1024 and 8192 become bits 12 and 19. This context has no draw target attached, so
        // nothing decides against them and they stay.
        EXPECT_EQ(instance.ComputeSpecializationKey(Context()), Bit(12) | Bit(19));
        std::unique_ptr<GRxDMDrawTarget> target(static_cast<GRxDMDrawTarget*>(m_factory->CreateDrawTarget()));
        ASSERT_NE(target, nullptr);
        // Both features have to be off on the target, or the zero expected below would not follow.
        // The assertions stop the test if the default ever changes.
        ASSERT_FALSE(target->IsImageBasedLightingActive());
        ASSERT_FALSE(target->IsToneMapping());
        ADrawContext* drawn = Context();
        target->AttachToDrawContext(drawn);
        CalbrixAdvancedEffectInstance other(*effect, 0);
        other.EffectKey(1024 | 8192);
        EXPECT_EQ(other.ComputeSpecializationKey(drawn), 0u);
        // The context lives on in m_contexts, while the target is destroyed at the end of this
        // block. Detaching first keeps the context from pointing to a target that is gone.
        GRxDMDrawTarget::DetachFromDrawContext(drawn);
    }

    // Point and spot lights (types 1 and 2) need all light types; any light of the scheme.
    for (int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        AutoPtr<GraphicScheme> lit = new GraphicScheme;
        // The light at position 0 has default values, which do not ask for bit 13, and the light
        // with the chosen type goes to position 5. The bit can therefore only come from a check
        // that looks past the first light.
        lit->AddLightInstance(new LightInstance(BasicLightValues{}), 0);
        BasicLightValues values;
        values.type = type;
        lit->AddLightInstance(new LightInstance(values), 5);
        CalbrixAdvancedEffectInstance instance(*effect, 0);
        // Types 0 and 3 leave the key at 0; types 1 and 2 bring bit 13, though the instance's own
        // key is empty.
        EXPECT_EQ(instance.ComputeSpecializationKey(Context(lit.get())), type == 1 || type == 2 ? Bit(13) : 0u);
    }
}

TEST_F(CalbrixEffects, AKeyIsRecomputedForANewSceneLightSetOrValuesAndForACopy)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);
    AutoPtr<GraphicScheme> scheme = new GraphicScheme;
    AutoPtr<LightInstance> light = new LightInstance(BasicLightValues{});
    light->Shadower(new AFragment(N(L"shadowerPlain")));
    scheme->AddLightInstance(light.get(), 0);
    ADrawContext* context = Context(scheme.get());

    CalbrixAdvancedEffectInstance instance(*effect, 0);
    // The instance has an empty base key, so bit 3 comes from the light's shadower alone. This
    // result is now stored with the state it was computed for.
    EXPECT_EQ(instance.ComputeSpecializationKey(context), Bit(3));
    // Without the light the stored key stays until something the check looks at changes.
    scheme->RemoveAllInstances();
    EXPECT_EQ(instance.ComputeSpecializationKey(context), Bit(3));

    // The copy takes over the current key, as CurrentKey shows, but not the knowledge of what it
    // was computed for. Its first computation therefore looks at the scheme, finds no light and
    // gives 0, while the original goes on answering with its stored bit 3.
    AutoPtr<EffectInstance> copy = instance.Clone();
    ASSERT_NE(Own(copy.get()), nullptr);
    EXPECT_EQ(Own(copy.get())->CurrentKey(), Bit(3));
    EXPECT_EQ(Own(copy.get())->ComputeSpecializationKey(context), 0u) << "a copy computes its key anew";
    EXPECT_EQ(instance.ComputeSpecializationKey(context), Bit(3));

    // Each entry changes one of the things that make a stored key out of date, and nothing else.
    // The lambdas capture nothing, so they convert to the plain function pointer of the table and
    // get what they change as arguments.
    const struct {
        const char* why;
        void (*change)(AVirtualDevice&, GraphicScheme&, CalbrixAdvancedEffectInstance&);
    } triggers[] = {
        {"scene stamp", [](AVirtualDevice& d, GraphicScheme&, CalbrixAdvancedEffectInstance&) { d.NextSceneStamp(); }},
        {"light set",
         [](AVirtualDevice&, GraphicScheme& s, CalbrixAdvancedEffectInstance&) { s.ActivateLightSet(new LightSet); }},
        {"dirty values",
         [](AVirtualDevice&, GraphicScheme&, CalbrixAdvancedEffectInstance& i) { i.Glossiness(0.5f); }},
    };
    for (const auto& t : triggers) {
        SCOPED_TRACE(t.why);
        // Each round puts the light back, lets a new instance store bit 3 and takes the light away
        // again. That removal alone would leave the key as it is, so the 0 at the end is the doing
        // of the change under test.
        CalbrixAdvancedEffectInstance stale(*effect, 0);
        scheme->AddLightInstance(light.get(), 0);
        ASSERT_EQ(stale.ComputeSpecializationKey(context), Bit(3));
        scheme->RemoveAllInstances();
        t.change(*m_device, *scheme, stale);
        EXPECT_EQ(stale.ComputeSpecializationKey(context), 0u);
    }
}

// Accessors

TEST_F(CalbrixEffects, ParametersStartAtTheirDefaults)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->Parameters().size(), static_cast<std::size_t>(kCbxParameterCount));
    // The position in this list is the parameter's index, the number behind the kCbx constants, so
    // the order matters as much as the names.
    const wchar_t* const names[kCbxParameterCount] = {
        L"EmissiveColor", L"AmbientColor", L"DiffuseColor", L"SpecularColor", L"DiffuseTexture",
        L"DiffuseTexCoordTransMatrix", L"TextureOnOff", L"AverageColor", L"BumpTexture", L"BumpTexCoordTransMatrix",
        L"ReflectionMap", L"ReflectionMapTransMatrix", L"EnvironmentTexture", L"EnvironmentTexCoordTransMatrix",
        L"TexCoordMode", L"TexOpMode", L"Miscellaneous", L"DiffuseSampler", L"BumpSampler", L"CubeDiffuseSampler",
        L"ClippingPlaneFlag", L"InverseBumpMapSize", L"LightEnable", L"BumpAmount",
    };
    for (int i = 0; i < kCbxParameterCount; ++i)
        EXPECT_EQ(effect->Parameters()[static_cast<std::size_t>(i)].name, N(names[i])) << i;
    // The indices of the four texture parameters in the list above: DiffuseTexture 4, BumpTexture
    // 8, ReflectionMap 10 and EnvironmentTexture 12.
    EXPECT_EQ(effect->TextureIndexMap(), (std::vector<int>{4, 8, 10, 12}));

    AutoPtr<EffectInstance> made = effect->NewInstance();
    CalbrixAdvancedEffectInstance* instance = Own(made.get());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->EmissiveColor(), (vec3<float>{0, 0, 0}));
    EXPECT_EQ(instance->DiffuseColor(), (vec3<float>{1, 1, 1}));
    // Glossiness, opacity, reflection blend and alpha test reference share the one parameter
    // Miscellaneous, whose default is therefore 1, 1, 0, 0.
    EXPECT_EQ(instance->Glossiness(), 1.0f);
    EXPECT_EQ(instance->Opacity(), 1.0f);
    EXPECT_EQ(instance->ReflectionBlend(), 0.0f);
    EXPECT_EQ(instance->AlphaTestReference(), 0.0f);
    EXPECT_TRUE(instance->TextureOnOff());
    EXPECT_TRUE(instance->LightingEnable());
    EXPECT_FALSE(instance->ClippingEnable());
    EXPECT_EQ(instance->BumpMapAmount(), 1.0f);
    // Without a bump texture the inverse size is that of a map of 256 by 256 pixels. The same
    // value returns when a bump texture is taken away.
    EXPECT_EQ(Floats(*instance, L"InverseBumpMapSize", 2), (std::vector<float>{1.0f / 256, 1.0f / 256}));
    EXPECT_EQ(instance->DiffuseTextureMatrix(), mat4<float>::Identity());
    // Starting values do not count as writes, so a new instance is not dirty.
    EXPECT_FALSE(instance->ValuesDirty());
}

TEST_F(CalbrixEffects, AccessorsWriteTheirOwnParametersOnly)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);

    // The four components of Miscellaneous are written one at a time.
    using Misc = CalbrixAdvancedEffectInstance;
    const struct {
        const char* name;
        void (*set)(Misc&, float);
        float (*get)(const Misc&);
    } misc[] = {
        {"Glossiness", [](Misc& i, float v) { i.Glossiness(v); }, [](const Misc& i) { return i.Glossiness(); }},
        {"Opacity", [](Misc& i, float v) { i.Opacity(v); }, [](const Misc& i) { return i.Opacity(); }},
        {"ReflectionBlend", [](Misc& i, float v) { i.ReflectionBlend(v); },
         [](const Misc& i) { return i.ReflectionBlend(); }},
        {"AlphaTestReference", [](Misc& i, float v) { i.AlphaTestReference(v); },
         [](const Misc& i) { return i.AlphaTestReference(); }},
    };
    // In the order of the table above, which is also the order of the components inside
    // Miscellaneous.
    const float defaults[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < std::size(misc); ++i) {
        SCOPED_TRACE(misc[i].name);
        CalbrixAdvancedEffectInstance instance(*effect, 0);
        // Writes one component and then reads all four. With i = 1 the expected values are 1, 0.3,
        // 0, 0; a setter that wrote the whole vector, or the wrong component, would show in one of
        // the others.
        misc[i].set(instance, 0.3f);
        for (std::size_t k = 0; k < std::size(misc); ++k)
            EXPECT_FLOAT_EQ(misc[k].get(instance), k == i ? 0.3f : defaults[k]) << misc[k].name;
    }

    CalbrixAdvancedEffectInstance instance(*effect, 0);
    instance.DiffuseColor({0.25f, 0.5f, 0.75f});
    // The setter takes three components but the parameter has four; the fourth is written as 1.
    // The getter leaves it out again.
    EXPECT_EQ(Floats(instance, L"DiffuseColor", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(instance.DiffuseColor(), (vec3<float>{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(instance.EmissiveColor(), (vec3<float>{0, 0, 0}));
    // An average colour of three components is stored opaque, whatever it was before.
    instance.AverageColor(vec4<float>{0.1f, 0.1f, 0.1f, 0.25f});
    instance.AverageColor(vec3<float>{0.2f, 0.4f, 0.6f});
    EXPECT_EQ(Floats(instance, L"AverageColor", 4), (std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f}));

    // Transparent by its property or by a colour with alpha below 1.
    const vec4<float> half{1, 1, 1, 0.5f}, opaque{1, 1, 1, 1};
    ADrawContext* context = Context();
    // The property is not set yet, so the colour's alpha decides: 0.5 is transparent and 1 is not.
    // With a null colour only the property is left. Once the property is set, an opaque colour no
    // longer makes a difference.
    EXPECT_TRUE(instance.IsTransparent(*context, &half));
    EXPECT_FALSE(instance.IsTransparent(*context, &opaque));
    EXPECT_FALSE(instance.IsTransparent(*context, nullptr));
    instance.IsTransparent(true);
    EXPECT_TRUE(instance.IsTransparent(*context, &opaque));
    EXPECT_TRUE(instance.IsPropSet(CalbrixEffectInstance::kTransparent));
    instance.IsTransparent(false);
    EXPECT_FALSE(instance.IsPropSet(CalbrixEffectInstance::kTransparent));
    // This class does not take up the instanced flag: setting it reports false, and reading it
    // afterwards still gives false.
    EXPECT_FALSE(instance.InstancedFlag(true));
    EXPECT_FALSE(instance.InstancedFlag());
}

TEST_F(CalbrixEffects, TexturesBringTheirCompanionValues)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);
    CalbrixAdvancedEffectInstance instance(*effect, 0);

    // Each of the texture's companion values is set to something other than its default, so a
    // value that was not copied cannot pass for one that was.
    AutoPtr<GRxTextureInstance> diffuse = Texture(2, 2);
    AutoPtr<ASamplerState> sampler = new ASamplerState;
    diffuse->SamplerState(sampler.get());
    diffuse->Transform(Scale(2));
    // The casts use plain numbers instead of enumerators, because the parameters are expected to
    // hold the very same numbers as integers.
    diffuse->SetTexCoordType(static_cast<_DMTEXCOORDTYPE>(3));
    diffuse->SetTexOpType(static_cast<_DMTEXOPTYPE>(5));
    diffuse->CutoutMap(true);
    // This one call copies the transform, the sampler (into the plain and the cube slot), the two
    // modes and the cutout mark. They are read at this moment, so the texture has to be set up
    // before it is bound.
    instance.DiffuseTexture(diffuse.get());
    EXPECT_EQ(instance.DiffuseTexture(), diffuse.get());
    EXPECT_EQ(instance.DiffuseTextureMatrix(), Scale(2));
    EXPECT_EQ(instance.GetSampler(kCbxDiffuseSampler), sampler.get());
    EXPECT_EQ(instance.GetSampler(kCbxCubeDiffuseSampler), sampler.get());
    std::int32_t mode = 0;
    EXPECT_TRUE(instance.GetInt(kCbxTexCoordMode, mode));
    EXPECT_EQ(mode, 3);
    EXPECT_TRUE(instance.GetInt(kCbxTexOpMode, mode));
    EXPECT_EQ(mode, 5);
    EXPECT_TRUE(instance.IsPropSet(CalbrixEffectInstance::kCutout));
    // Null puts the companions back: identity matrix, no sampler, coordinate mode 0 and no cutout
    // mark. If they stayed, the next drawing without a texture would still carry the settings of
    // the old one.
    instance.DiffuseTexture(nullptr);
    EXPECT_EQ(instance.DiffuseTexture(), nullptr);
    EXPECT_EQ(instance.DiffuseTextureMatrix(), mat4<float>::Identity());
    EXPECT_EQ(instance.GetSampler(kCbxDiffuseSampler), nullptr);
    EXPECT_TRUE(instance.GetInt(kCbxTexCoordMode, mode));
    EXPECT_EQ(mode, 0);
    EXPECT_FALSE(instance.IsPropSet(CalbrixEffectInstance::kCutout));

    // The bump map's size gives the inverse size; a raster without pixels keeps the last one.
    const struct {
        unsigned width, height;
        bool texture;
        // The rows share one instance and depend on their order. 4 by 2 gives 0.25 and 0.5. The
        // next two have a side of 0, which has no inverse, so they must still show the first row's
        // values. The row without a texture goes back to 1/256.
        std::vector<float> inverse;
    } bumps[] = {
        {4, 2, true, {0.25f, 0.5f}},
        {0, 8, true, {0.25f, 0.5f}},
        {8, 0, true, {0.25f, 0.5f}},
        {0, 0, false, {1.0f / 256, 1.0f / 256}},
        {16, 32, true, {1.0f / 16, 1.0f / 32}},
    };
    for (const auto& b : bumps) {
        SCOPED_TRACE(std::to_string(b.width) + "x" + std::to_string(b.height));
        AutoPtr<GRxTextureInstance> bump;
        if (b.texture) {
            bump = Texture(b.width, b.height);
            bump->Transform(Scale(3));
        }
        instance.BumpTexture(bump.get());
        EXPECT_EQ(instance.BumpTexture(), bump.get());
        EXPECT_EQ(Floats(instance, L"InverseBumpMapSize", 2), b.inverse);
        // The matrix follows the texture even when the size does not: rows with an empty raster
        // still bring their scale of 3, and no texture gives the identity.
        const mat4<float> transform = b.texture ? Scale(3) : mat4<float>::Identity();
        EXPECT_EQ(Floats(instance, L"BumpTexCoordTransMatrix", 16),
                  std::vector<float>(transform.m.begin(), transform.m.end()));
    }

    AutoPtr<GRxTextureInstance> reflection = Texture(1, 1);
    reflection->Transform(Scale(4));
    instance.ReflectionMap(reflection.get());
    EXPECT_EQ(instance.ReflectionMap(), reflection.get());
    // Asking for one float reads the matrix's first element, which is the scale factor, or 1 for
    // the identity.
    EXPECT_EQ(Floats(instance, L"ReflectionMapTransMatrix", 1)[0], 4.0f);
    instance.ReflectionMap(nullptr);
    EXPECT_EQ(instance.ReflectionMap(), nullptr);
    EXPECT_EQ(Floats(instance, L"ReflectionMapTransMatrix", 1)[0], 1.0f);

    // A texture of another class is no GRxTextureInstance.
    AutoPtr<TextureInstance> plain = new TextureInstance;
    // SetTexture by index goes round the DiffuseTexture setter and stores a texture of the base
    // class. The getter has to check the class, since handing it out as a GRxTextureInstance would
    // be a wrong cast.
    instance.SetTexture(kCbxDiffuseTexture, plain.get());
    EXPECT_EQ(instance.DiffuseTexture(), nullptr);
}

TEST_F(CalbrixEffects, ValueEqualityAddsKeysPropertiesAndTheEnvironment)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP, BitStatus()));
    ASSERT_NE(effect, nullptr);
    AutoPtr<GRxTextureInstance> environment = Texture(1, 1);

    // The shared bit is the pool's own mark and must not count, or an instance kept in a pool
    // would no longer match a new one with the same values. The transparent and cutout bits change
    // the drawing and do count.
    const struct {
        const char* why;
        void (*change)(CalbrixAdvancedEffectInstance&, GRxTextureInstance*);
        bool equal;
    } cases[] = {
        {"nothing", [](CalbrixAdvancedEffectInstance&, GRxTextureInstance*) {}, true},
        {"shared bit", [](CalbrixAdvancedEffectInstance& i, GRxTextureInstance*) {
             i.SetProperty(CalbrixEffectInstance::kShared, true);
         }, true},
        {"environment texture",
         [](CalbrixAdvancedEffectInstance& i, GRxTextureInstance* t) { i.EnvironmentTexture(t); }, false},
        {"transparent bit", [](CalbrixAdvancedEffectInstance& i, GRxTextureInstance*) { i.IsTransparent(true); }, false},
        {"cutout bit", [](CalbrixAdvancedEffectInstance& i, GRxTextureInstance*) {
             i.SetProperty(CalbrixEffectInstance::kCutout, true);
         }, false},
        {"base key", [](CalbrixAdvancedEffectInstance& i, GRxTextureInstance*) { i.EffectKey(1); }, false},
        {"a value", [](CalbrixAdvancedEffectInstance& i, GRxTextureInstance*) { i.Opacity(0.5f); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The two instances differ in their second constructor argument. The first row expects
        // them to be equal all the same, so that argument takes no part in the comparison.
        CalbrixAdvancedEffectInstance a(*effect, 0), b(*effect, 1);
        c.change(b, environment.get());
        EXPECT_EQ(a.ValueEquals(static_cast<const EffectInstance*>(&b)), c.equal);
        // The comparison is made from both sides, because either the changed or the unchanged
        // instance may be the one that asks.
        EXPECT_EQ(b.ValueEquals(static_cast<const EffectInstance*>(&a)), c.equal);
    }
    // Equal base keys, but one current key computed with a context (which clears bit 11).
    CalbrixAdvancedEffectInstance reflecting(*effect, 0), computed(*effect, 1);
    reflecting.EffectKey(512);
    computed.EffectKey(512);
    EXPECT_TRUE(reflecting.ValueEquals(static_cast<const EffectInstance*>(&computed)));
    // Both base keys hold bit 11. The computation clears it from this instance's current key,
    // which is then 0 while the other's is still bit 11, so the two would draw with different
    // variants.
    computed.ComputeSpecializationKey(Context());
    EXPECT_FALSE(reflecting.ValueEquals(static_cast<const EffectInstance*>(&computed)));

    CalbrixAdvancedEffectInstance a(*effect, 0);
    // The same effect, but an instance of the base class: it has no keys or properties to compare,
    // so the answer is false, as it is for null.
    EffectInstance plain(effect);
    EXPECT_FALSE(a.ValueEquals(static_cast<const EffectInstance*>(&plain))) << "another class";
    EXPECT_FALSE(a.ValueEquals(static_cast<const EffectInstance*>(nullptr)));
}

// Variants

TEST_F(CalbrixEffects, AnUpdateCompilesTheVariantOfTheKeysMacrosInTableOrder)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetEffect(kP | kN | kT, BitStatus()));
    ASSERT_NE(effect, nullptr);
    AutoPtr<EffectInstance> made = effect->NewInstance();
    CalbrixAdvancedEffectInstance* instance = Own(made.get());
    ASSERT_NE(instance, nullptr);
    instance->EffectKey(128 | 1); // bump first in the instance key, diffuse first in the table
    instance->BumpMapAmount(0.5f);
    instance->EmissiveColor({0.1f, 0.2f, 0.3f});
    AutoPtr<ABlendState> blend = new ABlendState(m_device);
    instance->OverrideState()->blend = blend.get();
    ADrawContext* context = Context();

    // The factory's start leaves entries of its own in the trace, so it is emptied here and what
    // follows counts from this Apply on.
    Trace::Clear();
    instance->Apply(context);
    const std::vector<std::string> compiles = Trace::Matching("nimbal.EffectCache.Compile ");
    ASSERT_EQ(compiles.size(), 1u);
    EXPECT_NE(compiles[0].find("[DIFFUSE_TEXTURE,BUMP_TEXTURE]"), std::string::npos) << compiles[0];
    // A failed compilation also leaves a Compile entry, marked as failed, so finding one entry is
    // not enough.
    EXPECT_EQ(compiles[0].find("failed"), std::string::npos) << compiles[0];
    ASSERT_NE(effect->CurrentSpecialization(), nullptr);
    // The diffuse bit 0 and the bump bit 9, a key of 513.
    EXPECT_EQ(effect->CurrentSpecialization()->key, Bit(0) | Bit(9));
    IRenderEffect* variant = effect->CurrentSpecialization()->effect.get();
    ASSERT_NE(variant, nullptr);
    const std::string name = variant->Name()->Utf8();
    // The variant's name ends with its macros in brackets, so two variants of one file have
    // different names. The terminate entries below rely on that.
    EXPECT_EQ(name.substr(name.find('[')), "[DIFFUSE_TEXTURE,BUMP_TEXTURE]");
    EXPECT_EQ(effect->GetPassCount(), 1);

    // The variant draws with a local instance holding the translated values.
    EffectInstance* local = context->AppliedEffectInstance();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->Effect(), variant);
    EXPECT_EQ(Floats(*local, L"BumpAmount", 1)[0], 0.5f);
    EXPECT_EQ(Floats(*local, L"EmissiveColor", 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    // The override state has to reach the local instance, since that is the one applied to the
    // context; left on the outer instance it would have no effect on the drawing.
    EXPECT_EQ(local->OverrideState()->blend.get(), blend.get());
    // Applying clears the dirty mark. If it stayed, the key would be computed again at the next
    // Apply.
    EXPECT_FALSE(instance->ValuesDirty());

    // The same key again: no new variant, nothing terminated, the same local instance.
    const int compileCount = m_device->EffectCache()->CompileCount();
    // The variant's key has not changed, so this Apply may neither compile nor terminate anything,
    // and the context must still hold the same local instance. A new one here would mean one per
    // draw call.
    instance->Apply(context);
    EXPECT_EQ(effect->SpecializationKeys(), (std::vector<unsigned>{Bit(0) | Bit(9)}));
    EXPECT_EQ(Trace::Count("nimbal.Effect.Terminate"), 0);
    EXPECT_EQ(context->AppliedEffectInstance(), local);
    EXPECT_EQ(m_device->EffectCache()->CompileCount(), compileCount);

    // Another key makes a second variant and terminates the first; back again compiles nothing.
    AutoPtr<EffectInstance> plain = effect->NewInstance();
    plain->Apply(context);
    // The keys are listed in the order in which the variants were made, not by value: 513 came
    // first, then 0 for the instance without options.
    EXPECT_EQ(effect->SpecializationKeys(), (std::vector<unsigned>{Bit(0) | Bit(9), 0u}));
    // The trace was last emptied before the first Apply, so the count covers the whole test up to
    // here: the first variant was terminated once, when the key changed.
    EXPECT_EQ(Trace::Count("nimbal.Effect.Terminate " + variant->Name()->Utf8()), 1);
    EXPECT_EQ(context->AppliedEffectInstance()->Effect(), effect->CurrentSpecialization()->effect.get());
    instance->Apply(context);
    EXPECT_EQ(effect->CurrentSpecialization()->effect.get(), variant);
    EXPECT_EQ(effect->SpecializationKeys().size(), 2u);
    // Three changes of variant, but only one compilation since the count was taken: that of the
    // plain variant. Going back found the first one by its key.
    EXPECT_EQ(m_device->EffectCache()->CompileCount(), compileCount + 1);
    // The local instance gets its values again after the switch back; the plain instance's default
    // of 1 must not be left in it.
    EXPECT_EQ(Floats(*context->AppliedEffectInstance(), L"BumpAmount", 1)[0], 0.5f);
}

TEST_F(CalbrixEffects, TheCurrentVariantAnswersForTheEffect)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    auto* effect = Advanced(manager->GetLineEffect(3, false, false));
    ASSERT_NE(effect, nullptr);
    ADrawContext* context = Context();
    EXPECT_EQ(effect->GetPassCount(), 0) << "no variant yet";
    // Without a variant there is no pass to activate. The call has to do nothing, and above all
    // must not make a variant by itself.
    effect->ActivatePass(context, 0);
    EXPECT_EQ(effect->CurrentSpecialization(), nullptr);

    EffectInstance* instance = manager->GetLineEffectInstance(3, false, false);
    // Apply is what picks the variant. From here on the effect passes questions about passes and
    // vertex format to it.
    instance->Apply(context);
    ASSERT_NE(effect->CurrentSpecialization(), nullptr);
    IRenderEffect* variant = effect->CurrentSpecialization()->effect.get();
    EXPECT_EQ(effect->RequiredVertexFormat(0), variant->RequiredVertexFormat(0));
    EXPECT_EQ(effect->GetPassCount(), 5);
    effect->ActivatePass(context, 7);
    EXPECT_EQ(context->CurrentPass(), 0) << "a pass out of range changes nothing";
    effect->ActivatePass(context, 3);
    EXPECT_EQ(context->CurrentPass(), 3);

    // Terminating ends the variant first, then the effect itself.
    Trace::Clear();
    effect->Terminate(m_device);
    const std::vector<std::string> ends = Trace::Matching("nimbal.Effect.Terminate ");
    ASSERT_EQ(ends.size(), 2u);
    // The outer effect refers to the variant, so the variant ends while its owner is still there.
    // The order of the trace entries is the order of the calls.
    EXPECT_EQ(ends[0], "nimbal.Effect.Terminate " + variant->Name()->Utf8());
    EXPECT_EQ(ends[1], "nimbal.Effect.Terminate " + effect->Name()->Utf8());
}

TEST_F(CalbrixEffects, OnlyTheGroupsOfTheKeyAreTranslatedIntoTheVariant)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    // This source declares the parameters whatever macros are set. Whether a value arrives in the
    // variant is then up to the key alone, and not to a declaration that the preprocessor took
    // out.
    const std::wstring path = Write("shuffled.hlsl", kAllParametersShuffled);
    const struct {
        int instanceKey;
        bool diffuse, bump, environment;
    } cases[] = {
        {0, false, false, false},
        {1, true, false, false},
        {128, false, true, false},
        {2, false, false, true},
        {1 | 2 | 128, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instanceKey);
        // A new effect for each row: on a shared one, values translated in an earlier row could
        // still stand in the variant.
        AutoPtr<CalbrixAdvancedEffect> effect = new CalbrixAdvancedEffect(*m_device, path);
        AutoPtr<EffectInstance> made = effect->NewInstance();
        CalbrixAdvancedEffectInstance* instance = Own(made.get());
        instance->EffectKey(c.instanceKey);
        // Each row writes the same values, whether its key asks for them or not. What differs
        // between the rows afterwards is only what the key let through.
        instance->EmissiveColor({0.1f, 0.2f, 0.3f});
        instance->DiffuseColor({0.4f, 0.5f, 0.6f});
        instance->SetInt(kCbxTexCoordMode, 3);
        instance->BumpMapAmount(0.25f);
        AutoPtr<GRxTextureInstance> reflection = Texture(1, 1);
        reflection->Transform(Scale(4));
        instance->ReflectionMap(reflection.get());
        instance->SetFloats(kCbxEnvironmentTexCoordTransMatrix, Scale(5).m.data(), 16);
        instance->Opacity(0.5f);
        instance->LightingEnable(false);
        instance->ClippingEnable(true);

        ADrawContext* context = Context();
        instance->Apply(context);
        ASSERT_EQ(Win::Testing::MessageBoxes().size(), 0u);
        EffectInstance* local = context->AppliedEffectInstance();
        ASSERT_NE(local, nullptr);
        ASSERT_EQ(local->Effect(), effect->CurrentSpecialization()->effect.get());

        EXPECT_EQ(Floats(*local, L"EmissiveColor", 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
        EXPECT_EQ(Floats(*local, L"DiffuseColor", 4), (std::vector<float>{0.4f, 0.5f, 0.6f, 1.0f}));
        // Glossiness keeps its default of 1, the opacity set above is 0.5, and the other two stay
        // 0. Together with the colours and the two switches this is translated for every key.
        EXPECT_EQ(Floats(*local, L"Miscellaneous", 4), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.0f}));
        // The variable starts with the opposite of the expected value before each read, first true
        // and then false, so a GetBool that reports success without writing is found out. The mode
        // below starts at -1 for the same reason.
        bool flag = true;
        EXPECT_TRUE(local->GetBool(local->ParameterIndex(N(L"LightEnable")), flag));
        EXPECT_FALSE(flag);
        EXPECT_TRUE(local->GetBool(local->ParameterIndex(N(L"ClippingPlaneFlag")), flag));
        EXPECT_TRUE(flag);
        std::int32_t mode = -1;
        EXPECT_TRUE(local->GetInt(local->ParameterIndex(N(L"TexCoordMode")), mode));
        // The coordinate mode belongs to the diffuse texture's group. Without bit 0 the local
        // instance keeps the 0 declared in the file.
        EXPECT_EQ(mode, c.diffuse ? 3 : 0);
        // The file declares 9, a number used nowhere else, so it marks a value that was not
        // translated. The effect's own default would have been 1.
        EXPECT_EQ(Floats(*local, L"BumpAmount", 1)[0], c.bump ? 0.25f : 9.0f);
        // The reflection matrix goes with the environment bit, which instance key 2 sets. Without
        // it the matrix is 0, as the file gives it no value, although the instance holds a scale
        // of 4.
        EXPECT_EQ(Floats(*local, L"ReflectionMapTransMatrix", 1)[0], c.environment ? 4.0f : 0.0f);
        EXPECT_EQ(Floats(*local, L"EnvironmentTexCoordTransMatrix", 1)[0], 0.0f) << "never translated";
    }
}

TEST_F(CalbrixEffects, WideLineKeysRewriteTheStageEntryPoints)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    const std::wstring path = manager->FileTable().VariantPath(DMEffectFileTable::kVariantWideLine);
    // Each entry point shifts the line by the pixels in its name, and each shift is one pass.
    // Width 2 is a square of 2 by 2 shifts, X 0 or 1 and Y 0 or -1. Width 3 is a cross of 5. Width
    // 4 is a grid of 4 by 4 without its corners, 16 - 4 = 12.
    const std::vector<const wchar_t*> two = {L"VS_CalbrixBasicWideLineZeroXZeroY", L"VS_CalbrixBasicWideLineZeroXNegY",
                                             L"VS_CalbrixBasicWideLinePosXZeroY", L"VS_CalbrixBasicWideLinePosXNegY"};
    const std::vector<const wchar_t*> three = {
        L"VS_CalbrixBasicWideLineZeroXPosY", L"VS_CalbrixBasicWideLineNegXZeroY", L"VS_CalbrixBasicWideLineZeroXZeroY",
        L"VS_CalbrixBasicWideLinePosXZeroY", L"VS_CalbrixBasicWideLineZeroXNegY"};
    const std::vector<const wchar_t*> four = {
        L"VS_CalbrixBasicWideLineZeroXPosY",  L"VS_CalbrixBasicWideLinePosXPosY",   L"VS_CalbrixBasicWideLineNegXZeroY",
        L"VS_CalbrixBasicWideLineZeroXZeroY", L"VS_CalbrixBasicWideLinePosXZeroY",  L"VS_CalbrixBasicWideLinePos2XZeroY",
        L"VS_CalbrixBasicWideLineNegXNegY",   L"VS_CalbrixBasicWideLineZeroXNegY",  L"VS_CalbrixBasicWideLinePosXNegY",
        L"VS_CalbrixBasicWideLinePos2XNegY",  L"VS_CalbrixBasicWideLineZeroXNeg2Y", L"VS_CalbrixBasicWideLinePosXNeg2Y"};
    const std::vector<const wchar_t*> plain = {L"VS_CalbrixBasic"};
    // Bits 5, 6 and 7 stand for widths 2, 3 and 4, and other bits such as 0 and 8 leave the plain
    // entry points. If more than one width bit is set the widest wins: 5 with 6 gives three, 5
    // with 7 gives four. Since keys only gain bits, that combination can arise.
    const struct {
        unsigned key;
        const std::vector<const wchar_t*>* vertex;
        const wchar_t* pixel;
    } cases[] = {
        {0, &plain, L"PS_CalbrixBasic"},
        {Bit(0) | Bit(8), &plain, L"PS_CalbrixBasic"},
        {Bit(5), &two, L"PS_CalbrixBasicWideLine"},
        {Bit(6), &three, L"PS_CalbrixBasicWideLine"},
        {Bit(7), &four, L"PS_CalbrixBasicWideLine"},
        {Bit(5) | Bit(6), &three, L"PS_CalbrixBasicWideLine"},
        {Bit(5) | Bit(7), &four, L"PS_CalbrixBasicWideLine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        AutoPtr<CalbrixAdvancedEffect> effect = new CalbrixAdvancedEffect(*m_device, path);
        // Called directly with a key, so the entry points can be checked without an instance or a
        // draw context.
        effect->UpdateShaders(c.key);
        std::vector<const UString*> vertex, pixel;
        for (const wchar_t* name : *c.vertex)
            vertex.push_back(N(name));
        // The pixel stage has one entry for each vertex entry, all with the same name, because the
        // two lists are read together pass by pass.
        pixel.assign(vertex.size(), N(c.pixel));
        EXPECT_EQ(effect->EntryPoints(0), vertex);
        EXPECT_EQ(effect->EntryPoints(1), pixel);
    }
}

TEST_F(CalbrixEffects, WideLinesDrawOnePassPerPixelOffsetOnBothDeviceClasses)
{
    for (std::uint32_t driverType : {8u, 3u}) {
        GRxDMCalbrixEffectManager* manager = StartManager(driverType);
        ASSERT_NE(manager, nullptr);
        // The pass counts are the lengths of the entry point lists for widths 2, 3 and 4.
        for (const auto& [width, passes] : {std::pair{2, 4}, std::pair{3, 5}, std::pair{4, 12}}) {
            SCOPED_TRACE(std::to_string(driverType) + ": width " + std::to_string(width));
            EffectInstance* instance = manager->GetLineEffectInstance(width, false, true);
            ASSERT_NE(instance, nullptr);
            ADrawContext* context = Context();
            // The pass count comes from the current variant, so it can be asked only after Apply.
            instance->Apply(context);
            IRenderEffect* effect = instance->Effect();
            EXPECT_EQ(effect->GetPassCount(), passes);
            // The last valid pass. One that the variant lacked would be ignored and leave the
            // context at an earlier number.
            effect->ActivatePass(context, passes - 1);
            EXPECT_EQ(context->CurrentPass(), passes - 1);
        }
        EXPECT_EQ(Win::Testing::MessageBoxes().size(), 0u);
        StopManager();
    }
}

TEST_F(CalbrixEffects, AFailingVariantTellsTheUserOncePerKey)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    // The message box takes its text from resource 23412 and its caption from 23411. The strings
    // are set here so that the comparison below does not depend on a resource file.
    Host::Testing::SetResourceString(23412, L"The effect did not compile.");
    Host::Testing::SetResourceString(23411, L"Graphics");
    IRenderEffect* error = m_device->EffectCache()->ErrorEffect();
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->GetInterface(NullEffect::InterfaceID()), nullptr) << "the manager's error effect";

    // The file compiles as long as DIFFUSE_TEXTURE is not defined, so the instance's key decides
    // between success and failure within one effect.
    const std::wstring path = Write("broken.hlsl", "#ifdef DIFFUSE_TEXTURE\n#error no textures here\n#endif\n" +
                                                       std::string(kAllParametersShuffled));
    AutoPtr<CalbrixAdvancedEffect> effect = new CalbrixAdvancedEffect(*m_device, path);
    AutoPtr<EffectInstance> textured = effect->NewInstance();
    Own(textured.get())->EffectKey(1);
    ADrawContext* context = Context();

    textured->Apply(context);
    // The second Apply has the same key. It must find the failed variant and not compile again, or
    // the user would get a box for each frame drawn.
    textured->Apply(context);
    const auto boxes = Win::Testing::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The effect did not compile.");
    EXPECT_EQ(boxes[0].caption, L"Graphics");
    EXPECT_EQ(boxes[0].style, 0u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    ASSERT_NE(effect->CurrentSpecialization(), nullptr);
    // The error effect is stored as the variant of the failing key. That is what stops further
    // attempts, and drawing goes on with an effect that has no passes.
    EXPECT_EQ(effect->CurrentSpecialization()->effect.get(), error);
    EXPECT_EQ(effect->GetPassCount(), 0) << "the error effect draws nothing";

    // A key that compiles shows nothing; another failing key shows its own message.
    AutoPtr<EffectInstance> plain = effect->NewInstance();
    plain->Apply(context);
    EXPECT_EQ(Win::Testing::MessageBoxes().size(), 1u);
    EXPECT_EQ(effect->GetPassCount(), 1);
    AutoPtr<EffectInstance> texturedFixed = effect->NewInstance();
    // Instance key 4 adds bit 2 to the diffuse bit. The macro that breaks the file is still
    // defined, but the key is new, so this counts as another failure with its own message.
    Own(texturedFixed.get())->EffectKey(1 | 4);
    texturedFixed->Apply(context);
    // Back to the first failing key, after two other variants were current. The count stays at 2,
    // so the failure is remembered by key and not just for the current variant.
    textured->Apply(context);
    EXPECT_EQ(Win::Testing::MessageBoxes().size(), 2u);
}

TEST_F(CalbrixEffects, WithoutAnErrorEffectAFailingUpdateWarnsAndDrawsNothing)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    // The reference keeps the error effect alive while the cache lets go of it, so that it can be
    // put back at the end of the test.
    AutoPtr<IRenderEffect> error = m_device->EffectCache()->ErrorEffect();
    m_device->EffectCache()->ErrorEffect(nullptr);
    // A file that fails for any key, since its #error does not depend on a macro.
    AutoPtr<CalbrixAdvancedEffect> effect = new CalbrixAdvancedEffect(*m_device, Write("broken.hlsl", "#error\n"));
    AutoPtr<EffectInstance> instance = effect->NewInstance();
    ADrawContext* context = Context();
    instance->Apply(context);
    EXPECT_EQ(Trace::Count("nimbal.Warning Failed to update effect."), 1);
    // With no error effect to stand in, nothing is stored for the key. The effect has no variant,
    // hence no passes, and the warning in the trace takes the place of the message box.
    EXPECT_EQ(effect->CurrentSpecialization(), nullptr);
    EXPECT_EQ(effect->GetPassCount(), 0);
    EXPECT_TRUE(Win::Testing::MessageBoxes().empty());
    m_device->EffectCache()->ErrorEffect(error.get());
}

TEST_F(CalbrixEffects, TheHashKeyIsThePathBeforeItsLastDot)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    const struct {
        const wchar_t* path;
        const wchar_t* hashKey; // null: none
    } cases[] = {
        {L"C:\\fx\\Effect.v2.hlsl", L"C:\\fx\\Effect.v2"},
        {L"/effects/plain.fx", L"/effects/plain"},
        {L"/effects/no-extension", nullptr},
    };
    // Only the last dot counts: in "Effect.v2.hlsl" the ".v2" remains part of the key, so files
    // that differ in it get different keys. The effects are never applied here, so the paths need
    // not lead to real files.
    for (const auto& c : cases) {
        AutoPtr<CalbrixAdvancedEffect> effect = new CalbrixAdvancedEffect(*m_device, c.path);
        // Both sides are interned names compared as pointers. A path without a dot has no hash key
        // at all, not an empty one.
        EXPECT_EQ(effect->HashKey(), c.hashKey ? N(c.hashKey) : nullptr) << Win::ToUtf8(c.path);
        AutoPtr<CalbrixAdvancedEffect> clone = effect->CloneEffect(*m_device);
        EXPECT_EQ(clone->EffectFile(), c.path);
        EXPECT_EQ(clone->HashKey(), effect->HashKey());
    }
}

TEST_F(CalbrixEffects, TheNavigationWidgetEffectTakesItsParametersFromItsFile)
{
    ASSERT_NE(StartManager(), nullptr);
    // The effect looks for its file below the module folder. Pointing that at the test's empty
    // folder gives an effect without an inner one and without parameters, and it is this state
    // that callers have to test for.
    Host::Testing::Settings().moduleFolder = Win::FromUtf8(m_folder.string() + "/"); // no widget file there yet
    AutoPtr<CalbrixPivoraEffect> missing = new CalbrixPivoraEffect(*m_device);
    EXPECT_EQ(missing->InnerEffect(), nullptr);
    EXPECT_TRUE(missing->Parameters().empty());

    Write("Effects/Pivora12.hlsl", "float4 ColorText = {1, 1, 1, 1};\n"
                                   "float4 Color = {1, 1, 1, 1};\n"
                                   "int RenderType = 0;\n"
                                   "struct VS_INPUT { float3 P : POSITION; float2 T : TEXCOORD0; };\n"
                                   "float4 VS_Pivora(VS_INPUT i) : SV_Position { return float4(i.P, 1); }\n"
                                   "float4 PS_Pivora(float4 p : SV_Position) : SV_Target { return Color; }\n");
    Host::Testing::Settings().moduleFolder = Win::FromUtf8(m_folder.string() + "/");
    AutoPtr<CalbrixPivoraEffect> widget = new CalbrixPivoraEffect(*m_device);
    ASSERT_NE(widget->InnerEffect(), nullptr);
    // An inner effect alone does not prove success, since a failed compilation could have given
    // the error effect.
    EXPECT_NE(widget->InnerEffect(), m_device->EffectCache()->ErrorEffect());
    EXPECT_EQ(widget->InnerEffect()->RequiredVertexFormat(0), kP | kT);
    // InnerIndex turns the widget's own parameter index into the index in the file, which declares
    // ColorText, Color and RenderType in that order. So the widget's 0, Color, is the file's 1.
    EXPECT_EQ(widget->InnerIndex(0), 1u);  // Color
    EXPECT_EQ(widget->InnerIndex(3), 0u);  // ColorText
    EXPECT_EQ(widget->InnerIndex(4), 2u);  // RenderType
    // All bits set means that the file has no such parameter. A caller has to check for it before
    // using the number as an index.
    EXPECT_EQ(widget->InnerIndex(1), 0xFFFFFFFFu);
    EXPECT_EQ(widget->InnerIndex(11), 0xFFFFFFFFu);
    // The widget shows its full list of parameters, although the file declares only three of them.
    ASSERT_EQ(widget->Parameters().size(), CalbrixPivoraEffect::kParameterCount);
    EXPECT_EQ(widget->Parameters()[0].name, N(L"Color"));
    EXPECT_EQ(widget->Parameters()[10].name, N(L"TextureSampler"));
    EXPECT_EQ(widget->TextureIndexMap(), (std::vector<int>{8, 9}));
}

// Shared pools

TEST_F(CalbrixEffects, TheFacePoolGivesBackTheFirstOfValueEqualInstances)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    IRenderEffect* effect = manager->GetEffect(kP, BitStatus());
    ASSERT_NE(effect, nullptr);

    AutoPtr<EffectInstance> first = effect->NewInstance();
    Own(first.get())->DiffuseColor({1, 0, 0});
    // With false the argument itself goes into the pool when no equal instance is there, and is
    // marked as shared. It should not be changed after that, since others may be given it.
    EXPECT_EQ(manager->GetSharedEffectInstance(first.get(), false), first.get());
    EXPECT_TRUE(Own(first.get())->IsPropSet(CalbrixEffectInstance::kShared));

    // A second equal instance that nobody holds is destroyed.
    EffectInstance* second = effect->NewInstance();
    Own(second)->DiffuseColor({1, 0, 0});
    // Read after the second instance was made, so its destruction shows as exactly one less.
    const int live = LiveInstances();
    EXPECT_EQ(manager->GetSharedEffectInstance(second, false), first.get());
    EXPECT_EQ(LiveInstances(), live - 1);
    EXPECT_EQ(manager->FacePoolSize(), 1u);

    // Cloning keeps a copy and leaves the argument alone; copies of kept ones are not shared.
    AutoPtr<EffectInstance> green = effect->NewInstance();
    Own(green.get())->DiffuseColor({0, 1, 0});
    // With true the pool keeps a clone, and the caller's instance stays unmarked and free to
    // change. A second call with the same values gives the clone back and adds nothing.
    EffectInstance* kept = manager->GetSharedEffectInstance(green.get(), true);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, green.get());
    EXPECT_TRUE(Own(kept)->IsPropSet(CalbrixEffectInstance::kShared));
    EXPECT_FALSE(Own(green.get())->IsPropSet(CalbrixEffectInstance::kShared));
    AutoPtr<EffectInstance> copy = kept->Clone();
    EXPECT_FALSE(Own(copy.get())->IsPropSet(CalbrixEffectInstance::kShared));
    EXPECT_EQ(manager->GetSharedEffectInstance(green.get(), true), kept);
    EXPECT_EQ(manager->FacePoolSize(), 2u);

    // Equal values that differ in the environment, or in an override state, are kept apart.
    AutoPtr<GRxTextureInstance> environment = Texture(1, 1);
    AutoPtr<EffectInstance> lit = effect->NewInstance();
    Own(lit.get())->DiffuseColor({1, 0, 0});
    Own(lit.get())->EnvironmentTexture(environment.get());
    EXPECT_EQ(manager->GetSharedEffectInstance(lit.get(), false), lit.get());
    AutoPtr<EffectInstance> blended = effect->NewInstance();
    Own(blended.get())->DiffuseColor({1, 0, 0});
    AutoPtr<ABlendState> blend = new ABlendState(m_device);
    blended->OverrideState()->blend = blend.get();
    // The hash covers the override states. Equal hashes would still be told apart by the
    // comparison, but would put instances into the pool that can never match into one group.
    EXPECT_NE(GRxDMCalbrixEffectManager::ValueHash(blended.get()), GRxDMCalbrixEffectManager::ValueHash(first.get()));
    EXPECT_EQ(manager->GetSharedEffectInstance(blended.get(), false), blended.get());
    // The red one, the clone of the green one, the one with an environment and the one with a
    // blend state.
    EXPECT_EQ(manager->FacePoolSize(), 4u);
}

// Parameter values and the variant: a fixed-depth line is not pooled with a plain one.
TEST_F(CalbrixEffects, TheLinePoolComparesParameterValuesAndTheVariantAndAlwaysClones)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    IRenderEffect* effect = manager->GetLineEffect(2, false, false);
    ASSERT_NE(effect, nullptr);
    AutoPtr<GRxTextureInstance> environment = Texture(1, 1);

    AutoPtr<EffectInstance> first = effect->NewInstance();
    Own(first.get())->EmissiveColor({0, 0, 1});
    // There is no flag here as there is for the face pool: the line pool keeps a clone in any
    // case, so the argument remains the caller's.
    EffectInstance* kept = manager->GetSharedLineEffectInstance(first.get());
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, first.get());
    EXPECT_TRUE(Own(kept)->IsPropSet(CalbrixEffectInstance::kShared));

    AutoPtr<EffectInstance> other = effect->NewInstance();
    Own(other.get())->EmissiveColor({0, 0, 1});
    Own(other.get())->EnvironmentTexture(environment.get());
    EXPECT_EQ(manager->GetSharedLineEffectInstance(other.get()), kept) << "the environment does not count";
    EXPECT_EQ(manager->LinePoolSize(), 1u);

    AutoPtr<EffectInstance> fixedDepth = effect->NewInstance();
    Own(fixedDepth.get())->EmissiveColor({0, 0, 1});
    // Instance key 4 sets bit 2 of the base key and touches no parameter. The values alone would
    // match the first instance, so this row fails if the pool compares nothing else.
    Own(fixedDepth.get())->EffectKey(4);
    EffectInstance* variant = manager->GetSharedLineEffectInstance(fixedDepth.get());
    EXPECT_NE(variant, kept) << "another variant with equal values took the first one's instance";
    EXPECT_EQ(manager->GetSharedLineEffectInstance(fixedDepth.get()), variant);
    EXPECT_EQ(manager->LinePoolSize(), 2u);
    // The two pools are separate; nothing put into the line pool shows up in the face pool.
    EXPECT_EQ(manager->FacePoolSize(), 0u);
}

TEST_F(CalbrixEffects, TheValueHashFoldsTheEffectThenTheValuesFromTheLastThenTheOverrides)
{
    ASSERT_NE(StartManager(), nullptr);
    // Different numbers in the first and last elements make the result depend on the whole matrix
    // and on the direction in which it is read.
    std::array<float, 16> matrix{};
    matrix[0] = 2.0f;
    matrix[15] = -1.0f;
    AutoPtr<IRenderEffect> effect = new IRenderEffect(N(L"Hashed"), {{N(L"f"), ParamKind::Float, {1.5f}},
                                                                     {N(L"b"), ParamKind::Bool, {1.0f}},
                                                                     {N(L"i"), ParamKind::Int, {7.0f}},
                                                                     {N(L"v"), ParamKind::Float3, {1, 2, 3}},
                                                                     {N(L"t"), ParamKind::Texture, {}},
                                                                     {N(L"s"), ParamKind::Sampler, {}},
                                                                     {N(L"m"), ParamKind::Matrix, matrix}});
    AutoPtr<EffectInstance> instance = new EffectInstance(effect.get());
    AutoPtr<TextureInstance> texture = new TextureInstance;
    instance->SetTexture(4, texture.get());
    AutoPtr<ASamplerState> sampler = new ASamplerState;
    instance->SetSampler(5, sampler.get());

    // Each byte multiplies the hash by 33 and is added to it, modulo 2 to the 32nd. From 5381, a
    // byte of 1 gives 5381 * 33 + 1 = 177574.
    auto fold = [](std::uint32_t h, const void* bytes, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            h = h * 33u + static_cast<const unsigned char*>(bytes)[k];
        return h;
    };
    // Pointers enter by address, as 8 bytes whatever the pointer size. Two textures with equal
    // pixels thus hash differently, and a hash has no meaning outside the running process.
    auto address = [&](std::uint32_t h, const void* p) {
        const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); // little-endian
        return fold(h, &value, 8);
    };
    // The effect's address comes first, then the parameters from the last to the first: matrix,
    // texture, vector, integer, boolean and float. The sampler between the matrix and the texture
    // is passed over.
    std::uint32_t h = address(5381, effect.get());
    h = fold(h, matrix.data(), 64);
    h = address(h, texture.get());
    const float v[3] = {1, 2, 3};
    h = fold(h, v, 12);
    // The default was given as 7.0f, but the hash takes the integer's four bytes, not the float's.
    // In the same way the boolean below counts as a single byte.
    const std::int32_t i = 7;
    h = fold(h, &i, 4);
    const unsigned char b = 1;
    h = fold(h, &b, 1);
    const float f = 1.5f;
    h = fold(h, &f, 4);
    EXPECT_EQ(GRxDMCalbrixEffectManager::ValueHash(instance.get()), h);
    AutoPtr<ASamplerState> otherSampler = new ASamplerState;
    instance->SetSampler(5, otherSampler.get());
    EXPECT_EQ(GRxDMCalbrixEffectManager::ValueHash(instance.get()), h) << "samplers are not hashed";

    AutoPtr<ABlendState> blend = new ABlendState(m_device);
    AutoPtr<ADepthStencilState> depth = new ADepthStencilState(m_device);
    instance->OverrideState()->blend = blend.get();
    instance->OverrideState()->depthStencil = depth.get();
    // Once there is an override state, its three members are folded in a fixed order. A member
    // that is null still adds 8 zero bytes, each of which multiplies the hash by 33, so leaving it
    // out would give another result.
    std::uint32_t overridden = address(h, nullptr); // no rasterizer state
    overridden = address(overridden, blend.get());
    overridden = address(overridden, depth.get());
    EXPECT_EQ(GRxDMCalbrixEffectManager::ValueHash(instance.get()), overridden);
}

// The hash a pool lookup keeps with an instance: every kind of write forgets it, and the hash
// taken after the write is that of a new instance given the same values.
TEST_F(CalbrixEffects, TheKeptValueHashIsForgottenByEveryWriteAndFollowsTheValues)
{
    ASSERT_NE(StartManager(), nullptr);
    AutoPtr<IRenderEffect> effect = new IRenderEffect(N(L"Kept"), {{N(L"f"), ParamKind::Float4, {1, 1, 1, 1}},
                                                                   {N(L"b"), ParamKind::Bool, {0.0f}},
                                                                   {N(L"i"), ParamKind::Int, {3.0f}},
                                                                   {N(L"t"), ParamKind::Texture, {}},
                                                                   {N(L"s"), ParamKind::Sampler, {}}});
    AutoPtr<TextureInstance> texture = new TextureInstance;
    AutoPtr<ASamplerState> sampler = new ASamplerState;
    using Write = void (*)(EffectInstance&, TextureInstance*, ASamplerState*);
    // The list is in the order of the effect's parameters, and each write changes the default of
    // its own parameter. The sampler is included although it is not part of the hash: its write
    // must drop the kept value as well.
    const std::pair<const char*, Write> writes[] = {
        {"floats", [](EffectInstance& e, TextureInstance*, ASamplerState*) {
             const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
             e.SetFloats(0, colour, 4);
         }},
        {"bool", [](EffectInstance& e, TextureInstance*, ASamplerState*) { e.SetBool(1, true); }},
        {"int", [](EffectInstance& e, TextureInstance*, ASamplerState*) { e.SetInt(2, 9); }},
        {"texture", [](EffectInstance& e, TextureInstance* t, ASamplerState*) { e.SetTexture(3, t); }},
        {"sampler", [](EffectInstance& e, TextureInstance*, ASamplerState* s) { e.SetSampler(4, s); }},
    };
    AutoPtr<EffectInstance> instance = new EffectInstance(effect.get());
    for (std::size_t n = 0; n < std::size(writes); ++n) {
        SCOPED_TRACE(std::string("a write of the ") + writes[n].first);
        // Computing the hash is also what stores it in the instance, so KeptValueHash can hand it
        // out right after.
        const std::uint32_t before = GRxDMCalbrixEffectManager::ValueHash(instance.get());
        std::uint32_t kept = 0;
        ASSERT_TRUE(instance->KeptValueHash(kept));
        EXPECT_EQ(kept, before);
        writes[n].second(*instance, texture.get(), sampler.get());
        EXPECT_FALSE(instance->KeptValueHash(kept));
        AutoPtr<EffectInstance> fresh = new EffectInstance(effect.get());
        // The instance under test has received writes 0 to n by now, so the new one gets the same
        // ones. In round 2, for example, both hold the floats, the boolean and the integer. The
        // texture is the same object for both, as its address is hashed.
        for (std::size_t k = 0; k <= n; ++k)
            writes[k].second(*fresh, texture.get(), sampler.get());
        EXPECT_EQ(GRxDMCalbrixEffectManager::ValueHash(instance.get()),
                  GRxDMCalbrixEffectManager::ValueHash(fresh.get()));
    }
    // A clone has the same values, and keeps the same hash.
    AutoPtr<EffectInstance> clone = instance->Clone();
    std::uint32_t kept = 0;
    // Nothing has asked the clone for its hash yet. It was taken over from the original, whose
    // hash was computed in the last round of the loop.
    EXPECT_TRUE(clone->KeptValueHash(kept));
    EXPECT_EQ(kept, GRxDMCalbrixEffectManager::ValueHash(instance.get()));
}

// Manager caches

TEST_F(CalbrixEffects, ClearCachesForgetsAllButTheLinePoolAndTheLastTwoClippedInstances)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    // These references matter for the comparisons after ClearCaches. Without them the old objects
    // would be freed, a new one could be placed at the same address, and a test for different
    // pointers would fail by chance.
    AutoPtr<EffectInstance> clipped = manager->GetClippedEffectInstance();
    AutoPtr<EffectInstance> overrideFace = manager->GetOverrideFaceEffectInstance();
    AutoPtr<EffectInstance> clipped2 = manager->GetClippedEffectInstance2();
    AutoPtr<EffectInstance> clipped3 = manager->GetClippedEffectInstance3();
    // A set of pointers: fewer than four entries would mean that two of the accessors share an
    // instance, and a colour set for one purpose would show up in the other.
    const std::set<EffectInstance*> distinct{clipped.get(), overrideFace.get(), clipped2.get(), clipped3.get()};
    EXPECT_EQ(distinct.size(), 4u);
    for (EffectInstance* instance : distinct) {
        ASSERT_NE(Own(instance), nullptr);
        EXPECT_TRUE(Own(instance)->ClippingEnable());
        EXPECT_EQ(instance->Effect(), manager->GetEffect(kP, BitStatus()));
    }
    EXPECT_EQ(manager->GetClippedEffectInstance(), clipped.get());
    EXPECT_EQ(manager->GetOverrideFaceEffectInstance(), overrideFace.get());

    AutoPtr<IRenderEffect> effect = manager->GetEffect(kP, BitStatus());
    AutoPtr<EffectInstance> instance = manager->GetEffectInstance(kP, BitStatus(1));
    AutoPtr<IRenderEffect> text = manager->GetTextEffect();
    AutoPtr<EffectInstance> marker = manager->GetMarkerEffectInstance();
    AutoPtr<IRenderEffect> line = manager->GetLineEffect(2, false, false);
    AutoPtr<EffectInstance> pooled = effect->NewInstance();
    manager->GetSharedEffectInstance(pooled.get(), false);
    AutoPtr<EffectInstance> linePooled = effect->NewInstance();
    manager->GetSharedLineEffectInstance(linePooled.get());
    // Taken after the lookups above, so the comparison below shows whether clearing removes any
    // path. The paths do not depend on the cached effects and stay.
    const std::size_t paths = manager->FileTable().PathCount();

    manager->ClearCaches();
    EXPECT_EQ(manager->FacePoolSize(), 0u);
    EXPECT_EQ(manager->LinePoolSize(), 1u);
    EXPECT_EQ(manager->FileTable().PathCount(), paths);
    // The instance cache itself is gone and not merely emptied, which is why the manager makes no
    // wrapper instances at the end of this test.
    EXPECT_EQ(manager->GetEICache(), nullptr);
    EXPECT_NE(manager->GetOverrideFaceEffectInstance(), overrideFace.get());
    EXPECT_NE(manager->GetClippedEffectInstance(), clipped.get());
    // The second and third clipped instances survive, unlike the first one and the override
    // face's. They therefore still sit on the old effect, which is no longer the one GetEffect
    // gives.
    EXPECT_EQ(manager->GetClippedEffectInstance2(), clipped2.get());
    EXPECT_EQ(manager->GetClippedEffectInstance3(), clipped3.get());
    EXPECT_NE(manager->GetEffect(kP, BitStatus()), effect.get());
    EXPECT_NE(manager->GetEffectInstance(kP, BitStatus(1)), instance.get());
    EXPECT_NE(manager->GetTextEffect(), text.get());
    EXPECT_NE(manager->GetMarkerEffectInstance(), marker.get());
    EXPECT_NE(manager->GetLineEffect(2, false, false), line.get());

    // Without its material cache the manager makes no wrapper instances; a second clear is harmless.
    AutoPtr<GRxDMMaterialWrapper> wrapper = new WideWrapper({1, 0, 0, 1}, 1);
    EXPECT_EQ(manager->GetMaterialEffectInstance(wrapper.get()), nullptr);
    manager->ClearCaches();
}

TEST_F(CalbrixEffects, TheColourOverrideInstanceIsNewEveryTime)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    // An alpha of 0.5 makes the two rounds differ: it becomes the opacity unless opaque is asked
    // for, which forces 1.
    manager->SetOverrideColor({0.2f, 0.4f, 0.6f, 0.5f});
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque);
        AutoPtr<EffectInstance> first = manager->GetColorOverrideEffectInstance(3, opaque);
        AutoPtr<EffectInstance> second = manager->GetColorOverrideEffectInstance(3, opaque);
        ASSERT_NE(Own(first.get()), nullptr);
        // The instance is not cached, so a caller may change it, and a later SetOverrideColor does
        // not reach instances that were already handed out.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->Effect(), manager->GetEffect(kP | kN, BitStatus()));
        CalbrixAdvancedEffectInstance* own = Own(first.get());
        const vec3<float> rgb{0.2f, 0.4f, 0.6f};
        EXPECT_EQ(own->EmissiveColor(), rgb);
        EXPECT_EQ(own->DiffuseColor(), rgb);
        EXPECT_EQ(own->AmbientColor(), rgb);
        // The override colour goes into the emissive, diffuse and ambient colours; the specular
        // colour stays white.
        EXPECT_EQ(own->SpecularColor(), (vec3<float>{1, 1, 1}));
        EXPECT_EQ(own->Opacity(), opaque ? 1.0f : 0.5f);
        EXPECT_EQ(own->Glossiness(), 1.0f);
        EXPECT_TRUE(own->ClippingEnable());
    }
    // There is no effect for format 7, so there is no instance either, and the caller gets null.
    EXPECT_EQ(manager->GetColorOverrideEffectInstance(7, false), nullptr);
}

TEST_F(CalbrixEffects, SolidPolylineInstancesAreNewTransparentAndRoundCapped)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    const vec4<float> colour{0.1f, 0.2f, 0.3f, 0.4f};
    AutoPtr<EffectInstance> first = manager->CreateSolidPolylineEffectInstance(colour, 3.0f, 0.5f);
    AutoPtr<EffectInstance> second = manager->CreateSolidPolylineEffectInstance(colour, 3.0f, 0.5f);
    // These instances belong to a class of their own and not to CalbrixAdvancedEffectInstance, so
    // the test casts to that class instead of using Own.
    auto* line = dynamic_cast<SolidPolylineEffectInstance*>(first.get());
    ASSERT_NE(line, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(line->LineColor(), colour);
    EXPECT_EQ(line->LineWidth(), 3.0f);
    EXPECT_EQ(line->HalfFilterWidth(), 0.5f);
    EXPECT_TRUE(line->Transparent());
    EXPECT_EQ(line->StartCapType(), 2.0f);
    EXPECT_EQ(line->EndCapType(), 2.0f);
    StopManager();

    // Set between StopManager and StartManager, so that the new factory starts without this stock
    // effect. The manager then gives null rather than an instance without an effect.
    Nimbal::Testing::Settings().missingStockEffects = {L"Stock_SolidPolyline"};
    manager = StartManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->CreateSolidPolylineEffectInstance(colour, 3.0f, 0.5f), nullptr);
}

TEST_F(CalbrixEffects, EffectsByNameTakeTheTechniqueBetweenTheFirstTwoSemicolons)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    const std::string functions = "float4 VS(float4 p : POSITION) : SV_Position { return p; }\n";
    // The name asked for is f.fx in the test folder, but the file is Direct3D12/f12.hlsl: on this
    // device class the manager looks in that subfolder and changes the name's end. The parameter
    // ToneMapped exists only if the macro CBXTM was set for the compilation.
    Write("Direct3D12/f12.hlsl", "#ifdef CBXTM\nfloat ToneMapped;\n#endif\n" + functions +
                                     "technique10 First { pass P0 { } }\n"
                                     "technique10 Main { pass P0 { } pass P1 { } }\n");
    const std::string file = m_folder.string() + "/f.fx";
    const struct {
        std::string name;
        // The techniques have different numbers of passes, so the count tells which one was taken:
        // First has 1 and Main has 2. An empty name or none gives the first technique, and what
        // follows the second semicolon is ignored. An unknown technique gives the error effect,
        // not null.
        int passes; // 0: the error effect
    } cases[] = {
        {file + ";Main;x", 2}, {file + ";Main", 2}, {file, 1}, {file + ";;x", 1}, {file + ";Missing;Main", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IRenderEffect* effect = manager->GetEffectByName(Win::FromUtf8(c.name));
        ASSERT_NE(effect, nullptr);
        if (c.passes == 0) {
            EXPECT_EQ(effect, m_device->EffectCache()->ErrorEffect());
            continue;
        }
        EXPECT_EQ(effect->GetPassCount(), c.passes);
        EXPECT_NE(effect->ParameterIndex(N(L"ToneMapped")), -1) << "compiled with CBXTM";
        EXPECT_EQ(effect->Name(), N(L"f12.hlsl[CBXTM]"));
    }
    // Cached by file and technique: a name without a technique and one with an empty technique are
    // the same request, while naming Main gives an effect of its own.
    EXPECT_EQ(manager->GetEffectByName(Win::FromUtf8(file)), manager->GetEffectByName(Win::FromUtf8(file + ";;x")));
    EXPECT_NE(manager->GetEffectByName(Win::FromUtf8(file)), manager->GetEffectByName(Win::FromUtf8(file + ";Main")));
}

TEST_F(CalbrixEffects, WrapperInstancesTakeTheWrappersColourAndAreCached)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    AutoPtr<GRxTextureInstance> texture = Texture(2, 2);
    AutoPtr<GRxDMMaterialWrapper> material = new GRxDMSolidColorMaterialWrapper(0, false, false, {0.1f, 0.2f, 0.3f, 1},
                                                                                false, nullptr, texture.get());
    EffectInstance* instance = manager->GetMaterialEffectInstance(material.get());
    ASSERT_NE(Own(instance), nullptr);
    EXPECT_EQ(instance->Effect(), manager->GetEffect(kP, BitStatus()));
    EXPECT_EQ(Own(instance)->EmissiveColor(), (vec3<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(Own(instance)->DiffuseTexture(), texture.get());
    EXPECT_TRUE(Own(instance)->ClippingEnable());
    // The colour is written as emissive and the lighting is switched off, so the surface shows the
    // wrapper's colour whatever lights the scene has.
    EXPECT_FALSE(Own(instance)->LightingEnable());
    // The link goes both ways: the instance carries the wrapper as its material data, and the
    // wrapper remembers the instance made for it with textures on.
    EXPECT_EQ(instance->VoidData(GRxDMEffectFactory::CBX_MATERIAL), material.get());
    EXPECT_EQ(material->TextureOnEffectInstance(), instance);
    EXPECT_EQ(manager->GetMaterialEffectInstance(material.get()), instance);

    // Lines: the key-1 instance below two pixels, else a wide-line instance of the width.
    const struct {
        // Width 1 takes the effect of the position key with an empty base key. From 2 on the width
        // picks a wide-line effect and its bit, 5, 6 or 7. Width 9 is drawn as 4, so it has the
        // same effect and bit as the row before.
        int width;
        int lineEffectWidth; // 0: the key-1 effect
        unsigned baseKey;
    } widths[] = {{1, 0, 0}, {2, 2, Bit(5)}, {3, 3, Bit(6)}, {4, 4, Bit(7)}, {9, 4, Bit(7)}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.width);
        // Wrappers compare by colour, so each width has a colour of its own.
        AutoPtr<GRxDMMaterialWrapper> wrapper = new WideWrapper({0.5f, 0.5f, static_cast<float>(w.width) / 10, 1},
                                                                w.width);
        EffectInstance* line = manager->GetWrapperLineEffectInstance(wrapper.get());
        ASSERT_NE(Own(line), nullptr);
        EXPECT_EQ(line->Effect(), w.lineEffectWidth ? manager->GetLineEffect(w.lineEffectWidth, false, false)
                                                    : manager->GetEffect(kP, BitStatus()));
        EXPECT_EQ(Own(line)->BaseKey(), w.baseKey);
        EXPECT_EQ(Own(line)->EmissiveColor(), (vec3<float>{0.5f, 0.5f, static_cast<float>(w.width) / 10}));
        EXPECT_TRUE(Own(line)->ClippingEnable());
        EXPECT_TRUE(Own(line)->LightingEnable()) << "lines keep the effect's lighting";
        EXPECT_EQ(line->VoidData(GRxDMEffectFactory::CBX_MATERIAL), wrapper.get());
        // The second call finds the instance by the wrapper. As wrappers compare by colour, two of
        // the same colour and different widths would meet in the cache here.
        EXPECT_EQ(manager->GetWrapperLineEffectInstance(wrapper.get()), line);
    }
}

// The family's writes into instances

TEST_F(CalbrixEffects, ApplyGRxMaterialWritesAColourUnlitOrTheMaterial)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    GRxDMEffectFactory* family = m_factory->GetEffectFactory();
    ASSERT_NE(dynamic_cast<GRxDMCalbrixEffectFactory*>(family), nullptr);
    IRenderEffect* effect = manager->GetEffect(kP | kN | kT, BitStatus());
    ASSERT_NE(effect, nullptr);

    // The material's colours all differ from each other and from the colour argument, so the
    // result shows which source each value came from.
    GRxMaterial material;
    material.ambient = {0.1f, 0.1f, 0.1f, 1};
    material.diffuse = {0.2f, 0.3f, 0.4f, 0.6f};
    material.specular = {0.5f, 0.5f, 0.5f, 1};
    material.emissive = {0.7f, 0.8f, 0.9f, 1};
    material.shininess = 0.25f;
    const GRxColor colour{0.9f, 0.6f, 0.3f, 0.4f};
    const struct {
        const char* why;
        bool diffuseAsEmissive, useMaterial;
        vec3<float> emissive, ambient, diffuse, specular;
        // Without the material the colour goes into the emissive part, the rest is black, its
        // alpha 0.4 is the opacity and the glossiness is 1. With it, the opacity is the diffuse
        // alpha 0.6 and the glossiness the shininess 0.25. Diffuse as emissive copies the diffuse
        // colour and leaves the diffuse part in place; without the material it changes nothing.
        float opacity, glossiness;
    } cases[] = {
        {"unlit colour", false, false, {0.9f, 0.6f, 0.3f}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.4f, 1.0f},
        {"unlit, diffuse as emissive", true, false, {0.9f, 0.6f, 0.3f}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.4f, 1.0f},
        {"material", false, true, {0.7f, 0.8f, 0.9f}, {0.1f, 0.1f, 0.1f}, {0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f},
         0.6f, 0.25f},
        {"material, diffuse as emissive", true, true, {0.2f, 0.3f, 0.4f}, {0.1f, 0.1f, 0.1f}, {0.2f, 0.3f, 0.4f},
         {0.5f, 0.5f, 0.5f}, 0.6f, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AutoPtr<EffectInstance> instance = effect->NewInstance();
        CalbrixAdvancedEffectInstance* own = Own(instance.get());
        // The first two flags at the end switch on clipping and transparency, the last two switch
        // off lighting and textures. The numbers 0.35 and 0.45 become the reflection blend and the
        // alpha test reference, with or without a material.
        EXPECT_TRUE(family->ApplyGRxMaterial(instance.get(), c.diffuseAsEmissive, c.useMaterial, colour, &material,
                                             0.35f, 0.45f, nullptr, nullptr, nullptr, nullptr, true, true, false,
                                             false));
        EXPECT_EQ(own->EmissiveColor(), c.emissive);
        EXPECT_EQ(own->AmbientColor(), c.ambient);
        EXPECT_EQ(own->DiffuseColor(), c.diffuse);
        EXPECT_EQ(own->SpecularColor(), c.specular);
        EXPECT_FLOAT_EQ(own->Opacity(), c.opacity);
        EXPECT_FLOAT_EQ(own->Glossiness(), c.glossiness);
        EXPECT_FLOAT_EQ(own->ReflectionBlend(), 0.35f);
        EXPECT_FLOAT_EQ(own->AlphaTestReference(), 0.45f);
        EXPECT_TRUE(own->ClippingEnable());
        EXPECT_TRUE(own->IsPropSet(CalbrixEffectInstance::kTransparent));
        EXPECT_FALSE(own->LightingEnable());
        EXPECT_FALSE(own->TextureOnOff());
    }

    // SetColor writes the same unlit colour.
    AutoPtr<EffectInstance> coloured = effect->NewInstance();
    // The material is written first so that SetColor has something to replace: the diffuse colour
    // has to go back to black and the glossiness from 0.25 to 1.
    family->ApplyGRxMaterial(coloured.get(), false, true, colour, &material, 0, 0, nullptr, nullptr, nullptr, nullptr,
                             false, false, true, true);
    EXPECT_TRUE(family->SetColor(coloured.get(), colour));
    EXPECT_EQ(Own(coloured.get())->EmissiveColor(), (vec3<float>{0.9f, 0.6f, 0.3f}));
    EXPECT_EQ(Own(coloured.get())->DiffuseColor(), (vec3<float>{0, 0, 0}));
    EXPECT_FLOAT_EQ(Own(coloured.get())->Opacity(), 0.4f);
    EXPECT_FLOAT_EQ(Own(coloured.get())->Glossiness(), 1.0f);

    // An instance of another effect class has none of the family's parameters. The family refuses
    // it with false, and the caller can tell that nothing of the material was taken over.
    AutoPtr<IRenderEffect> other = new IRenderEffect(N(L"NotOurs"));
    AutoPtr<EffectInstance> foreign = new EffectInstance(other.get());
    EXPECT_FALSE(family->SetColor(foreign.get(), colour));
    EXPECT_FALSE(family->ApplyGRxMaterial(foreign.get(), false, false, colour, nullptr, 0, 0, nullptr, nullptr,
                                          nullptr, nullptr, false, false, false, false));
}

TEST_F(CalbrixEffects, ApplyGRxMaterialBindsOnlyTexturesWithARaster)
{
    GRxDMCalbrixEffectManager* manager = StartManager();
    ASSERT_NE(manager, nullptr);
    GRxDMEffectFactory* family = m_factory->GetEffectFactory();
    IRenderEffect* effect = manager->GetEffect(kP | kN | kT, BitStatus());
    ASSERT_NE(effect, nullptr);

    AutoPtr<GRxTextureInstance> environment = Texture(1, 1);
    // A texture instance without a raster stands for an image that is not there. It counts as no
    // texture, although the pointer is not null.
    AutoPtr<GRxTextureInstance> empty = new GRxTextureInstance; // no raster
    AutoPtr<GRxTextureInstance> diffuse = Texture(2, 2);
    AutoPtr<GRxTextureInstance> bump = Texture(4, 8);
    AutoPtr<GRxTextureInstance> thread = Texture(4, 8);
    thread->ThreadMap(true);
    AutoPtr<Nimbal::Objects::SharedMatrix> matrix = new Nimbal::Objects::SharedMatrix(Scale(2));
    // The first field says what the texture is for: 15 reflection, 16 diffuse, 17 bump. The last
    // is the amount, which shows up as the bump map amount, and the matrix is the transform for
    // the texture.
    const MaterialTextureValue reflectionRecord{15, empty.get(), nullptr, 0};
    const MaterialTextureValue diffuseRecord{16, diffuse.get(), matrix.get(), 0};
    const MaterialTextureValue bumpRecord{17, bump.get(), matrix.get(), 0.75};
    const MaterialTextureValue threadRecord{17, thread.get(), matrix.get(), 0.5};
    const MaterialTextureValue emptyBump{17, empty.get(), matrix.get(), 0.5};

    AutoPtr<EffectInstance> instance = effect->NewInstance();
    CalbrixAdvancedEffectInstance* own = Own(instance.get());
    EXPECT_TRUE(family->ApplyGRxMaterial(instance.get(), false, false, {1, 1, 1, 1}, nullptr, 0, 0, environment.get(),
                                         &reflectionRecord, &diffuseRecord, &bumpRecord, false, false, true, true));
    EXPECT_EQ(own->EnvironmentTexture(), environment.get());
    EXPECT_EQ(own->ReflectionMap(), nullptr);
    EXPECT_EQ(own->DiffuseTexture(), diffuse.get());
    // The record's matrix is written into the texture instance itself and reaches the effect
    // instance from there. Others that use the same texture instance see the new transform too.
    EXPECT_EQ(diffuse->Transform(), Scale(2));
    EXPECT_EQ(own->DiffuseTextureMatrix(), Scale(2));
    EXPECT_EQ(own->BumpTexture(), bump.get());
    EXPECT_EQ(bump->Transform(), Scale(2));
    EXPECT_FLOAT_EQ(own->BumpMapAmount(), 0.75f);
    // The bump map is 4 by 8, so the inverse size is 1/4 and 1/8.
    EXPECT_EQ(Floats(*own, L"InverseBumpMapSize", 2), (std::vector<float>{0.25f, 0.125f}));

    // A thread map keeps its own transform; textures without a raster clear the slots.
    EXPECT_TRUE(family->ApplyGRxMaterial(instance.get(), false, false, {1, 1, 1, 1}, nullptr, 0, 0, nullptr, nullptr,
                                         nullptr, &threadRecord, false, false, true, true));
    // Null arguments clear what the call before had bound. Each call describes the whole set of
    // textures, and nothing is carried over.
    EXPECT_EQ(own->EnvironmentTexture(), nullptr);
    EXPECT_EQ(own->DiffuseTexture(), nullptr);
    EXPECT_EQ(own->BumpTexture(), thread.get());
    // The record holds a scale of 2, but the thread map's transform is still the identity; its
    // amount of 0.5 is taken over as usual.
    EXPECT_EQ(thread->Transform(), mat4<float>::Identity());
    EXPECT_FLOAT_EQ(own->BumpMapAmount(), 0.5f);
    // An amount that no record contains. If it is still there after the call, the amount of 0.5 in
    // the record without a raster was not written.
    own->BumpMapAmount(0.1f);
    EXPECT_TRUE(family->ApplyGRxMaterial(instance.get(), false, false, {1, 1, 1, 1}, nullptr, 0, 0, nullptr, nullptr,
                                         nullptr, &emptyBump, false, false, true, true));
    EXPECT_EQ(own->BumpTexture(), nullptr);
    EXPECT_FLOAT_EQ(own->BumpMapAmount(), 0.1f) << "no bump texture, no amount";
    EXPECT_EQ(Floats(*own, L"InverseBumpMapSize", 2), (std::vector<float>{1.0f / 256, 1.0f / 256}));
}
