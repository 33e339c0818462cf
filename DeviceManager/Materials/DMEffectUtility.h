#pragma once
#include "Factory/NimbalExport.h"

#include "host/GRxColor.h"
#include "nimbal/Math.h"
#include "nimbal/Objects.h"

#include <string>

namespace Nimbal::Devices {
class AVirtualDevice;
class EffectInstance;
} // namespace Nimbal::Devices

// Names, vertex formats and instance keys of the library's own effects.
class NIMBAL_EXPORT EffectUtility {
public:
    using BitStatus = Calbrix::Graphics::Utility::BitStatus;

    EffectUtility() = delete;

    // Bits 1, 2, 4, 8 and 16, one per flag in argument order.
    static BitStatus ToStatus(bool diffuse, bool environment, bool reflection, bool bump, bool fixedDepth);
    static int InstanceKey(const BitStatus& status);
    // The key of a wide-line instance; widths count from 1 to 4 pixels, others are clamped.
    static int InstanceKey(int lineWidth, bool textured, bool colour);

    static bool IsVFMark(const std::wstring& text);
    static bool IsVFText(const std::wstring& text);
    static bool IsVFWideLine(const std::wstring& text);
    // "P", "N", "C", "4", "T" (either case for the letters) add their bits; others nothing.
    static Nimbal::Objects::EVertexFormat GetVFFromStr(const std::wstring& text);
    // The text between the last "_" and the extension ".fx" (else ".hlsl").
    static std::wstring GetVFStrFromEffectName(const std::wstring& name);
    // The effect source path for the device's shader model; the name unchanged when it cannot
    // be rewritten or the device is of another class.
    static std::wstring ComputeDeviceName(const std::wstring& name, Nimbal::Devices::AVirtualDevice* device);
    // Applies the "name=value" fields after "file;technique;"; false only for a null instance.
    static bool UpdateEffectInstance(Nimbal::Devices::EffectInstance* instance, const std::wstring& text);
};

// sRGB encoding and linear light, and the two colour-space settings. The vector forms
// convert red, green and blue and keep alpha.
class NIMBAL_EXPORT GRxLinearizeControl {
public:
    template <class T>
    using vec3 = Nimbal::Devices::vec3<T>;
    template <class T>
    using vec4 = Nimbal::Devices::vec4<T>;

    GRxLinearizeControl() = delete;

    static float SRGBToLinear(const float& c);
    static double SRGBToLinear(const double& c);
    static vec3<float> SRGBToLinear(const vec3<float>& c);
    static vec4<float> SRGBToLinear(const vec4<float>& c);
    static vec4<double> SRGBToLinear(const vec4<double>& c);

    static float LinearToSRGB(const float& c);
    static double LinearToSRGB(const double& c);
    static vec3<float> LinearToSRGB(const vec3<float>& c);
    static vec4<float> LinearToSRGB(const vec4<float>& c);
    static vec4<double> LinearToSRGB(const vec4<double>& c);

    // The current values of the settings "LinearizeSRGB" and "GammaCorrect".
    static bool isLinearizeOn();
    static bool isGammaOn();
};
