#pragma once
// What the effect families share inside the library: the material-value lists, the material
// wrapper an instance carries, the reflection blend of a transparency, and the frames of the
// GPU ray-tracing and ray-tracing-material operations.
#include "Materials/DMEffectFactory.h"

#include <functional>

class GRxDMMaterialWrapper;
class GRxDMEffectManager;

namespace EffectFamilies {

// Calls each record of a list up to the first identifier 0, never past the 18th.
template <class Record, class Apply>
void ForEachValue(const Record* list, Apply apply)
{
    if (!list)
        return;
    for (int i = 0; i < kMaxMaterialValues && list[i].id != 0; ++i)
        apply(list[i]);
}

// The wrapper attached under "CalbrixMaterial", or null.
GRxDMMaterialWrapper* MaterialOf(Nimbal::Devices::EffectInstance* instance);
// The current effect factory's manager, or null.
GRxDMEffectManager* CurrentEffectManager();
// (glossiness - base) / (100 - base) in double precision; 0 once the base reaches 100, where
// no glossiness is above it.
double GlossinessAboveBase(double glossiness, double base);
// A texture whose raster exists, else null.
GRxTextureInstance* WithRaster(GRxTextureInstance* texture);

// Gives the texture's simple raster a file name a GPU ray tracer can load: the texture's own,
// else a temporary PNG written for it (kept by the factory so that it goes with it). False
// when the raster is not a simple texture.
bool NameSimpleTexture(GRxTextureInstance* texture, const std::function<void(const std::wstring&)>& keepFile);

// Slot 44's frame: the "CalbrixGPURTEI" attachment when present; else, for semantics 0 and 3,
// the instance built (which may refuse by answering false, nothing attached), attached
// (also null) and answered.
Nimbal::Devices::EffectInstance* GPURTEffectInstance(
    Nimbal::Devices::EffectInstance* instance, int semantic,
    const std::function<bool(Nimbal::Devices::EffectInstance*& built)>& build);

// Slot 42's frame for the basic and advanced families: the "CalbrixSkeltaMaterial"
// attachment when present; else the material of the semantic, of which none is made yet.
GRxSkeltaMaterial* SkeltaEffect(GRxDMEffectFactory& family, Nimbal::Devices::EffectInstance* instance,
                                _DMSemantic semantic, GRxDrawTarget* target);

} // namespace EffectFamilies
