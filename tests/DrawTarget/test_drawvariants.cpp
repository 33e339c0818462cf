// Which variant of the library's own effects each draw path hands the device: the option key
// of the instance the device drew with, read back from its draw records. Many variants draw
// the same pixels in the stand-in, so only the key shows a wrong choice.
#include "ImagesAndText/TextFixture.h"

#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RenderItems/DMLineManagers.h"
#include "host/GRxGeometryTypes.h"
#include "host/GRxLineStyle.h"
#include "host/GRxLogicalContext.h"
#include "host/GRxPVDrawParameters.h"
#include "nimbal/Effects.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Nimbal::Devices::DrawRecord;
using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::AutoPtr;

// The name an instance of the library's own family is known by: its effect file's variant
// ("PN", "WIDELINE") and the suffixes of its option key, as the effect manager names them.
std::string VariantOf(EffectInstance* instance)
{
    // A null instance becomes a text rather than a crash, so a comparison against an expected name
    // fails with something readable.
    if (!instance)
        return "(no instance)";
    std::string file = instance->Effect() && instance->Effect()->Name()
                           ? Win::ToUtf8(instance->Effect()->Name()->Text())
                           : std::string();
    // The cast gives null for an instance of any other class. Its label keeps the file name but
    // can't equal a bare variant name, so a foreign effect fails the comparison.
    CalbrixEffectInstance* own = CalbrixEffectInstance::SafeCast(instance);
    if (!own)
        return "(not the library's own: " + file + ")";
    // The name is cut after the last "Effect" (six letters), then at the extension, then after an
    // API prefix: XEffectDx10_PN.fx becomes Dx10_PN.fx, Dx10_PN and finally PN. A name without
    // "Effect" is kept whole.
    const std::size_t cut = file.rfind("Effect");
    std::string variant = cut == std::string::npos ? file : file.substr(cut + 6);
    variant = variant.substr(0, variant.rfind('.'));
    // The prefixes with an underscore come first. Were "Dx10" tried before "Dx10_", Dx10_PN would
    // be left as _PN. The search at position 0 is a test for a leading match.
    for (const char* api : {"Dx12_", "Dx10_", "Dx12", "Dx10"})
        if (variant.rfind(api, 0) == 0) {
            variant = variant.substr(std::string(api).size());
            break;
        }
    const int option = own->EffectOption();
    // Wide lines read the option key differently from the other variants, so they return before
    // the suffix table is consulted.
    if (variant == "WIDELINE") {
        // Bits 16 and 32 hold the width less one. Option 33 gives 33 / 16 % 4 + 1 = 3, and its
        // lowest bit adds DiffTex: "WIDELINE 3px DiffTex".
        variant += " " + std::to_string(option / 16 % 4 + 1) + "px";
        if (option & 1)
            variant += " DiffTex";
        if (option & 64)
            variant += " Color";
        return variant;
    }
    // Suffixes are appended in the order of this table, not of their bits, so option 516 reads
    // _REFLECTION_FIXZ. The expected names in the tests depend on that order.
    const struct {
        int bit;
        const char* suffix;
    } suffixes[] = {{1, "_DIFFUSE"}, {2, "_ENVIRONMENT"}, {512, "_REFLECTION"}, {4, "_FIXZ"}, {128, "_BUMPMAP"}};
    int rest = option;
    for (const auto& s : suffixes)
        if (option & s.bit) {
            variant += s.suffix;
            rest &= ~s.bit;
        }
    // Bits that no suffix covers are printed as a number, so an unexpected option can't pass for a
    // plain variant: option 9 gives "_DIFFUSE option 8".
    if (rest)
        variant += " option " + std::to_string(rest);
    return variant;
}

// Every test starts inside a frame begun by SetUp, with the device's draw records empty. A test
// changes state, draws, and then asks Drawn for the variants used.
class DrawVariantTest : public TextFixture {
protected:
    void SetUp() override
    {
        TextFixture::SetUp();
        m_target = Begin();
        ASSERT_NE(m_target, nullptr);
        // Flushing comes before clearing. In the other order, geometry still cached from Begin
        // would be recorded later and counted as the test's own.
        m_target->FlushCachedMesh();
        m_target->VirtualDevice()->ClearDraws();
    }
    void TearDown() override
    {
        // The target is null when Begin failed, and TearDown runs even then.
        if (m_target)
            Present(m_target);
        // The images were made with the target's factory, so they go after the frame is presented
        // and before the base fixture is torn down.
        m_images.clear();
        TextFixture::TearDown();
    }
    // A blank 2 by 2 image: what a draw binds, not what it shows, matters here.
    GRxDMImage* Image()
    {
        auto* image = new GRxDMImage(m_target->GetDMFactory());
        // The fixture takes ownership before the image is filled, so a failed CreateBlank leaks
        // nothing. The caller gets a borrowed pointer, good until TearDown.
        m_images.emplace_back(image);
        return image->CreateBlank(2, 2) ? image : nullptr;
    }
    // The variants of what the device drew since the last call, each once, in order.
    std::vector<std::string> Drawn()
    {
        // Cached meshes reach the device only when flushed; without this the latest draws could be
        // absent from the records.
        m_target->FlushCachedMesh();
        std::vector<std::string> variants;
        for (const DrawRecord& draw : m_target->VirtualDevice()->Draws()) {
            const std::string v = VariantOf(draw.instance.get());
            // Only neighbouring repeats fold into one: P, P, PN, P comes back as P, PN, P.
            if (variants.empty() || variants.back() != v)
                variants.push_back(v);
        }
        m_target->VirtualDevice()->ClearDraws();
        return variants;
    }
    GRxDMDrawTarget* m_target = nullptr;
    std::vector<std::unique_ptr<GRxImage>> m_images;
};

