#pragma once
// The point-cloud stylization effect instances: their names, techniques and macros, and
// their cache per style and drawing thread.
#include "Factory/NimbalExport.h"
#include "nimbal/Devices.h"

#include <array>
#include <cstdint>
#include <string>


namespace Nimbal::Devices {
class PointAttributes;
}

namespace DMPointCloudEffects {

using Nimbal::Devices::AVirtualDevice;
using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::UString;

// The stock name of a stylization type (0 to 7) and point size, and its technique; null for a
// type out of range.
NIMBAL_EXPORT const UString* StockName(int type, int pointSize);
NIMBAL_EXPORT const UString* GetPointCloudTechniqueName(int type, int pointSize);
NIMBAL_EXPORT const UString* MakePointCloudEffectKey(int type, std::uint32_t flags, int pointSize, int limitPlaneCount,
                                                     std::uint64_t threadId);
NIMBAL_EXPORT void SetPointCloudMacroFlags(Nimbal::Devices::PointAttributes& container, std::uint32_t flags);
// A new reference for the caller, or null.
NIMBAL_EXPORT Nimbal::Objects::AutoPtr<EffectInstance>
AcquirePointCloudEffectInstance(Nimbal::Devices::PointAttributes& container, AVirtualDevice* device, int type,
                                std::uint32_t flags, int pointSize, const UString* effectName);
// The six face planes (a, b, c, d) of a box given by eight corners.
NIMBAL_EXPORT std::array<std::array<float, 4>, 6> LimitBoxPlanes(const double corners[8][3]);
// The calling thread's id as the instance keys carry it.
NIMBAL_EXPORT std::uint64_t CurrentThreadId();

// Writes a parameter when the instance's effect declares it.
void SetFloats(EffectInstance* instance, const wchar_t* name, const float* values, int count);
void SetInt(EffectInstance* instance, const wchar_t* name, int value);
void SetBool(EffectInstance* instance, const wchar_t* name, bool value);
void SetTexture(EffectInstance* instance, const wchar_t* name, Nimbal::Devices::TextureInstance* texture);

} // namespace DMPointCloudEffects
