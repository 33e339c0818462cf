#pragma once
// Stand-in for what a lighting scheme holds besides its lights: shader fragments with named
// parameters, the environment and image-based-lighting instances built over them, and the
// generation of filtered image-based-lighting maps from an environment texture.
#include "nimbal/Effects.h"
#include "nimbal/Objects.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Nimbal::Devices {

class ADrawContext;

// A fragment's parameters in declaration order: floats (one to a matrix) or a texture instance.
class FragmentParameterSet {
public:
    // Declaring a name twice keeps the first declaration.
    void Declare(const Objects::UString* name, ParamKind kind);
    // The parameter's index, or -1.
    int Find(const Objects::UString* name) const;
    bool Has(const Objects::UString* name) const { return Find(name) >= 0; }
    int Count() const { return static_cast<int>(m_parameters.size()); }
    // False when the set has no such parameter or it holds another kind (a value of three
    // floats fits float3, sixteen a matrix).
    bool SetFloats(const Objects::UString* name, const float* values, int count);
    bool SetMatrix(const Objects::UString* name, const mat4<float>& matrix);
    bool SetTexture(const Objects::UString* name, TextureInstance* texture);
    // Null when absent or not a float kind.
    const float* Floats(const Objects::UString* name) const;
    // Identity when absent or not a matrix.
    mat4<float> Matrix(const Objects::UString* name) const;
    // Null when absent, unset or not a texture.
    TextureInstance* Texture(const Objects::UString* name) const;

private:
    struct Parameter {
        const Objects::UString* name;
        ParamKind kind;
        std::array<float, 16> floats{};
        Objects::AutoPtr<TextureInstance> texture;
    };
    std::vector<Parameter> m_parameters;
};

// A shader fragment of a class, with the parameters the class declares.
class ShaderFragmentInstance : public Objects::ARefCounted {
public:
    explicit ShaderFragmentInstance(const Objects::UString* fragmentClass) : m_class(fragmentClass) {}
    const Objects::UString* FragmentClass() const { return m_class; }
    FragmentParameterSet& Parameters() { return m_parameters; }
    const FragmentParameterSet& Parameters() const { return m_parameters; }

private:
    const Objects::UString* m_class;
    FragmentParameterSet m_parameters;
};

// The graphics system's class factory of fragments. "environmentRadiance" declares "cube"
// (texture), "gain" (float3) and "transform" (matrix); "environmentRadianceLatLong" and
// "environmentIrradiance" the same with "tex" in place of "cube"; "iblRadiance" declares
// "radiance_tex", "glossy_tex", "radiance_transform", "glossy_transform", "radiance_gain" and
// "glossy_gain". Null (no reference taken) for another class.
class FragmentClassFactory {
public:
    static ShaderFragmentInstance* Create(const Objects::UString* fragmentClass);
};

// An instance a scheme holds over one or more fragments; shaders find it by target parameter.
class SchemeInstance : public Objects::ARefCounted {
public:
    const Objects::UString* TargetParameter() const { return m_target; }
    void TargetParameter(const Objects::UString* name) { m_target = name; }
    const Objects::UString* Name() const { return m_name; }
    void Name(const Objects::UString* name) { m_name = name; }
    int FragmentCount() const { return static_cast<int>(m_fragments.size()); }
    // Null past the last fragment.
    ShaderFragmentInstance* Fragment(int index) const;
    void Modified(std::uint64_t sceneStamp) { m_modified = sceneStamp; }
    std::uint64_t Modified() const { return m_modified; }

protected:
    void AddFragment(ShaderFragmentInstance* fragment) { m_fragments.emplace_back(fragment); }

private:
    const Objects::UString* m_target = nullptr;
    const Objects::UString* m_name = nullptr;
    std::vector<Objects::AutoPtr<ShaderFragmentInstance>> m_fragments;
    std::uint64_t m_modified = 0;
};

// An environment over one fragment (a radiance fragment for reflections).
class EnvironmentInstance : public SchemeInstance {
public:
    // A null fragment gives an instance without fragments.
    explicit EnvironmentInstance(ShaderFragmentInstance* fragment);
    ShaderFragmentInstance* EnvironmentFragment() const { return Fragment(0); }
};

// Image-based lighting: an "environmentIrradiance" fragment first, an "iblRadiance" fragment
// second; target parameter "IBL". Its maps are empty until GenerateIBLMaps fills them.
class IBLInstance : public SchemeInstance {
public:
    IBLInstance();
    ShaderFragmentInstance* EnvironmentFragment() const { return Fragment(0); }
    ShaderFragmentInstance* IBLFragment() const { return Fragment(1); }
    // Every live IBL instance, for tests that look for leaks.
    static int LiveCount();
    ~IBLInstance() override;
};

} // namespace Nimbal::Devices

namespace Nimbal::Utilities {

// Fills the IBL instance's three maps from an environment texture (two-dimensional or cube):
// "radiance_tex" a copy of level 0 of every face; "glossy_tex" the radiance blurred by a 3 x 3
// box (edges clamped) with a chain of `count` levels (at least 1); the environment fragment's
// "tex" the irradiance, one texel per face holding the face's mean. `dimension` other than 0
// is the side the radiance is box-sampled down to first. With `lowDynamicRange` every colour
// channel of the radiance is multiplied by 2 to the power of its scale and clamped, for a
// picture of the environment; the scales are ignored otherwise. With `keepSource` the radiance
// is the source texture itself rather than a copy (no dimension or scaling applies). Without
// `filtered` the glossy map is the radiance unblurred. Deterministic. False, and
// the instance unchanged, without a context, a source texture or a target, or when the
// script says so.
bool GenerateIBLMaps(Devices::ADrawContext* context, Devices::TextureInstance* source, Devices::IBLInstance* target,
                     int count, int dimension, bool filtered, bool keepSource, bool lowDynamicRange, float scaleRed,
                     float scaleGreen, float scaleBlue);

} // namespace Nimbal::Utilities