const std::vector<GRxPoint3f> kTriangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
const std::vector<GRxVector3f> kNormals(3, GRxVector3f{0, 0, 1});
const std::vector<GRxTexCoord2> kUVs{{0, 0}, {1, 0}, {0, 1}};

// One row of the table: the state to set, the draw to make in it, and the full list of variants it
// may use. An extra draw with another variant fails the comparison too.
struct VariantCase {
    const char* name;
    // The state before the draw: texture bound, line style, fixed depth.
    bool texture;
    double lineWidth;
    // In the table below, 1 goes with the untextured line variants and 2 with those that sample a
    // texture.
    int pattern;
    bool fixedDepth;
    std::function<void(GRxDMDrawTarget*)> draw;
    std::vector<std::string> expected;
};

// Differs from TexturedFace only in passing no texture coordinates, which shows that a bound
// texture alone doesn't select the textured variant.
void Face(GRxDMDrawTarget* t) { t->DrawTriangles(kTriangle, &kNormals, nullptr, nullptr, nullptr); }
void TexturedFace(GRxDMDrawTarget* t) { t->DrawTriangles(kTriangle, &kNormals, nullptr, &kUVs, nullptr); }
void Line(GRxDMDrawTarget* t) { t->DrawLine({-4, 0, 0}, {4, 0, 0}, nullptr); }
void WidgetPart(GRxDMDrawTarget* t)
{
    const int list = t->GeneratePivoraRIL();
    int index = -1;
    GRxPVDrawParameters part;
    part.listId = list;
    part.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    part.itemIndex = &index;
    t->DrawPivora(&part);
    int id = list, at = 0;
    // The list number is passed as a copy, so whatever the call does to it, the list made above is
    // the one deleted.
    t->RenderPivora(id, at);
    t->DeletePivoraRIL(list);
}

TEST_F(DrawVariantTest, EachDrawPathHandsTheDeviceTheVariantItsStateCallsFor)
{
    std::vector<VariantCase> cases = {
        {"lit face", false, 1, 1, false, Face, {"PN"}},
        {"lit face with a texture and coordinates", true, 1, 1, false, TexturedFace, {"PNT_DIFFUSE"}},
        {"lit face, texture bound but no coordinates", true, 1, 1, false, Face, {"PN"}},
        {"line", false, 1, 1, false, Line, {"P"}},
        {"line with a texture bound", true, 1, 1, false, Line, {"P"}},
        {"fixed-depth line", false, 1, 1, true, Line, {"P_FIXZ"}},
        {"patterned line", false, 1, 2, false, Line, {"PT_DIFFUSE"}},
        {"GPU wide line", false, 3, 1, false, Line, {"WIDELINE 3px"}},
        {"GPU wide line with a texture bound", true, 3, 1, false, Line, {"WIDELINE 3px"}},
        {"GPU wide patterned line", false, 3, 2, false, Line, {"WIDELINE 3px DiffTex"}},
        {"widget part without the widget effect", false, 1, 1, false, WidgetPart, {"P"}},
        {"fixed-depth widget part without the widget effect", false, 1, 1, true, WidgetPart, {"P_FIXZ"}},
    };
    GRxDMImage* image = Image();
    ASSERT_NE(image, nullptr);
    // The style stays set for the whole table, but only the text case added next draws with it.
    m_target->SetTextStyle(Style(m_target->GetDMFactory(), kTextureText, 2.0));
    cases.push_back({"text", false, 1, 1, false, [](GRxDMDrawTarget* t) { t->DrawText3D(L"Hi"); }, {"TEXT_DIFFUSE"}});
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Texture and line style are set anew for every case, so no case inherits them from the
        // one before.
        m_target->EnableTexture(c.texture, image, false);
        GRxLineStyle style;
        style.width = c.lineWidth;
        style.pattern = c.pattern;
        m_target->SetLineStyle(style);
        // Declared outside the condition because the same context object has to be handed back
        // when it is unapplied.
        GRxLogicalContext fixedDepth(GRxLogicalContext::kFixedDepth, nullptr);
        if (c.fixedDepth)
            m_target->ApplyLogicalContext(&fixedDepth);
        // The result is dropped on purpose: it empties the records of anything the state changes
        // above caused to be drawn.
        Drawn();
        c.draw(m_target);
        EXPECT_EQ(Drawn(), c.expected);
        // The expectation above doesn't end the test when it fails, so the fixed depth is undone
        // in any case and can't leak into the next row.
        if (c.fixedDepth)
            m_target->UnApplyLogicalContext(&fixedDepth);
    }
}

