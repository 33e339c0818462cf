// The material library: loading the system library, and assets translated into effect
// instances, cached per asset and translation variant.
#include "Factory/FactoryFixture.h"

#include "Factory/DMsettings.h"
#include "Materials/DMMaterialLibrary.h"

#include "host/Testing.h"
#include "host/UTxGUID.h"
#include "matlib/Testing.h"
#include "nimbal/Devices.h"
#include "nimbal/Graphics.h"
#include "vorandel/AssetInstance.h"
#include "zmt/MaterialTranslation.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

using namespace vorandel::platform::assets;
using Nimbal::Devices::ACreationParameters;
using Nimbal::Devices::AVirtualDevice;
using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Both identifiers parse as GUIDs and differ in the last digit, so assets made from them get
// separate cache entries.
const wchar_t* const kOpaqueId = L"{0A1B2C3D-0000-4000-8000-000000000001}";
const wchar_t* const kGlowId = L"{0A1B2C3D-0000-4000-8000-000000000002}";

// Lets a unique_ptr give back its reference through Release instead of deleting the asset, so the
// object's own count decides when it dies.
struct AssetRelease {
    void operator()(IAssetInstance* asset) const { asset->Release(); }
};
using Asset = std::unique_ptr<IAssetInstance, AssetRelease>;

// Builds an asset from a record that is moved into it. The returned handle owns the reference that
// comes with new, so the asset must outlive each raw pointer taken from it with get().
Asset MakeAsset(const std::wstring& identifier, const std::wstring& schema, std::vector<AssetProperty> properties = {})
{
    AssetRecord record;
    record.identifier = identifier;
    record.schemaName = schema;
    record.properties = std::move(properties);
    return Asset(new IAssetInstance(std::move(record)));
}

// The luminance property is what makes the library treat this generic asset as self-illuminated,
// and so include the exposure base in its cache key.
Asset Glowing(const std::wstring& identifier = kGlowId)
{
    return MakeAsset(identifier, L"GenericSchema", {AssetProperty(L"generic_self_illum_luminance", 1, false)});
}

// Returns a copy of the newest translation record, or a default one if nothing was translated. A
// cache hit adds no record, so a caller must be sure that its request really translated; otherwise
// it reads the values of an earlier one.
MatLib::Testing::Translation LastTranslation()
{
    const auto made = MatLib::Testing::Translations();
    return made.empty() ? MatLib::Testing::Translation{} : made.back();
}

// Gives a GUID that is not null, which a request needs: the library returns nothing for a null
// GUID.
UTxGUID SomeGuid()
{
    UTxGUID guid;
    guid.Randomize();
    return guid;
}

// The library is a process-wide singleton whose first creation and load happen once: each
// test needs a process of its own, as CTest runs them.
class MaterialLibrary : public FactoryTest {
protected:
    // The check for an existing library comes before anything here can create one. GTEST_SKIP
    // returns at once, so m_device stays null in a skipped test, and TearDown still runs.
    void SetUp() override
    {
        FactoryTest::SetUp();
        if (GRxDMMaterialLibrary::WasCreated())
            GTEST_SKIP() << "needs a process of its own (run through CTest)";
        Host::Testing::Settings().corvaneFolder = L"/materials/";
        m_device = new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx12")), nullptr, true);
    }
    // The library outlives the test and its cache holds references to effect instances, so these
    // are dropped first, while the device they were made with is still there.
    void TearDown() override
    {
        if (GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::InstancePtr(false))
            library->ReleaseCachedAssets();
        m_device.reset();
        FactoryTest::TearDown();
    }

    // Binds the library to the fixture's device and loads it. A failed load is reported with
    // EXPECT, so the test goes on and still gets the pointer.
    GRxDMMaterialLibrary* Loaded()
    {
        GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::Acquire(m_device.get());
        EXPECT_TRUE(library->LoadSystemLibrary());
        return library;
    }

