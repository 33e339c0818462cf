// The navigation widget's effect: its shipped shader files, and values and drawing handed to
// the inner shader effect.
#include "Factory/FactoryFixture.h"

#include "Materials/CalbrixEffect.h"
#include "Materials/DMNavigationWidgetEffect.h"

#include "host/Testing.h"
#include "nimbal/Devices.h"
#include "win/Windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;

namespace {

// Format bits are ORed together, so a shader that reads positions and texture coordinates is
// expected to answer kP | kT, and the widget without an inner effect only kP.
constexpr unsigned kP = Nimbal::Objects::kVFPosition, kT = Nimbal::Objects::kVFTexCoord;
using Widget = CalbrixPivoraEffectInstance;

// A widget shader without "ColorText" whose defaults differ from the widget's own.
const char* const kWithoutColorText = "float4 Color = {0, 0, 0, 0};\n"
                                      "float4 ColorSelected = {0, 0, 0, 0};\n"
                                      "float4 ColorClosest = {0, 0, 0, 0};\n"
                                      "int RenderType = 5;\n"
                                      "int ObjectIDSelected = 5;\n"
                                      "int ObjectIDClosest = 5;\n"
                                      "bool HasTexture = false;\n"
                                      "Texture2D Texture;\n"
                                      "Texture2D TextureOver;\n"
                                      "SamplerState TextureSampler;\n"
                                      "struct VS_INPUT { float3 P : POSITION; float2 T : TEXCOORD0; };\n"
                                      "float4 VS_Pivora(VS_INPUT i) : SV_Position { return float4(i.P, 1); }\n"
                                      "float4 PS_Pivora(float4 p : SV_Position) : SV_Target { return Color; }\n";

// Gives every test its own temporary folder and a next-generation device. OwnWidget decides what
// the widget finds there, and Context hands out draw contexts that live until TearDown.
class NavigationWidget : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        // The test's name plus a random number keeps repeated or parallel runs from writing into
        // each other's folder.
        m_folder = std::filesystem::temp_directory_path() /
                   ("nimbal-navwidget-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    "-" + std::to_string(std::random_device{}()));
        // Both levels have to exist before OwnWidget writes, because an output file stream does
        // not create folders and would fail without a message.
        std::filesystem::create_directories(m_folder / "Effects");
        m_device = Device(true);
    }
    void TearDown() override
    {
        // Contexts were made on the raw device pointer, so they go before the device. The folder
        // is deleted only after both are released.
        m_contexts.clear();
        m_device.reset();
        std::filesystem::remove_all(m_folder);
        FactoryTest::TearDown();
    }

    // The device name and the boolean both follow nextGen, so the two never disagree about the
    // device class.
    static AutoPtr<AVirtualDevice> Device(bool nextGen)
    {
        return new AVirtualDevice(
            ACreationParameters(nullptr, UString::Intern(nextGen ? L"VirtualDeviceDx12" : L"VirtualDeviceDx11")), nullptr,
            nextGen);
    }

    // The widget over a file of our own (none: an empty folder).
    AutoPtr<CalbrixPivoraEffect> OwnWidget(const char* text)
    {
        // The stream is a temporary that closes at the end of this statement, so the whole text is
        // on disk before the effect's constructor runs. Null text writes nothing and leaves
        // Effects empty.
        if (text)
            std::ofstream(m_folder / "Effects" / "Pivora12.hlsl", std::ios::binary) << text;
        // This has to come before the effect is built, since the tests read the inner effect
        // straight after construction.
        Host::Testing::Settings().moduleFolder = Win::FromUtf8(m_folder.string() + "/");
        return new CalbrixPivoraEffect(*m_device);
    }

    // The caller gets a borrowed pointer. The reference kept in m_contexts is what holds the
    // context alive after the local AutoPtr ends.
    ADrawContext* Context()
    {
        AutoPtr<ADrawContext> context = new ADrawContext(m_device.get());
        m_contexts.push_back(context);
        return context.get();
    }

    // Gives the inner effect's instance nested in the widget's, or null while there is no nested
    // data. The pointer is borrowed from the outer instance and must not outlive it.
    static EffectInstance* Local(EffectInstance& outer)
    {
        return outer.NestedData() ? outer.NestedData()->local.get() : nullptr;
    }

    // The -99 fill makes a failed read visible: a name that is not found leaves a value no test
    // expects, instead of a plausible zero.
    static std::vector<float> Floats(const EffectInstance& instance, const wchar_t* name)
    {
        std::vector<float> values(4, -99.0f);
        instance.GetFloats(instance.ParameterIndex(UString::Intern(name)), values.data(), 4);
        return values;
    }

    // The start value -99 differs from the widget's -1 and from the shader's 5, so a read that
    // writes nothing cannot pass for either default.
    static int Int(const EffectInstance& instance, const wchar_t* name)
    {
        std::int32_t value = -99;
        instance.GetInt(instance.ParameterIndex(UString::Intern(name)), value);
        return value;
    }

