#pragma once
// The render states a saved item draws with, as keys of its container: "BlendState",
// "RasterizerState" and "DepthStencilState", each the state's description as floats (none for
// a state the item leaves to the draw target).
#include "Serialization/DMSerializerFrame.h"

#include "nimbal/Objects.h"

class GRxDMFactory;
class GRxEffectInstance;

namespace GRxDMSerialization {

// The three keys of the wrapper's states; without a wrapper, three empty ones.
ESerializerState WriteRenderStates(IContainer& c, const GRxEffectInstance* states);
// A new wrapper holding the states the keys describe (the factory's cached equal ones); null
// when no key describes a state. A description that is not one the device has is left out.
Nimbal::Objects::AutoPtr<GRxEffectInstance> ReadRenderStates(IContainer& c, GRxDMFactory* factory);

} // namespace GRxDMSerialization