    // Requests an effect instance with the fixture's GUID. The result is borrowed: the cache holds
    // the reference, so a caller that needs it beyond a cache release must take its own. Acquire
    // runs on each call and binds the library to m_device, which discards the cache if another
    // device was bound before.
    EffectInstance* Get(IAssetInstance* asset, bool duplicate = false, int exposureBase = 0, bool linearize = false)
    {
        return GRxDMMaterialLibrary::Acquire(m_device.get())
            ->GetAssetEffectInstance(asset, &m_guid, 0, duplicate, exposureBase, linearize);
    }

    AutoPtr<AVirtualDevice> m_device;
    // One random GUID serves all requests of a test. Cache entries are told apart by the asset's
    // identifier and the variant, not by this value.
    UTxGUID m_guid = SomeGuid();
};

} // namespace

// Loading

TEST_F(MaterialLibrary, LoadingRegistersTheMediaFolderAndTheConverterOnce)
{
    Trace::Clear();
    GRxDMMaterialLibrary* library = Loaded();
    // The locale switch has to enclose the whole load, and the manager must start before the
    // library is loaded. The media folder comes from the library path with its extension replaced:
    // /materials/assetlibrary_base.vrdllib gives /materials/assetlibrary_base.dqm/.
    ExpectInOrder({"host.UTxLocaleEnglishSwitch on", "matlib.DQxCorvaneLibManager.InitializeLibManager ok",
                   "matlib.DQxCorvaneLib.LoadLib ok",
                   "matlib.AssetLibManager.SetResourcePath 0 /materials/assetlibrary_base.dqm/",
                   "matlib.AssetLibManager.SetMaterialXConverter", "host.UTxLocaleEnglishSwitch off"});
    EXPECT_TRUE(library->IsLoaded());
    EXPECT_EQ(library->LibraryPath(), L"/materials/assetlibrary_base.vrdllib");
    EXPECT_TRUE(Nimbal::Graphics::FragmentCompiler::IncludePlaneClipping());

    const auto* converter = AssetLibManager::GetAssetLibManager()->GetMaterialXConverter();
    ASSERT_NE(converter, nullptr) << "GPU ray tracing is on by default in the library's own host";
    const zmt::MaterialTranslation::ConverterOptions& options = converter->Options();
    EXPECT_TRUE(options.outputFolder.empty());
    EXPECT_EQ(options.textureSize, 1024);
    EXPECT_FALSE(options.bakeTextures || options.flattenGraph || options.embedImages || options.verbose);
    // Unlike the fixed values around it, this option follows a setting, so it is compared with the
    // setting's current value.
    EXPECT_EQ(options.dumpMaterialX, DMSettings::DumpMaterialX.Value());
    EXPECT_EQ((std::vector<int>{options.shaderVersionMajor, options.shaderVersionMinor, options.precision}),
              (std::vector<int>{2, 2, 0}));

    // The trace is emptied first, so that a single line from the second call would show that it
    // did work again.
    Trace::Clear();
    EXPECT_TRUE(library->LoadSystemLibrary());
    EXPECT_TRUE(Trace::Lines().empty()) << "a loaded library answers from its state";
}

TEST_F(MaterialLibrary, AFailedLoadIsRetriedAndAPathWithoutADotRegistersNoFolder)
{
    // The manager is started before the library is read, so this failure must leave the load count
    // at 0.
    MatLib::Testing::Settings().managerStarts = false;
    GRxDMMaterialLibrary* library = GRxDMMaterialLibrary::Acquire(m_device.get());
    EXPECT_FALSE(library->LoadSystemLibrary());
    EXPECT_EQ(Trace::Count("host.UTxLocaleEnglishSwitch off"), 1) << "the locale comes back on failure too";
    EXPECT_EQ(MatLib::Testing::LoadCount(), 0);

    // With the manager working, the next call gets one step further: the load is tried, counted
    // once, and fails.
    MatLib::Testing::Settings().managerStarts = true;
    MatLib::Testing::Settings().libraryLoads = false;
    EXPECT_FALSE(library->LoadSystemLibrary());
    EXPECT_EQ(MatLib::Testing::LoadCount(), 1);

    // The same library object now succeeds, which shows that neither failure was remembered. The
    // path has no extension to replace, so no media folder can be derived and SetResourcePath must
    // not be called.
    MatLib::Testing::Settings().libraryLoads = true;
    MatLib::Testing::Settings().libraryPath = L"/materials/nodot";
    EXPECT_TRUE(library->LoadSystemLibrary());
    EXPECT_EQ(library->LibraryPath(), L"/materials/nodot");
    EXPECT_EQ(Trace::Count("matlib.AssetLibManager.SetResourcePath"), 0);
}

