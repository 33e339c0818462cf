#pragma once
// A sampler state as a document keeps it: eight floats, the filter, the u and v addressing
// modes, sRGB decoding (0 or 1) and the border colour's r, g, b, a.
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"

namespace Nimbal::Serialization {

constexpr int kSamplerFloats = 8;

void SamplerToFloats(const Devices::ASamplerState& sampler, float (&out)[kSamplerFloats]);
// The sampler of the description, the device's shared one when the driver's draw context has a
// device; null for a field that is not a whole number in its range.
Objects::AutoPtr<Devices::ASamplerState> SamplerFromFloats(const float (&in)[kSamplerFloats],
                                                           SerializationContext& context);

} // namespace Nimbal::Serialization
