// The effect-family registry, the named settings and the pattern-texture cache.
#include "Factory/FactoryFixture.h"

#include "Factory/DMsettings.h"
#include "RenderItems/GRxPatternLineTexture.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMCalbrixEffectManager.h"

#include "host/Testing.h"

namespace {
class TaggedFamily : public GRxDMEffectFactory {
public:
    explicit TaggedFamily(int tag) : tag(tag) {}
    GRxDMEffectManager* CreateEffectManager(GRxDMFactory*) override { return nullptr; }
    int tag;
};

// The creators ignore the factory argument, which lets the test pass null, and return a new object
// that the caller must own.
GRxDMEffectFactory* MakeOne(GRxDMFactory*) { return new TaggedFamily(1); }
GRxDMEffectFactory* MakeTwo(GRxDMFactory*) { return new TaggedFamily(2); }

// The cast holds because the creators registered here make nothing but TaggedFamily. Tags start at
// 1, leaving 0 to mean that no family was made.
int TagOf(GRxDMEffectFactory* family) { return family ? static_cast<TaggedFamily*>(family)->tag : 0; }

// Creates through the registry and hands the result to an owning pointer.
int CreateAndTag(const char* name)
{
    // Never instantiated: deriving is just a way to call CreateEffectFactory from inside the
    // class.
    struct Access : GRxDMEffectFactory {
        static GRxDMEffectFactory* Create(const char* n) { return CreateEffectFactory(nullptr, n); }
    };
    Nimbal::Objects::AutoPtr<GRxDMEffectFactory> family(Access::Create(name));
    // While the family lives it is the current instance; when nothing was created both sides are
    // null. The owning pointer releases the family on return, so each call starts without a
    // current one.
    EXPECT_EQ(GRxDMEffectFactory::InstancePtr(), family.get());
    return TagOf(family.get());
}
} // namespace

TEST(EffectFactoryRegistry, CurrentCreatorIsTheLastAndANameKeepsItsFirst)
{
    // Must run before the first registration, since registered creators stay in the registry.
    EXPECT_EQ(CreateAndTag("anything"), 0) << "before any registration the creator makes nothing";
    EXPECT_EQ(GRxDMEffectFactory::InstancePtr(), nullptr);

    GRxDMEffectFactory::RegisterEffectFactory("one", &MakeOne);
    GRxDMEffectFactory::RegisterEffectFactory("two", &MakeTwo);
    GRxDMEffectFactory::RegisterEffectFactory("one", &MakeTwo); // the name keeps MakeOne
    // A null creator is ignored and doesn't become current. The registry now maps "one" to MakeOne
    // and "two" to MakeTwo, with MakeTwo current.
    GRxDMEffectFactory::RegisterEffectFactory("ignored", nullptr);

    EXPECT_EQ(CreateAndTag("one"), 1);
    EXPECT_EQ(CreateAndTag("two"), 2);
    EXPECT_EQ(CreateAndTag("unknown"), 2) << "an unknown name uses the current creator";
    GRxDMEffectFactory::RegisterEffectFactory("", &MakeOne); // current, without a map entry
    // A null name falls back to the current creator, now MakeOne, while "two" is still found under
    // its name.
    EXPECT_EQ(CreateAndTag(nullptr), 1);
    EXPECT_EQ(CreateAndTag("two"), 2);
    EXPECT_EQ(GRxDMEffectFactory::InstancePtr(), nullptr) << "the last reference cleared the current factory";
}

TEST_F(FactoryTest, CompositeFamilyBuildsOneManagerPerFamilyAndMapsTheCategories)
{
    // The types are set before Start, which picks the families from them: 1 is basic, 2 advanced
    // and 3 Calbrix. A nonzero face type is also what selects the composite family.
    Host::Testing::Settings().faceEffectType = 2;
    Host::Testing::Settings().lineEffectType = 1;
    Host::Testing::Settings().textEffectType = 3;
    Host::Testing::Settings().markerEffectType = 7; // out of range: the library's own family
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    auto* family = dynamic_cast<GRxDMCompositeEffectFactory*>(factory->GetEffectFactory());
    ASSERT_NE(family, nullptr);
    auto* manager = dynamic_cast<GRxDMCompositeEffectManager*>(factory->GetEffectManager());
    ASSERT_NE(manager, nullptr);
    // Comparing pointers shows that a category refers to its family's one manager instead of
    // getting its own. Text (3) and markers (7, the fallback) thus share the Calbrix manager.
    EXPECT_EQ(manager->FaceManager(), manager->AdvancedManager());
    EXPECT_EQ(manager->LineManager(), manager->BasicManager());
    EXPECT_EQ(manager->TextManager(), manager->CalbrixManager());
    EXPECT_EQ(manager->MarkerManager(), manager->CalbrixManager());
    // The child family answers the same manager the composite holds, not a second one.
    EXPECT_EQ(family->BasicFactory()->GetEffectManager(), manager->BasicManager());
    EXPECT_NE(dynamic_cast<GRxDMCalbrixEffectManager*>(manager->CalbrixManager()), nullptr);

    Nimbal::Devices::GraphicScheme* scheme = factory->GetDefaultLighting();
    // The call must reach the child managers: the exposure base is read back from the Calbrix one
    // and the sRGB flag from the basic one.
    manager->SetCurrentLighting(scheme, 150, true);
    EXPECT_EQ(manager->GetCurrentLighting(), scheme);
    EXPECT_EQ(manager->CalbrixManager()->GetExposureBase(), 150);
    EXPECT_TRUE(manager->BasicManager()->LinearizeSRGB());
}

