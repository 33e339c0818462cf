#pragma once
#include "Factory/NimbalExport.h"
#include "RayTracing/DMSkeltaParameter.h"
#include "RenderItems/DMSemantic.h"

#include "nimbal/Math.h"
#include "nimbal/Skelta.h"

#include <functional>
#include <string>

namespace Nimbal::Devices {
class ARenderTexture;
class EffectInstance;
class TextureInstance;
} // namespace Nimbal::Devices

// One ray-tracer texture a material binds, and whether it is a cube map.
struct TextureRefHolder {
    Nimbal::SkeltaShaderInterface::TextureRef ref;
    bool cube = false;
};

// Base of the ray-tracing materials made from the library's effect instances.
class NIMBAL_EXPORT GRxSkeltaMaterial : public Nimbal::Skelta::ARefCountedMaterial,
                                        public Nimbal::SkeltaShaderInterface::AExtraColorAndAlpha {
public:
    GRxSkeltaMaterial() = default;
    ~GRxSkeltaMaterial() override;

    static const Nimbal::Objects::UString* InterfaceID();
    void* GetInterface(const Nimbal::Objects::UString* id) override;
    const Nimbal::Objects::UString* ClassName() const override { return InterfaceID(); }

    // The decal layer, sent as "layer".
    int Layer() const { return m_layer; }
    void Layer(int layer) { m_layer = layer; }
    // The section's planes; borrowed.
    Nimbal::Objects::XPlaneSet<float>* ClippingPlanes() const { return m_clippingPlanes; }
    void ClippingPlanes(Nimbal::Objects::XPlaneSet<float>* planes) { m_clippingPlanes = planes; }
    // 0 and 3 basic material, 1 decal, 2 thread.
    _DMSemantic Semantic() const { return m_semantic; }
    void Semantic(_DMSemantic semantic) { m_semantic = semantic; }
    // Whether the diffuse and bump textures are shown.
    bool TextureOnOff() const { return m_textureOnOff; }
    void TextureOnOff(bool on) { m_textureOnOff = on; }

    void copyNonParameterData(const Nimbal::SkeltaShaderInterface::AShader* source) override;

    static float convertShininessToRoughness(float shininess);
    // Makes the holder reference a ray-tracer texture for the graphics-system texture: from
    // its file, else from its image's pixels (cached on the texture instance).
    static bool convertTextureInstance(TextureRefHolder* target, Nimbal::Devices::TextureInstance* texture);

    // The instance's ray-tracing material: the one attached under "CalbrixSkeltaMaterial",
    // else a new one for the semantic (1 decal, 2 thread, 0 and 3 basic), given the semantic,
    // registered with the ray-tracing toolkit (which keeps a reference) and attached. Null for
    // any other semantic, nothing attached.
    static GRxSkeltaMaterial* OfEffectInstance(Nimbal::Devices::EffectInstance* instance, _DMSemantic semantic);

private:
    int m_layer = 0;
    Nimbal::Objects::XPlaneSet<float>* m_clippingPlanes = nullptr;
    _DMSemantic m_semantic{};
    bool m_textureOnOff = true;
};

class GRxDMImage;

// What the materials read of the image a texture instance was made from.
namespace SkeltaImages {
bool IsCube(const GRxDMImage* image);
double AlphaTestFactor(const GRxDMImage* image);
// Loads a background's environment map: as an environment map (blend and filter mode 1) for
// an image-based-lighting backdrop, else as a texture file.
bool Load(GRxDMImage& image, const std::wstring& file, bool environmentMap);
} // namespace SkeltaImages

namespace SkeltaUniforms {

// The material values of an effect instance read through the current effect factory.
struct MaterialValues {
    Nimbal::Devices::vec3<float> colours[18]{};
    float values[18]{};
};
// False without a current effect factory (the arrays stay zero).
bool Read(Nimbal::Devices::EffectInstance* source, MaterialValues& out);

// Writes "ambientColor", "diffuse", "specular", "emissive", "roughness", "opacity",
// "alphaRef", "refraction" and "layer": above glossiness 50 ambient, diffuse and emissive
// fade to black at 100; the roughness takes the glossiness itself.
void Surface(skti::Shader& shader, const MaterialValues& values, Nimbal::Devices::vec3<float> diffuse, int layer);

// Opens the shader for editing, runs the writes and closes it again, also when a setter
// throws; false when the shader cannot be opened or a setter threw.
bool Edit(skti::Handle shader, const std::function<void(skti::Shader&)>& writes);

void Colour(skti::Shader& shader, const char* name, const Nimbal::Devices::vec3<float>& colour);
void Colour(skti::Shader& shader, const char* name, const skti::Vec3f& colour);
// The texture's handle when the reference is valid, else the null handle.
void Texture2D(skti::Shader& shader, const char* name, const Nimbal::SkeltaShaderInterface::TextureRef& texture);
// "hasBumpMap", "bumpTexture", "bumpAmount", the 2x2 "bumpMapTransform" when given, and
// "InverseBumpMapSize" when the raster has a size, which the answer tells.
bool Bump(skti::Shader& shader, const Nimbal::SkeltaShaderInterface::TextureRef& texture, float amount,
          const Nimbal::Devices::ARenderTexture* raster, const float* transform2x2);
void Matrix4(skti::Shader& shader, const char* name, const Nimbal::Devices::mat4<float>& matrix);

} // namespace SkeltaUniforms