TEST_F(MaterialLibrary, WithoutGPURaytracingNoConverterAndNoAssetCollection)
{
    // The setting must be off before the load, because the load reads it and keeps the answer.
    DMSettings::UseGPURaytracing.SetValue(false);
    Loaded();
    DMSettings::UseGPURaytracing.SetValue(true); // the decision stays for the process
    // This translation runs after the setting is back on, so a missing asset collection can only
    // come from the decision kept since the load.
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema");
    ASSERT_NE(Get(asset.get()), nullptr);
    EXPECT_FALSE(AssetLibManager::GetAssetLibManager()->HasMaterialXConverter());
    EXPECT_FALSE(LastTranslation().options.assetCollection);
}

// Translation and its cache

TEST_F(MaterialLibrary, EachVariantOfAnAssetIsTranslatedOnceAndCached)
{
    Loaded();
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema");
    // The four combinations of the two flags. Each is a key of its own, so none may return the
    // instance of another.
    const struct {
        bool duplicate, linearize;
    } variants[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::vector<EffectInstance*> instances;
    for (const auto& v : variants) {
        EffectInstance* instance = Get(asset.get(), v.duplicate, 0, v.linearize);
        ASSERT_NE(instance, nullptr);
        // Compares the new instance with those of all earlier variants, so every pair is checked
        // once.
        for (EffectInstance* other : instances)
            EXPECT_NE(instance, other) << "duplicate " << v.duplicate << ", linearize " << v.linearize;
        instances.push_back(instance);
        const MatLib::Testing::Translation made = LastTranslation();
        EXPECT_EQ(made.options.useAverageDiffuseColor, v.duplicate);
        EXPECT_EQ(made.options.linearizeSRGB, v.linearize);
    }
    ASSERT_EQ(MatLib::Testing::Translations().size(), 4u);
    // Asks for the same four variants again; each must return the very pointer of the first round,
    // and the translation count must stay at 4.
    for (std::size_t i = 0; i < std::size(variants); ++i)
        EXPECT_EQ(Get(asset.get(), variants[i].duplicate, 0, variants[i].linearize), instances[i]);
    EXPECT_EQ(MatLib::Testing::Translations().size(), 4u) << "every second request is a cache hit";
    EXPECT_EQ(GRxDMMaterialLibrary::InstancePtr(false)->CachedAssetCount(), 4u);
    EXPECT_EQ(instances[0]->RefCount(), 1) << "the cache holds the only reference";

    // The caller's GUID only has to be present: another one finds the same entry.
    UTxGUID other = SomeGuid();
    EXPECT_EQ(GRxDMMaterialLibrary::InstancePtr(false)->GetAssetEffectInstance(asset.get(), &other, 0, false, 0, false),
              instances[0]);
}

TEST_F(MaterialLibrary, TheExposureBaseKeysOnlySelfIlluminatedGenericMaterials)
{
    // The scale is set before any request, since a translation takes it in when it is made. With
    // 3.0, an exposure base of 100 gives 6.0, 200 gives 12.0, and 0 leaves 3.0 as it is.
    Host::Testing::Settings().photometricScale = 3.0;
    Loaded();
    Asset opaque = MakeAsset(kOpaqueId, L"GenericSchema"), glow = Glowing();
    // Without self-illumination the base is not part of the key. The request with 200 therefore
    // finds the entry made with 100, and its scale remains 6.0.
    EffectInstance* opaque100 = Get(opaque.get(), false, 100);
    EXPECT_DOUBLE_EQ(LastTranslation().options.photometricScale, 6.0);
    EXPECT_EQ(Get(opaque.get(), false, 200), opaque100) << "the first translation's scale stays";
    EXPECT_EQ(MatLib::Testing::Translations().size(), 1u);

    // For the glowing asset each base is a separate key, and 0 counts as one too, so three
    // requests make three translations.
    EffectInstance* glow100 = Get(glow.get(), false, 100);
    EffectInstance* glow200 = Get(glow.get(), false, 200);
    EffectInstance* glow0 = Get(glow.get(), false, 0);
    EXPECT_NE(glow100, glow200);
    EXPECT_NE(glow0, glow100);
    // Index 0 is the opaque asset, whose second request added nothing; indexes 1 to 3 are the
    // glowing asset with bases 100, 200 and 0.
    const auto made = MatLib::Testing::Translations();
    ASSERT_EQ(made.size(), 4u);
    EXPECT_DOUBLE_EQ(made[1].options.photometricScale, 6.0);
    EXPECT_DOUBLE_EQ(made[2].options.photometricScale, 12.0);
    EXPECT_DOUBLE_EQ(made[3].options.photometricScale, 3.0);
}

TEST_F(MaterialLibrary, AnAssetThatDoesNotTranslateIsNotCached)
{
    Loaded();
    // The translation is made to fail for this one identifier. Failed attempts are recorded as
    // well, which is how the two requests below can be counted.
    MatLib::Testing::Settings().untranslatable = {kOpaqueId};
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema");
    EXPECT_EQ(Get(asset.get()), nullptr);
    EXPECT_EQ(Get(asset.get()), nullptr);
    EXPECT_EQ(MatLib::Testing::Translations().size(), 2u) << "each request tries again";
    EXPECT_EQ(GRxDMMaterialLibrary::InstancePtr(false)->CachedAssetCount(), 0u);

    // Since the failure left no entry behind, the same asset translates as soon as the cause is
    // gone.
    MatLib::Testing::Settings().untranslatable.clear();
    EXPECT_NE(Get(asset.get()), nullptr);
}

TEST_F(MaterialLibrary, MissingAssetsGuidsAndTranslatorsGiveNothing)
{
    GRxDMMaterialLibrary* library = Loaded();
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema");
    // A default-constructed GUID is null, and it is refused just like a missing pointer. None of
    // these calls may get as far as a translation.
    const UTxGUID null;
    EXPECT_EQ(library->GetAssetEffectInstance(nullptr, &m_guid, 0, false, 0, false), nullptr);
    EXPECT_EQ(library->GetAssetEffectInstance(asset.get(), nullptr, 0, false, 0, false), nullptr);
    EXPECT_EQ(library->GetAssetEffectInstance(asset.get(), &null, 0, false, 0, false), nullptr);
    EXPECT_EQ(library->TranslateCorvaneAsset(nullptr, false, 0, false), nullptr);
    EXPECT_TRUE(MatLib::Testing::Translations().empty());

    // A translator that cannot be created leaves the pointer null, so the next request tries
    // again. The final count is 1 because the failed attempt is not counted.
    MatLib::Testing::Settings().translatorCreates = false;
    EXPECT_EQ(Get(asset.get()), nullptr);
    EXPECT_EQ(library->Translator(), nullptr);
    MatLib::Testing::Settings().translatorCreates = true;
    EXPECT_NE(Get(asset.get()), nullptr);
    EXPECT_EQ(MatLib::Testing::TranslatorsCreated(), 1);
}

TEST_F(MaterialLibrary, IdentifiersThatAreNoGuidStillKeyTheirOwnEntry)
{
    Loaded();
    Asset first = MakeAsset(L"Generic_Red", L"GenericSchema"), second = MakeAsset(L"Generic_Blue", L"GenericSchema");
    EffectInstance* red = Get(first.get());
    EffectInstance* blue = Get(second.get());
    ASSERT_NE(red, nullptr);
    EXPECT_NE(blue, red) << "an identifier that does not parse must not share the null key";
    EXPECT_EQ(Get(first.get()), red);
    Asset nameless = MakeAsset(L"", L"GenericSchema");
    EXPECT_EQ(Get(nameless.get()), nullptr) << "nothing to key by";
}

TEST_F(MaterialLibrary, TheTranslatorKeepsItsFixedOptionsAndFallsBackByLevel)
{
    GRxDMMaterialLibrary* library = Loaded();
    library->Fallback(true);
    // Level 0 turns the fallback off and level 2 turns it on, whatever the flag says. Level 1
    // follows the flag. Level 3 gives no fallback even with the flag set.
    const struct {
        int level;
        bool fallbackFlag, expected;
    } cases[] = {{0, true, false}, {1, true, true}, {1, false, false}, {2, false, true}, {3, true, false}};
    int n = 0;
    for (const auto& c : cases) {
        Host::Testing::Settings().nimbalFallbackLevel = c.level;
        library->Fallback(c.fallbackFlag);
        // Each case needs a new identifier, here ending in 0100 to 0104. A repeated one would be a
        // cache hit, and LastTranslation would show the options of the case before.
        Asset asset = MakeAsset(L"{0A1B2C3D-0000-4000-8000-00000000010" + std::to_wstring(n++) + L"}", L"GenericSchema");
        ASSERT_NE(Get(asset.get()), nullptr);
        const Nimbal::DQX::TranslationOptions options = LastTranslation().options;
        EXPECT_EQ(options.useFallback, c.expected) << "level " << c.level << ", flag " << c.fallbackFlag;
        EXPECT_TRUE(options.useSkelta);
        EXPECT_EQ(options.sceneUnit, 8205);
        EXPECT_FALSE(options.cutoutIsTransparent);
        EXPECT_TRUE(options.useEnergyConservation);
        EXPECT_TRUE(options.assetCollection);
    }
    // One translator serves all five cases, so level and flag must be applied again for each
    // request and not just when it is created. The asset library is touched once per translation.
    EXPECT_EQ(MatLib::Testing::TranslatorsCreated(), 1);
    EXPECT_EQ(MatLib::Testing::AssetLibraryTouches(), static_cast<int>(std::size(cases)));
}

TEST_F(MaterialLibrary, SchemaFamiliesChooseTheDerivedInstance)
{
    Loaded();
    // A derived instance needs a definition, a derivable asset and a matching schema name.
    // OrvelWoodSchemaV2 shows that text may follow "Schema", while OrvelOpaque and Schema show
    // that neither part is enough alone. The last two rows repeat a matching name with one of the
    // other conditions missing.
    const struct {
        const wchar_t* schema;
        bool hasDefinition, derivable, derived;
    } cases[] = {
        {L"OrvelOpaqueSchema", true, true, true},   {L"OrvelMetalSchema", true, true, true},
        {L"OrvelLayeredSchema", true, true, true},  {L"OrvelTransparentSchema", true, true, true},
        {L"OrvelWoodSchemaV2", true, true, true},   {L"OrvelGlazingSchema", true, true, true},
        {L"TilingPatternSchema", true, true, true}, {L"GenericSchema", true, true, false},
        {L"OrvelOpaque", true, true, false},        {L"Schema", true, true, false},
        {L"OrvelOpaqueSchema", false, true, false}, {L"OrvelOpaqueSchema", true, false, false},
    };
    // Taken before the loop. Each asset is released at the end of its pass, so any surplus
    // afterwards is a derived instance that was not given back.
    const int live = IAssetInstance::LiveCount();
    int n = 0;
    for (const auto& c : cases) {
        AssetRecord record;
        // Counting from 10 keeps the number at two digits for all twelve cases (10 to 21), so the
        // identifier keeps the length a GUID needs.
        record.identifier = L"{0A1B2C3D-0000-4000-8000-0000000002" + std::to_wstring(10 + n++) + L"}";
        record.schemaName = c.schema;
        record.hasDefinition = c.hasDefinition;
        record.derivable = c.derivable;
        Asset asset(new IAssetInstance(std::move(record)));
        ASSERT_NE(Get(asset.get()), nullptr);
        EXPECT_EQ(LastTranslation().derived, c.derived)
            << std::string(c.schema, c.schema + std::wcslen(c.schema)) << (c.hasDefinition ? "" : " (no definition)")
            << (c.derivable ? "" : " (not derivable)");
    }
    EXPECT_EQ(IAssetInstance::LiveCount(), live) << "derived instances are released after translation";
}

TEST_F(MaterialLibrary, ADuplicateDropsTheTexturesOfItsBumpAndReflectivity)
{
    Loaded();
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema",
                            {AssetProperty(L"generic_bump_map", 1, true, {L"texture", L"noise"}),
                             AssetProperty(L"generic_reflectivity_at_0deg", 2, true, {L"texture"}),
                             AssetProperty(L"generic_reflectivity_at_90deg", 1, false, {L"texture"})});
    // Requested as a duplicate. GenericSchema is not derived in a plain request, but a duplicate
    // has connections to remove, so it works on a derived instance.
    ASSERT_NE(Get(asset.get(), true), nullptr);
    const MatLib::Testing::Translation made = LastTranslation();
    EXPECT_TRUE(made.derived);
    using Connections = std::vector<std::pair<std::wstring, std::vector<std::wstring>>>;
    // The bump map loses its texture and keeps the noise. The two reflectivity properties, which
    // differ from it in their second or third argument, keep their textures.
    EXPECT_EQ(made.connections, (Connections{{L"generic_bump_map", {L"noise"}},
                                             {L"generic_reflectivity_at_0deg", {L"texture"}},
                                             {L"generic_reflectivity_at_90deg", {L"texture"}}}));
    EXPECT_EQ(asset->FindProperty(L"generic_bump_map")->Connections().size(), 2u) << "the asset itself is untouched";
}