TEST_F(FactoryTest, CalbrixFamilyIsChosenWhenTheFaceTypeIsZero)
{
    // No face type is set here, so the default of zero applies.
    GRxDMFactory* factory = Start(8);
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(dynamic_cast<GRxDMCalbrixEffectFactory*>(factory->GetEffectFactory()), nullptr);
    EXPECT_NE(dynamic_cast<GRxDMCalbrixEffectManager*>(factory->GetEffectManager()), nullptr);
    // Asking through the family or through the factory must lead to one and the same manager.
    EXPECT_EQ(factory->GetEffectFactory()->GetEffectManager(), factory->GetEffectManager());
    EXPECT_EQ(GRxDMEffectFactory::CBX_MATERIAL, Nimbal::Objects::UString::Intern(L"CalbrixMaterial"));
}

TEST(NamedSettings, DefaultsAreRegisteredWithTheHost)
{
    using Calbrix::Graphics::Utility::NamedObject;
    // Each row pairs a registered name with its default as text, the form in which the host reads
    // it.
    struct Expected {
        const wchar_t* name;
        const wchar_t* text;
    } const table[] = {
        {L"UseFullConsItemList", L"false"}, {L"MaxMeshBodyTriangleSize", L"3000"}, {L"SharedIBLarge", L"8192"},
        {L"SharedIBMiddle", L"382"},        {L"SharedIBSmall", L"48"},             {L"SharedVBLarge", L"20480"},
        {L"SharedVBMiddle", L"1024"},       {L"SharedVBSmall", L"128"},            {L"DX12ResourceManagement", L"false"},
        {L"UseDualBuffersMode", L"true"},   {L"UseCbxImmediateDraw", L"false"},    {L"UseShaderCache", L"true"},
        {L"GammaCorrect", L"false"},        {L"LinearizeSRGB", L"true"},           {L"EnableEIRenderStates", L"false"},
        {L"SoftSilh", L"true"},             {L"GPUSilhouette", L"true"},           {L"NimbalSilhouette", L"false"},
        {L"UseGPURaytracing", L"true"},     {L"DumpMaterialX", L"false"},          {L"SKTSlicerUnitTest", L"false"},
    };
    // The loop can't notice a setting that has no row, but the size can. A new setting therefore
    // needs a row here.
    EXPECT_EQ(NamedObject::All().size(), std::size(table));
    for (const auto& row : table) {
        NamedObject* setting = NamedObject::Find(row.name);
        ASSERT_NE(setting, nullptr) << Win::ToUtf8(row.name);
        EXPECT_EQ(setting->GetAsText(), row.text) << Win::ToUtf8(row.name);
    }
    EXPECT_TRUE(DMSettings::UseDualBuffersModeAtLoad());
    EXPECT_FALSE(DMSettings::UseCbxImmediateDrawAtLoad());
}

// The host reads the two working copies through the factory; a later change of the settings
// waits for the next load.
TEST(NamedSettings, TheFactoryAnswersTheCopiesTakenAtLoad)
{
    EXPECT_TRUE(GRxDMFactory::UseDualBuffersMode());
    EXPECT_FALSE(GRxDMFactory::UseCbxImmediateDraw());
    // Both settings are flipped to the opposite of their defaults, so an answer read live would
    // differ from the copy taken at load.
    ASSERT_TRUE(DMSettings::UseDualBuffersMode.SetFromText(L"false"));
    ASSERT_TRUE(DMSettings::UseCbxImmediateDraw.SetFromText(L"true"));
    EXPECT_TRUE(GRxDMFactory::UseDualBuffersMode());
    EXPECT_FALSE(GRxDMFactory::UseCbxImmediateDraw());
    // The settings are static and outlive this test; restoring them keeps the defaults test
    // independent of run order.
    DMSettings::UseDualBuffersMode.SetFromText(L"true");
    DMSettings::UseCbxImmediateDraw.SetFromText(L"false");
}

TEST(NamedSettings, TextParsing)
{
    using Calbrix::Graphics::Utility::NamedValue;
    NamedValue<bool> flag(L"TestFlag", false);
    // Case doesn't matter.
    EXPECT_TRUE(flag.SetFromText(L"TRUE"));
    EXPECT_TRUE(flag.Value());
    // The return value says the text was accepted, not that the flag is on: "1" is accepted and
    // stores false.
    EXPECT_TRUE(flag.SetFromText(L"1"));
    EXPECT_FALSE(flag.Value()) << "only the word true is true";

    NamedValue<int> number(L"TestNumber", 7);
    struct Case {
        const wchar_t* text;
        bool accepted;
        int value;
    } const cases[] = {{L"42", true, 42},           {L"-17", true, -17},           {L"2147483647", true, 2147483647},
                       {L"-2147483648", true, -2147483647 - 1}, {L"2147483648", false, 0}, {L"99999999999999999999", false, 0},
                       {L"12abc", false, 0},        {L"", false, 0},               {L"-", false, 0}};
    for (const auto& c : cases) {
        // Reset for each case, so a refused text must leave 7 in place and can't pass on a value
        // left by the case before.
        number.SetValue(7);
        EXPECT_EQ(number.SetFromText(c.text), c.accepted) << Win::ToUtf8(c.text);
        EXPECT_EQ(number.Value(), c.accepted ? c.value : 7) << Win::ToUtf8(c.text);
    }
    // Relies on the last case being refused, which leaves the 7 set before it.
    EXPECT_EQ(number.GetAsText(), L"7");
}