// The managers hand out instances directly, so nothing is drawn here. The names expected are those
// the draw paths gave for the same widths and patterns.
TEST_F(DrawVariantTest, TheLineManagersKeepTheVariantsTheirItemsAreDrawnWith)
{
    GRxDMFactory* factory = m_target->GetDMFactory();
    GRxDMCurveLineManager* curves = factory->GetCurveLineManger();
    ASSERT_NE(curves, nullptr);
    GRxDMSilhouetteManager* silhouettes = GRxDMSilhouetteManager::InstancePtr(factory);
    ASSERT_NE(silhouettes, nullptr);
    const struct {
        const char* name;
        EffectInstance* instance;
        const char* expected;
    } cases[] = {
        {"one-pixel curve", curves->GetDMLineEffectInstance(1, false), "P"},
        {"one-pixel patterned curve", curves->GetDMLineEffectInstance(1, true), "PT_DIFFUSE"},
        {"three-pixel curve", curves->GetDMLineEffectInstance(3, false), "WIDELINE 3px"},
        {"three-pixel patterned curve", curves->GetDMLineEffectInstance(3, true), "WIDELINE 3px DiffTex"},
        {"hidden line", GRxDMHiddenLineManager::InstancePtr()->GetHiddenLineEffectInstance(), "PT_DIFFUSE"},
        {"silhouette", silhouettes ? silhouettes->GetSilhouetteEffectInstance() : nullptr, "P"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VariantOf(c.instance), c.expected) << c.name;
}

// A wrapper with any texture of its own keeps its textured instance out of the textures-off
// slot; only a wrapper without textures serves both requests with one instance.
TEST_F(DrawVariantTest, AWrapperWithAnyTextureKeepsItsTexturedInstanceForTexturesOn)
{
    using Wrapper = GRxDMMaterialWrapper;
    AutoPtr<GRxTextureInstance> texture(new GRxTextureInstance);
    const auto styleWrapper = [&](GRxTextureInstance* diffuse, GRxTextureInstance* bump, GRxTextureInstance* style) {
        return Wrapper::CreateInstance(Wrapper::kColorStyle, 0, false, false, {1, 1, 1, 1}, GRxMaterial{},
                                       Wrapper::kNoSecondaryColor, 0.0, 0.0, false, nullptr, diffuse, bump, 1.0, style,
                                       false, false, false, 0.0, 0.0, 0.0, 1.0f, {1, 1, 1, 1}, 0.0f, 0.0f, 0.0f);
    };
    const struct {
        const char* name;
        AutoPtr<Wrapper> wrapper;
        bool textured;
    } cases[] = {
        {"no texture", styleWrapper(nullptr, nullptr, nullptr), false},
        {"diffuse texture", styleWrapper(texture.get(), nullptr, nullptr), true},
        {"bump texture alone", styleWrapper(nullptr, texture.get(), nullptr), true},
        {"style texture alone", styleWrapper(nullptr, nullptr, texture.get()), true},
    };
    // Any valid instance would do, since the wrapper's answers are compared only by pointer.
    EffectInstance* instance =
        m_target->GetDMFactory()->GetEffectManager()->GetEffectInstance(Nimbal::Objects::kVFPosition, {});
    ASSERT_NE(instance, nullptr);
    for (const auto& c : cases) {
        ASSERT_NE(c.wrapper.get(), nullptr) << c.name;
        EXPECT_EQ(c.wrapper->HasTexture(), c.textured) << c.name;
        c.wrapper->SetEffectInstance(instance);
        EXPECT_EQ(c.wrapper->GetEffectInstance(nullptr, false), instance) << c.name;
        // The second argument asks for textures off. With a bump texture alone, the instance set
        // above answers false, while true finds an empty slot and returns null.
        EXPECT_EQ(c.wrapper->GetEffectInstance(nullptr, true), c.textured ? nullptr : instance)
            << c.name << ": a textures-off request " << (c.textured ? "gets the textured instance" : "finds nothing");
    }
}

} // namespace