TEST_F(MaterialLibrary, AnotherDeviceDiscardsTheTranslationsAndTheTranslator)
{
    GRxDMMaterialLibrary* library = Loaded();
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema");
    // Takes a reference next to the cache's own, so the instance survives the change of device and
    // its count can be read afterwards.
    AutoPtr<EffectInstance> kept = Get(asset.get());
    ASSERT_NE(library->Translator(), nullptr);
    AutoPtr<AVirtualDevice> other =
        new AVirtualDevice(ACreationParameters(nullptr, UString::Intern(L"VirtualDeviceDx11")), nullptr, false);
    // Acquiring for a different device keeps the same library object but empties the cache and
    // drops the translator, as both belong to the old device.
    EXPECT_EQ(GRxDMMaterialLibrary::Acquire(other.get()), library);
    EXPECT_EQ(library->CachedAssetCount(), 0u);
    EXPECT_EQ(library->Translator(), nullptr);
    // The count is down from two to one: the cache has let go and the reference held here is the
    // last.
    EXPECT_EQ(kept->RefCount(), 1);
    // Calls the library directly, because Get would acquire it for m_device again and undo the
    // switch.
    ASSERT_NE(library->GetAssetEffectInstance(asset.get(), &m_guid, 0, false, 0, false), nullptr);
    EXPECT_EQ(library->Translator()->Device(), other.get());
    EXPECT_EQ(MatLib::Testing::TranslatorsCreated(), 2);
    // The second device is destroyed when this test body ends, before TearDown. Its translations
    // are released and the library is bound to m_device again while that device still exists.
    library->ReleaseCachedAssets();
    EXPECT_EQ(GRxDMMaterialLibrary::Acquire(m_device.get()), library);
}