    std::filesystem::path m_folder;
    AutoPtr<AVirtualDevice> m_device;
    std::vector<AutoPtr<ADrawContext>> m_contexts;
};

} // namespace

TEST_F(NavigationWidget, TheShippedFilesDeclareEveryParameterForBothDeviceClasses)
{
    for (bool nextGen : {true, false}) {
        SCOPED_TRACE(nextGen ? "Direct3D 12" : "Direct3D 11");
        AutoPtr<AVirtualDevice> device = Device(nextGen);
        AutoPtr<CalbrixPivoraEffect> effect = new CalbrixPivoraEffect(*device);
        ASSERT_NE(effect->InnerEffect(), nullptr);
        // A non-null inner effect is not proof enough, because it could still be the cache's error
        // effect.
        EXPECT_NE(effect->InnerEffect(), device->EffectCache()->ErrorEffect());
        // 0xFFFFFFFF is the index of a parameter the inner shader does not declare, so one such
        // answer means a name in the file and the widget's table disagree.
        for (unsigned i = 0; i < CalbrixPivoraEffect::kParameterCount; ++i)
            EXPECT_NE(effect->InnerIndex(i), 0xFFFFFFFFu) << effect->Parameters()[i].name->Utf8();
        EXPECT_EQ(effect->RequiredVertexFormat(0), kP | kT);
        EXPECT_EQ(effect->GetPassCount(), 1);
    }
}

TEST_F(NavigationWidget, TheFirstUpdateCopiesEveryValueAndLaterChangesFlow)
{
    // The shader's own defaults are zeros and 5, the widget's are ones and -1. Reading 1 or -1
    // from the local instance therefore proves that the value was copied.
    AutoPtr<CalbrixPivoraEffect> effect = OwnWidget(kWithoutColorText);
    ASSERT_NE(effect->InnerEffect(), nullptr);
    ASSERT_EQ(effect->InnerIndex(Widget::kColorText), 0xFFFFFFFFu);
    AutoPtr<EffectInstance> outer = effect->NewInstance();
    ADrawContext* context = Context();

    // The first Apply creates the local instance and must copy everything, not just changed
    // values. Copying by dirty marks alone would leave the shader's 5 in RenderType.
    outer->Apply(context);
    EffectInstance* local = Local(*outer);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->Effect(), effect->InnerEffect());
    EXPECT_EQ(context->AppliedEffectInstance(), local) << "the inner effect draws the local instance";
    EXPECT_EQ(Floats(*local, L"Color"), (std::vector<float>{1, 1, 1, 1})) << "the widget's defaults, though none is dirty";
    EXPECT_EQ(Int(*local, L"RenderType"), -1);
    EXPECT_EQ(Int(*local, L"ObjectIDClosest"), -1);

    // Later changes flow; the one the inner shader lacks stays on the widget's instance.
    auto* widget = static_cast<Widget*>(outer->GetInterface(Widget::InterfaceID()));
    ASSERT_NE(widget, nullptr);
    // ColorText has no index in this inner shader, so the copy has to skip it. The value must
    // still be readable from the widget, and skipping it must not leave the instance dirty.
    widget->ColorText({0.1f, 0.2f, 0.3f, 0.4f});
    widget->RenderType(2);
    widget->SelectedPartID(7);
    outer->Apply(context);
    // The second Apply reuses the nested instance, so pointers taken after the first one stay
    // valid.
    EXPECT_EQ(Local(*outer), local);
    EXPECT_EQ(Int(*local, L"RenderType"), 2);
    EXPECT_EQ(Int(*local, L"ObjectIDSelected"), 7);
    EXPECT_EQ(widget->ColorText(), (vec4<float>{0.1f, 0.2f, 0.3f, 0.4f})) << "kept on the widget's own instance";
    EXPECT_FALSE(outer->ValuesDirty());
}

TEST_F(NavigationWidget, SettingATextureBindsItsSamplerAndNullClearsBoth)
{
    AutoPtr<CalbrixPivoraEffect> effect = OwnWidget(kWithoutColorText);
    AutoPtr<EffectInstance> outer = effect->NewInstance();
    auto* widget = static_cast<Widget*>(outer.get());
    AutoPtr<TextureInstance> texture = new TextureInstance;
    AutoPtr<ASamplerState> sampler = new ASamplerState;
    // The sampler sits on the texture, and the widget's sampler is never set directly. Whatever
    // TextureSampler answers below was taken over by the Texture setter.
    texture->SamplerState(sampler.get());
    widget->Texture(texture.get());
    EXPECT_EQ(widget->Texture(), texture.get());
    EXPECT_EQ(widget->TextureSampler(), sampler.get());
    // The same texture goes into the second slot so that clearing Texture later shows whether the
    // other slot is left alone.
    widget->TextureOver(texture.get());
    outer->Apply(Context());
    EXPECT_EQ(Local(*outer)->GetSampler(Local(*outer)->ParameterIndex(UString::Intern(L"TextureSampler"))), sampler.get());
    widget->Texture(nullptr);
    EXPECT_EQ(widget->Texture(), nullptr);
    EXPECT_EQ(widget->TextureSampler(), nullptr);
    EXPECT_EQ(widget->TextureOver(), texture.get());
}

