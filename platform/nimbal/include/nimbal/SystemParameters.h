#pragma once
// Stand-in for the graphics system's system shader parameters: named values that the device
// asks the client for, with the draw context, while it draws.
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"

#include <array>
#include <vector>

namespace Nimbal::Devices {

// What a callback writes; a callback that writes nothing leaves the parameter unset.
class SystemParameterValue {
public:
    enum class Kind { kUnset, kBool, kInt, kFloats, kMatrix, kTexture, kSampler };

    void SetBool(bool value) { m_kind = Kind::kBool, m_bool = value; }
    void SetInt(int value) { m_kind = Kind::kInt, m_int = value; }
    // Up to four floats; more are cut.
    void SetFloats(const float* values, int count);
    void SetMatrix(const mat4<float>& value) { m_kind = Kind::kMatrix, m_matrix = value; }
    void SetTexture(ARenderTexture* texture) { m_kind = Kind::kTexture, m_texture = texture; }
    void SetSampler(ASamplerState* sampler) { m_kind = Kind::kSampler, m_sampler = sampler; }

    Kind GetKind() const { return m_kind; }
    bool Bool() const { return m_bool; }
    int Int() const { return m_int; }
    const std::array<float, 4>& Floats() const { return m_floats; }
    int FloatCount() const { return m_floatCount; }
    const mat4<float>& Matrix() const { return m_matrix; }
    ARenderTexture* Texture() const { return m_texture.get(); }
    ASamplerState* Sampler() const { return m_sampler.get(); }

private:
    Kind m_kind = Kind::kUnset;
    bool m_bool = false;
    int m_int = 0;
    std::array<float, 4> m_floats{};
    int m_floatCount = 0;
    mat4<float> m_matrix = mat4<float>::Identity();
    AutoPtr<ARenderTexture> m_texture;
    AutoPtr<ASamplerState> m_sampler;
};

using SystemParameterCallback = void (*)(ADrawContext* context, SystemParameterValue& value);

class SystemShaderParameters {
public:
    // A name given again takes the new callback; false for a null name or callback.
    static bool Add(const UString* name, SystemParameterCallback callback);
    static std::vector<const UString*> Names();
    // False for a name never added; otherwise the callback ran on value.
    static bool Evaluate(const UString* name, ADrawContext* context, SystemParameterValue& value);
};

} // namespace Nimbal::Devices