TEST_F(MaterialLibrary, TheFactorysPathLoadsTheLibraryForItsDevice)
{
    GRxDMFactory* factory = Start();
    ASSERT_NE(factory, nullptr);
    Asset asset = MakeAsset(kOpaqueId, L"GenericSchema");
    // Nothing has loaded the library yet, so this path must do it itself. A failed load gives
    // null, and the next call tries again.
    MatLib::Testing::Settings().libraryLoads = false;
    EXPECT_EQ(GetCorvaneMaterialEffectInstance(factory, asset.get(), &m_guid, false, 0, false), nullptr);
    MatLib::Testing::Settings().libraryLoads = true;
    EffectInstance* instance = GetCorvaneMaterialEffectInstance(factory, asset.get(), &m_guid, true, 0, false);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(GRxDMMaterialLibrary::InstancePtr(false)->DeviceOwner(), factory->GetVirtualDevice());
    EXPECT_TRUE(LastTranslation().options.useAverageDiffuseColor);
    // Looks the entry up through the existing instance, without Get, which would bind the library
    // to the fixture's device and discard what the factory's device made. The duplicate flag must
    // match, as it is part of the key.
    EXPECT_EQ(GRxDMMaterialLibrary::InstancePtr(false)->GetAssetEffectInstance(asset.get(), &m_guid, 0, true, 0, false),
              instance);
}