TEST_F(NavigationWidget, DrawingGoesToTheInnerEffectAfterTheBase)
{
    AutoPtr<CalbrixPivoraEffect> effect = OwnWidget(kWithoutColorText);
    IRenderEffect* inner = effect->InnerEffect();
    ASSERT_NE(inner, nullptr);
    // Three differs from the single pass of the files tested above, so an answer of 3 can only
    // have been passed on from the inner effect.
    inner->PassCount(3);
    ADrawContext* context = Context();
    Trace::Clear();
    // Activation runs the widget's base part first and then the inner effect. Terminate is
    // expected to run the other way round, inner effect first.
    EXPECT_TRUE(effect->Activate(context));
    EXPECT_EQ(Trace::Matching("nimbal.Effect.Activate"),
              (std::vector<std::string>{"nimbal.Effect.Activate CalbrixPivoraEffect",
                                        "nimbal.Effect.Activate " + inner->Name()->Utf8()}));
    EXPECT_EQ(effect->GetPassCount(), 3);
    effect->ActivatePass(context, 2);
    EXPECT_EQ(context->CurrentPass(), 2);
    Trace::Clear();
    effect->Terminate(m_device.get());
    EXPECT_EQ(Trace::Matching("nimbal.Effect.Terminate"),
              (std::vector<std::string>{"nimbal.Effect.Terminate " + inner->Name()->Utf8(),
                                        "nimbal.Effect.Terminate CalbrixPivoraEffect"}));

    // Already the active effect: nothing again.
    context->ActiveEffect(effect.get());
    Trace::Clear();
    // False means that nothing was done: the effect was already active on this context, so neither
    // the base nor the inner effect leaves a trace line.
    EXPECT_FALSE(effect->Activate(context));
    EXPECT_EQ(Trace::Count("nimbal.Effect.Activate"), 0);
}

TEST_F(NavigationWidget, WithoutItsFileTheWidgetDoesOnlyTheBasesPart)
{
    // With an empty folder the inner effect is null, so every call that is normally passed on has
    // to check for it before use.
    AutoPtr<CalbrixPivoraEffect> effect = OwnWidget(nullptr);
    ASSERT_EQ(effect->InnerEffect(), nullptr);
    ADrawContext* context = Context();
    EXPECT_EQ(effect->GetPassCount(), 0);
    Trace::Clear();
    EXPECT_TRUE(effect->Activate(context));
    EXPECT_EQ(Trace::Count("nimbal.Effect.Activate"), 1);
    effect->ActivatePass(context, 0);
    EXPECT_EQ(effect->RequiredVertexFormat(0), kP);
    AutoPtr<EffectInstance> outer = effect->NewInstance();
    // Without an inner effect no nested data is made, and the context is left with the widget's
    // own instance as the applied one.
    outer->Apply(context);
    EXPECT_EQ(context->AppliedEffectInstance(), outer.get());
    EXPECT_EQ(outer->NestedData(), nullptr);
    effect->Terminate(m_device.get());
}

TEST_F(NavigationWidget, InstancesAreNumberedCountedAndCloned)
{
    AutoPtr<CalbrixPivoraEffect> effect = OwnWidget(kWithoutColorText);
    // The count is kept for the whole class, so the test compares with this starting value instead
    // of with zero. Two new instances and one clone bring it to live + 3.
    const int live = Widget::NetObjectCount();
    AutoPtr<EffectInstance> first = effect->NewInstance(), second = effect->NewInstance();
    EXPECT_EQ(first->InstanceId(), 0u);
    EXPECT_EQ(second->InstanceId(), 1u);
    EXPECT_EQ(Widget::NetObjectCount(), live + 2);
    EXPECT_EQ(first->ClassName()->Text(), L"CalbrixPivoraEffectInstance");
    EXPECT_EQ(first->GetInterface(EffectInstance::InterfaceID()), static_cast<EffectInstance*>(first.get()));
    AutoPtr<EffectInstance> copy = first->Clone();
    EXPECT_NE(copy->GetInterface(Widget::InterfaceID()), nullptr);
    EXPECT_EQ(Widget::NetObjectCount(), live + 3);

    // The clone is made for the same device, so its inner effect comes out of that device's cache
    // and the two pointers must match.
    AutoPtr<CalbrixPivoraEffect> clone = effect->CloneEffect(*m_device);
    EXPECT_EQ(clone->InnerEffect(), effect->InnerEffect()) << "the device's cache gives the same shader effect";
    EXPECT_EQ(clone->GetInterface(CalbrixPivoraEffect::InterfaceID()), clone.get());
}
