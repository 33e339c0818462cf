// The Skelta stand-in: shader objects compiled from registered sources, their uniforms kept by
// name and type, edits, handles and counted texture references.
#include "nimbal/Skelta.h"
#include "nimbal/Testing.h"
#include "testkit/Platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace SSI = Nimbal::SkeltaShaderInterface;

namespace {

// A shader that writes what the test gives it.
class Probe : public SSI::AShader {
public:
    explicit Probe(std::function<void(skti::Shader&)> writes) : m_writes(std::move(writes)) {}
    bool updateHandle() override
    {
        if (!hasValidHandle() && !createNewSkelShader(L"Probe", L"Tests", false))
            return false;
        skti::Object* object = skti::handle_internal::beginEdit(m_handle);
        if (!object)
            return false;
        m_writes(*object->asShader());
        skti::handle_internal::endEdit(m_handle);
        return true;
    }
    skti::Handle Handle() const { return m_handle; }

private:
    std::function<void(skti::Shader&)> m_writes;
};

class SkeltaStandIn : public ::testing::Test {
protected:
    void SetUp() override { Platform::Testing::ResetAll(); }
    void TearDown() override { Platform::Testing::ResetAll(); }
};

} // namespace

// A source that declares uniforms takes only those, each of its own type; one that declares
// none takes any. A type the ray tracer does not know fails the compile.
TEST_F(SkeltaStandIn, UniformsAreKeptByNameAndDeclaredType)
{
    SSI::AShader::shaderFactory()->RegisterShader("Probe", "uniform vec3 tint;\nuniform sampler2D map;\n");
    bool answers[3] = {};
    Probe probe([&](skti::Shader& s) {
        answers[0] = s.setUniform3f("tint", 1, 0, 0);
        answers[1] = s.setUniform1f("tint", 1);
        answers[2] = s.setUniform1i("missing", 1);
    });
    ASSERT_TRUE(probe.update());
    EXPECT_TRUE(answers[0]);
    EXPECT_FALSE(answers[1]);
    EXPECT_FALSE(answers[2]);
    EXPECT_EQ(Nimbal::Testing::SkeltaSettersRefused(),
              (std::vector<std::string>{"Probe: tint (of another type)", "Probe: missing (not declared)"}));
    const auto* tint = Nimbal::Testing::SkeltaUniformOf(probe.Handle(), "tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->type, Nimbal::Testing::SkeltaUniform::Type::Float3);
    EXPECT_EQ(tint->floats, (std::vector<float>{1, 0, 0}));

    SSI::AShader::shaderFactory()->RegisterShader("Probe", "uniform colour3 tint;\n");
    Probe broken([](skti::Shader&) {});
    EXPECT_FALSE(broken.update());
    EXPECT_EQ(Nimbal::Testing::SkeltaLastCompileError(), "Probe: unknown type 'colour3'");
}

// Setters answer false outside an edit; an object is opened once at a time; a handle whose
// bits above the lowest four are all ones is never valid.
TEST_F(SkeltaStandIn, EditsAndHandles)
{
    SSI::AShader::shaderFactory()->RegisterShader("Probe", "// takes any uniform\n");
    skti::Shader* kept = nullptr;
    Probe probe([&](skti::Shader& s) { kept = &s; });
    ASSERT_TRUE(probe.update());
    EXPECT_FALSE(kept->setUniform1b("late", true));
    EXPECT_EQ(Nimbal::Testing::SkeltaSettersOutsideEdit(), 1);
    ASSERT_NE(skti::handle_internal::beginEdit(probe.Handle()), nullptr);
    EXPECT_EQ(skti::handle_internal::beginEdit(probe.Handle()), nullptr) << "already open";
    EXPECT_EQ(Nimbal::Testing::SkeltaOpenEdits(), 1);
    skti::handle_internal::endEdit(probe.Handle());
    EXPECT_EQ(Nimbal::Testing::SkeltaOpenEdits(), 0);
    EXPECT_TRUE(skti::handle_internal::isValid(probe.Handle()));
    EXPECT_FALSE(skti::handle_internal::isValid(skti::kNullHandle));
    EXPECT_FALSE(skti::handle_internal::isValid(-1));
    EXPECT_FALSE(skti::handle_internal::isValid(12345)) << "no such object";
}

// Texture references share their object and the last one destroys it; a texture made from
// pixels needs an open edit and a well-formed descriptor.
TEST_F(SkeltaStandIn, TextureReferencesAreCounted)
{
    const int before = Nimbal::Testing::SkeltaLiveObjects();
    SSI::TextureRef copy;
    {
        SSI::TextureRef made = SSI::Texture::createUncachedHandle();
        ASSERT_TRUE(made.valid());
        const std::uint8_t pixels[4] = {1, 2, 3, 4};
        skti::TextureDescriptor descriptor;
        descriptor.kind = 1, descriptor.format = 1, descriptor.width = descriptor.height = 1;
        descriptor.pixels = pixels;
        auto* texture = skti::handle_internal::beginEdit(made.handle())->asTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(texture->create(descriptor));
        skti::handle_internal::endEdit(made.handle());
        EXPECT_FALSE(texture->create(descriptor)) << "outside an edit";
        copy = made;
        EXPECT_EQ(Nimbal::Testing::SkeltaTextureOf(copy.handle())->firstPixelBytes,
                  (std::vector<std::uint8_t>{1, 2, 3, 4}));
    }
    EXPECT_TRUE(copy.valid());
    EXPECT_EQ(Nimbal::Testing::SkeltaLiveObjects(), before + 1);
    copy.Release();
    EXPECT_FALSE(copy.valid());
    EXPECT_EQ(Nimbal::Testing::SkeltaLiveObjects(), before);
    SSI::TextureRef none;
    EXPECT_EQ(SSI::InterfaceUtil::createTexture(none, SSI::TextureParameters(L"", false, false)), 2);
    EXPECT_EQ(SSI::InterfaceUtil::createTexture(none, SSI::TextureParameters(L"/no/such/file.png", false, false)), 1);
    EXPECT_FALSE(none.valid());
}