// GUIDs

TEST(MaterialLibraryGuid, TextFormsParseAndHashesAreStable)
{
    // Parsing accepts lower-case digits and a form without braces; GetName writes upper case with
    // braces.
    UTxGUID guid;
    EXPECT_TRUE(guid.SetFromName(L"{0a1b2c3d-0000-4000-8000-00000000ABCD}"));
    EXPECT_EQ(guid.GetName(), L"{0A1B2C3D-0000-4000-8000-00000000ABCD}");
    UTxGUID bare;
    EXPECT_TRUE(bare.SetFromName(L"0A1B2C3D-0000-4000-8000-00000000ABCD"));
    EXPECT_EQ(bare, guid);
    // Besides empty and free text, these are near misses: a digit that is not hexadecimal, a wrong
    // separator, and an opening brace that is never closed.
    for (const wchar_t* text : {L"", L"Generic_Red", L"{0A1B2C3D-0000-4000-8000-00000000ABCZ}",
                                L"{0A1B2C3D+0000-4000-8000-00000000ABCD}", L"{0A1B2C3D-0000-4000-8000-00000000ABCD"}) {
        // Starts from a valid value, so that IsNull proves a failed parse clears the GUID and does
        // not leave the old one in place.
        UTxGUID parsed = guid;
        EXPECT_FALSE(parsed.SetFromName(text));
        EXPECT_TRUE(parsed.IsNull());
    }
    // The two GUIDs were parsed from different spellings, so equal hashes show that the result
    // depends on the value and not on the text it came from.
    EXPECT_EQ(guid.HashWith(L"_Duplicate_"), bare.HashWith(L"_Duplicate_")) << "equal GUIDs, one text";
    EXPECT_NE(guid.HashWith(L"_Duplicate_"), guid) << "the text leaves the key as it was";
    UTxGUID other;
    EXPECT_TRUE(other.SetFromName(L"{0A1B2C3D-0000-4000-8000-00000000ABCE}"));
    EXPECT_NE(guid.HashWith(L"_Duplicate_"), other.HashWith(L"_Duplicate_")) << "the GUID is not hashed";
    EXPECT_NE(guid.HashWith(L"_Duplicate_"), guid.HashWith(L"_LinearizeSRGB_"));
    EXPECT_NE(guid.HashWith(L"100"), bare.HashWith(L"200"));
    // A null GUID sorts before this one.
    EXPECT_LT(UTxGUID().Compare(guid), 0);
}
