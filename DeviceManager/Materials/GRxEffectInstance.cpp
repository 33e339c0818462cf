/*
 * Wraps one effect instance with its material and three optional render states, and brings them to
 * the device. Each state has an active pointer, a saved copy and a flag that records whether the
 * copy now sits on the effect instance, backs up an opacity override, or is neither.
 * EffectInstance first brings the instance in line with the material and the manager; the colour
 * and opacity methods then change instance and states. TransferRenderStatesToEI hands saved copies
 * to the instance, and the two Apply methods for target and device push the states not marked as
 * applied there. States can be shared, so they are cloned before a change.
 */
#include "Materials/GRxEffectInstance.h"

#include "DrawTarget/DMdrawtarget.h"

#include "ImagesAndText/DMImage.h"
#include "Factory/DMfactory.h"
#include "Factory/DMrenderstates.h"
#include "Factory/DMsettings.h"
#include "Materials/DMEffectFactory.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"

#include "host/Debug.h"
#include "host/GRxColor.h"
#include "nimbal/Devices.h"

#include <cmath>
#include <new>
#include <optional>

using Nimbal::Devices::ABlendState;
using Nimbal::Devices::ADepthStencilState;
using Nimbal::Devices::ARasterizerState;
using Nimbal::Devices::ECull;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using NEffectInstance = Nimbal::Devices::EffectInstance;

// Constant-initialised; the settings' own file copies the load-time value in.
bool GRxEffectInstance::m_sbEnableEIRenderStates = false;
std::uint8_t GRxEffectInstance::m_uiIgnoreRenderStates = 0;
int GRxEffectInstance::m_nDepthPriorityOffset = 9;
Nimbal::Devices::vec2<float> GRxEffectInstance::m_DepthRange{0.0f, 1.0f};

// Until this has run with the setting on, SetState makes no saved copies and
// TransferRenderStatesToEI does nothing. Turning it on later does not create copies for states
// that are already installed.
void GRxEffectInstance::EnableEIRenderStates() { m_sbEnableEIRenderStates = DMSettings::EnableEIRenderStates.Value(); }

namespace {

const UString* MaterialAttachment()
{
    // Interned once, on first use; the initialisation of a local static is safe between threads.
    static const UString* name = UString::Intern(L"CalbrixMaterial");
    return name;
}


GRxDMMaterialWrapper* AttachedMaterial(NEffectInstance* instance)
{
    // The attachment is an untyped pointer and the cast is unchecked, so whatever is stored under
    // this name must be a GRxDMMaterialWrapper pointer.
    return instance ? static_cast<GRxDMMaterialWrapper*>(instance->VoidData(MaterialAttachment())) : nullptr;
}

GRxDMEffectManager* CurrentManager()
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    return effects ? effects->GetEffectManager() : nullptr;
}

// The material still describes the instance under the manager's linearisation and exposure.
bool MaterialFits(GRxDMMaterialWrapper* material, GRxDMEffectManager* manager, NEffectInstance* instance)
{
    // A null material does not fit, so a wrapper without one misses the quick path in
    // EffectInstance.
    if (!material)
        return false;
    if (!manager)
        return true; // nothing to compare with
    if (material->LinearizeSRGB() != manager->LinearizeSRGB())
        return false;
    // Exposure matters just for emissive colour: a material made for base 1 still fits a manager
    // at base 2 if it emits nothing. The exact comparison works because RefreshedMaterial copies
    // the manager's value and does not compute it.
    return material->ExposureBase() == manager->GetExposureBase() || !material->HasEmissiveColor(instance);
}

// A clone of the material for the manager's exposure and linearisation, its image texture
// switched to the matching colour space.
AutoPtr<GRxDMMaterialWrapper> RefreshedMaterial(GRxDMMaterialWrapper* material, GRxDMEffectManager* manager,
                                                NEffectInstance* instance, GRxDMEffectFactory* effects)
{
    AutoPtr<GRxDMMaterialWrapper> clone(material->Clone(nullptr));
    if (!clone)
        return clone;
    clone->ExposureBase(manager->GetExposureBase());
    clone->LinearizeSRGB(manager->LinearizeSRGB());
    // A change of exposure alone ends here; the texture has to be exchanged when the linearisation
    // differs.
    if (clone->LinearizeSRGB() == material->LinearizeSRGB())
        return clone;
    GRxTextureInstance* diffuse = clone->DiffuseTexture();
    GRxDMImage* image = GRxDMImage::OfTextureInstance(diffuse);
    GRxTextureInstance* texture = image ? image->GetTextureInstance(clone->LinearizeSRGB()) : nullptr;
    // Without an image behind the texture, or without a matching texture instance, the clone keeps
    // the texture it was cloned with.
    if (!texture)
        return clone;
    // The matrix in use sits on the old instance's texture, so it is carried over before the new
    // texture goes in; otherwise the mapping on the surface would jump.
    auto transform = Nimbal::Devices::mat4<float>::Identity();
    if (effects->GetDiffuseTexture(instance, &transform, true))
        texture->Transform(transform);
    clone->SetDiffuseTexture(texture);
    return clone;
}

// One override with its saved copy and flag.
template <class State>
struct Slot {
    // These are references to the wrapper's own members, so a helper that writes through a slot
    // changes the wrapper directly. One set of templates can so serve the blend, rasterizer and
    // depth-stencil states alike.
    AutoPtr<State>& state;
    AutoPtr<State>& saved;
    std::int32_t& flag;
};

// Installs a state: cached through the factory when given, with a shared saved copy.
template <class State, class Lookup>
void SetState(Slot<State> slot, State* state, GRxDMFactory* factory, bool adopt, Lookup lookup)
{
    // Null clears the active state alone; the saved copy and the flag stay as they are.
    if (!state) {
        slot.state.reset();
        return;
    }
    State* cached = factory ? (factory->*lookup)(state, adopt) : nullptr;
    // Without a render-state cache the caller's state is left as it was and serves itself.
    slot.state = cached ? cached : state;
    // While an opacity override is in force, the saved copy holds the state from before it, which
    // RemoveOpacityOverride puts back. Writing a new copy here would lose that state.
    if (!cached || !GRxEffectInstance::m_sbEnableEIRenderStates || slot.flag == GRxEffectInstance::kOpacityOverride)
        return;
    // The saved copy is a clone with its own cache lookup, since it may end up on the effect
    // instance, where Withdraw later recognises it by its address.
    AutoPtr<State> copy(cached->Clone());
    slot.saved = (factory->*lookup)(copy.get(), true);
}

template <class State>
void Transfer(Slot<State> slot, AutoPtr<State>& onInstance)
{
    // Just a slot that was not yet transferred or was withdrawn may go over. Ignored slots and
    // those under an opacity override stay off the instance.
    if (!slot.saved || (slot.flag != GRxEffectInstance::kNotTransferred && slot.flag != GRxEffectInstance::kRemoved))
        return;
    if (onInstance.get() != slot.saved.get())
        onInstance = slot.saved.get();
    // From here on the instance carries this state, and the two methods that push states to the
    // target or device skip the slot.
    slot.flag = GRxEffectInstance::kApplied;
}

template <class State>
void Withdraw(Slot<State> slot, AutoPtr<State>& onInstance)
{
    if (slot.flag != GRxEffectInstance::kApplied)
        return;
    // The state is taken off just when the instance still holds this wrapper's copy. The kRemoved
    // flag then allows a later Transfer, while kIgnored in the other branch bars it.
    if (onInstance.get() == slot.saved.get()) {
        onInstance.reset();
        slot.flag = GRxEffectInstance::kRemoved;
    } else {
        slot.flag = GRxEffectInstance::kIgnored; // another owner's state now
    }
}

// The selection and alpha-blend look: blending by source alpha on target 0.
AutoPtr<ABlendState> AlphaBlend(ABlendState* from, Nimbal::Devices::AVirtualDevice* device)
{
    // Cloning leaves the source state as it is for its other users. With no source, a new state is
    // made on the device.
    AutoPtr<ABlendState> state(from ? from->Clone() : new ABlendState(device));
    state->SetBlendEnable(0, true);
    state->SrcBlendAlpha(0, Nimbal::Devices::kBlendSrcAlpha);
    state->DestBlendAlpha(0, Nimbal::Devices::kBlendInvSrcAlpha);
    return state;
}

// Depth test on with less-or-equal, writes as given.
AutoPtr<ADepthStencilState> DepthTest(ADepthStencilState* from, Nimbal::Devices::AVirtualDevice* device, bool write)
{
    // The device is used just when there is no state to clone, which is why ApplyColorOverrides
    // can pass null: it has checked its depth state first.
    AutoPtr<ADepthStencilState> state(from ? from->Clone() : new ADepthStencilState(device));
    state->DepthEnable(true);
    state->DepthWriteEnable(write);
    state->DepthFunction(Nimbal::Devices::kCompareLessEqual);
    return state;
}

// Tests the same three settings that DepthTest writes, so ApplyColorOverrides can skip a clone
// that would change nothing. Keep the two in step.
bool IsDepthTest(const ADepthStencilState& state, bool write)
{
    return state.DepthEnable() && state.DepthWriteEnable() == write &&
           state.DepthFunction() == Nimbal::Devices::kCompareLessEqual;
}

bool Answers(NEffectInstance* instance, const UString* id) { return instance && instance->GetInterface(id); }

bool IsAdvancedMaterialInstance(NEffectInstance* instance)
{
    using namespace Nimbal::Devices;
    // The setting decides which of the two kinds counts, and an instance of the other kind answers
    // false. ApplyColorOverrides uses the result to choose between alpha and constant-factor
    // blending.
    return Sys::EnableUberCorvaneMaterial() ? Answers(instance, UberAdvancedMaterialEffectInstance::InterfaceID())
                                            : Answers(instance, AdvancedMaterialEffectInstance::InterfaceID());
}

Nimbal::Devices::vec3<float> Rgb(const GRxColor& c) { return {c.r, c.g, c.b}; }

// Reads the instance's colours with the presets the comparison relies on.
struct ColourRead {
    // The presets show through when the factory writes nothing: for a solid instance, the stock
    // family's GetMaterialColors returns true and leaves all outputs alone. The result is then
    // zero colours, opacity 1 and glossiness 0.
    GRxColor emissive{0, 0, 0, 0}, ambient{0, 0, 0, 0}, diffuse{0, 0, 0, 0}, specular{0, 0, 0, 0};
    float opacity = 1.0f, glossiness = 0.0f;
};
ColourRead ReadColours(GRxDMEffectFactory& effects, NEffectInstance* instance)
{
    ColourRead read;
    // The return value is ignored on purpose of the presets: a refused instance simply reads as
    // the preset values.
    effects.GetMaterialColors(instance, read.emissive, read.ambient, read.diffuse, read.specular, &read.opacity,
                              &read.glossiness, false);
    return read;
}

} // namespace

// --- Construction, copies, identity

GRxEffectInstance::GRxEffectInstance() { IncreaseNetObjectCount(); }

// The copy is shallow: both wrappers point at the same effect instance, material and states. The
// object count goes up here because the destructor lowers it for this copy too.
GRxEffectInstance::GRxEffectInstance(const GRxEffectInstance& other)
    : ARefCounted(other), m_instance(other.m_instance), m_blend(other.m_blend), m_rasterizer(other.m_rasterizer),
      m_depthStencil(other.m_depthStencil), m_savedBlend(other.m_savedBlend),
      m_savedRasterizer(other.m_savedRasterizer), m_savedDepthStencil(other.m_savedDepthStencil),
      m_blendFlag(other.m_blendFlag), m_rasterizerFlag(other.m_rasterizerFlag),
      m_depthStencilFlag(other.m_depthStencilFlag), m_heldBack(other.m_heldBack), m_textureMode(other.m_textureMode),
      m_material(other.m_material), m_privateFlags(other.m_privateFlags)
{
    IncreaseNetObjectCount();
}

// Copies the same members as the copy constructor, so a new member belongs in both. The
// ref-counted base and the object count are left alone, as no object comes into being.
GRxEffectInstance& GRxEffectInstance::operator=(const GRxEffectInstance& other)
{
    m_instance = other.m_instance;
    m_blend = other.m_blend;
    m_rasterizer = other.m_rasterizer;
    m_depthStencil = other.m_depthStencil;
    m_savedBlend = other.m_savedBlend;
    m_savedRasterizer = other.m_savedRasterizer;
    m_savedDepthStencil = other.m_savedDepthStencil;
    m_blendFlag = other.m_blendFlag;
    m_rasterizerFlag = other.m_rasterizerFlag;
    m_depthStencilFlag = other.m_depthStencilFlag;
    m_heldBack = other.m_heldBack;
    m_textureMode = other.m_textureMode;
    m_material = other.m_material;
    m_privateFlags = other.m_privateFlags;
    return *this;
}

GRxEffectInstance::~GRxEffectInstance()
{
    Release();
    // Release leaves the material in place, so the destructor drops it separately.
    m_material.reset();
    DecreaseNetObjectCount();
}

const UString* GRxEffectInstance::InterfaceID()
{
    static const UString* id = UString::Intern(L"GRxEffectInstance");
    return id;
}

void* GRxEffectInstance::GetInterface(const UString* id)
{
    // Comparing addresses is enough because interning gives equal texts one shared string. Unknown
    // ids go on to the base class.
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

// Compares the render states and their flags, not the effect instance or the material, so wrappers
// with different materials can be equal. States are compared by address: two separate states with
// the same settings count as different.
bool GRxEffectInstance::operator==(const GRxEffectInstance& other) const
{
    return m_blend.get() == other.m_blend.get() && m_rasterizer.get() == other.m_rasterizer.get() &&
           m_depthStencil.get() == other.m_depthStencil.get() && m_savedBlend.get() == other.m_savedBlend.get() &&
           m_savedRasterizer.get() == other.m_savedRasterizer.get() &&
           m_savedDepthStencil.get() == other.m_savedDepthStencil.get() && m_blendFlag == other.m_blendFlag &&
           m_rasterizerFlag == other.m_rasterizerFlag && m_depthStencilFlag == other.m_depthStencilFlag;
}

bool GRxEffectInstance::IsEqual(const GRxEffectInstance* a, const GRxEffectInstance* b)
{
    // Two nulls are equal, and a null differs from any wrapper.
    if (!a || !b)
        return a == b;
    return *a == *b;
}

// Adds what operator== leaves out: instance, material, held-back texture, texture mode and private
// flags. Use this one where a wrapper is to stand in for another.
bool GRxEffectInstance::Interchangeable(const GRxEffectInstance& other) const
{
    return *this == other && m_instance.get() == other.m_instance.get() && m_material.get() == other.m_material.get() &&
           m_heldBack.get() == other.m_heldBack.get() && m_textureMode == other.m_textureMode &&
           m_privateFlags == other.m_privateFlags;
}

void GRxEffectInstance::Release()
{
    // Drops the references to instance, states and held-back texture. The material, the flags and
    // the texture mode keep their values.
    m_instance.reset();
    m_blend.reset();
    m_rasterizer.reset();
    m_depthStencil.reset();
    m_savedBlend.reset();
    m_savedRasterizer.reset();
    m_savedDepthStencil.reset();
    m_heldBack.reset();
}

void GRxEffectInstance::SetMaterial(GRxDMMaterialWrapper* material) { m_material = material; }

void GRxEffectInstance::SetPrivateFlags(std::uint8_t mask, bool on)
{
    // With flags 0x5 and mask 0x1, off gives 0x4, and on with mask 0x2 gives 0x7. The inverted
    // mask is widened to int first, so bits above the low byte survive clearing.
    m_privateFlags = static_cast<std::uint16_t>(on ? m_privateFlags | mask : m_privateFlags & ~mask);
}

// --- Clones

GRxEffectInstance* GRxEffectInstance::Clone() const
{
    auto* clone = new (std::nothrow) GRxEffectInstance(*this);
    // The value -1 matches neither texture mode, so the clone's first EffectInstance call goes
    // through ApplyMaterialWrapper and does not take the source's instance as ready. A failed
    // allocation returns null.
    if (clone)
        clone->m_textureMode = -1;
    return clone;
}

GRxEffectInstance* GRxEffectInstance::CloneForRealization(GRxDMFactory* factory) const
{
    NEffectInstance* instance = m_instance.get();
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    // Without an effect factory the clone would still share the instance it is to keep apart.
    if (!instance || !instance->Effect() || !effects)
        return nullptr;
    GRxEffectInstance* clone = Clone(); // handed out without a reference, as it was made
    if (!clone)
        return nullptr;
    // The material is cloned too, so that the copied instance need not lean on the source's
    // wrapper. The local pointer lets go of it at the end of the method.
    AutoPtr<GRxDMMaterialWrapper> material(m_material ? m_material->Clone(nullptr) : nullptr);
    AutoPtr<NEffectInstance> copy(effects->CloneEffectInstance(instance, material.get()));
    // SetEffectInstance also swaps the clone's material for the one attached to the copy. If the
    // factory gave no copy, the clone keeps the source's instance.
    if (copy)
        clone->SetEffectInstance(copy.get());
    return clone;
}

GRxEffectInstance* GRxEffectInstance::CloneForSelection(GRxDMFactory* factory, Nimbal::Objects::EPrimitiveType type,
                                                        const GRxCloneState* state) const
{
    NEffectInstance* instance = m_instance.get();
    if (!factory || !state || !instance || !instance->Effect())
        return nullptr;
    Nimbal::Devices::AVirtualDevice* device = factory->GetVirtualDevice();
    // Holds a usable value just when OverrideColor answers true.
    GRxColor colour;
    const bool colourOverride = state->OverrideColor(colour);
    const bool fragment = Answers(instance, Nimbal::Devices::AFragmentEffectInstance::InterfaceID());

    // Chooses between two ways. An opacity override alone, or with a colour on an instance that is
    // not a fragment one, changes a private copy here. Opacity with colour on a fragment instance,
    // or no opacity override at all, takes the manager's colour-override instance further down.
    if (state->OverrideOpacity() && !(colourOverride && fragment)) {
        GRxDMEffectFactory* effects = factory->GetEffectFactory();
        if (!effects)
            return nullptr;
        GRxEffectInstance* clone = Clone();
        if (!clone)
            return nullptr;
        const float opacity = state->Opacity();
        AutoPtr<GRxDMMaterialWrapper> material(m_material ? m_material->Clone(nullptr) : nullptr);
        AutoPtr<NEffectInstance> copy(effects->CloneEffectInstance(instance, material.get()));
        if (copy) {
            // An opacity of 1 or more skips both this and the state changes below, so the clone
            // keeps the source's blending and depth writes.
            if (opacity < 1.0f)
                effects->SetTransparency(copy.get(), opacity, 50.0);
            if (colourOverride)
                effects->SetMaterialColor(copy.get(), colour, true, true, opacity, std::nullopt, std::nullopt,
                                          std::nullopt);
            clone->SetEffectInstance(copy.get());
        }
        if (opacity < 1.0f) {
            // The null factory makes SetState install the state directly: no cache lookup, no
            // saved copy, and the flags copied from the source stay.
            clone->SetBlendState(AlphaBlend(clone->GetBlendState(), device).get(), nullptr, false);
            clone->SetDepthStencilState(DepthTest(clone->GetDepthStencilState(), device, false).get(), nullptr, false);
        }
        return clone;
    }

    GRxDMEffectManager* manager = factory->GetEffectManager();
    if (!manager)
        return nullptr;
    bool line = false;
    switch (type) {
    case Nimbal::Objects::kLineList:
    case Nimbal::Objects::kLineStrip:
        line = true;
        break;
    case Nimbal::Objects::kPointList:
    case Nimbal::Objects::kTriangleList:
    case Nimbal::Objects::kTriangleStrip:
        break;
    default:
        // An unlisted primitive type is printed and then treated as not being a line.
        DebugPrintf("%d", static_cast<int>(type));
        break;
    }
    // The colour bits are cleared because the override supplies the colour; the other bits of the
    // required format pass through.
    const unsigned vertexFormat =
        instance->RequiredVertexFormat(0) & ~(Nimbal::Objects::kVFColor | Nimbal::Objects::kVFColor4);
    NEffectInstance* selection = manager->GetColorOverrideEffectInstance(vertexFormat, line);
    // Looked up before Clone is called: a clone comes without a reference, so returning after
    // making one would leak it.
    if (!selection)
        return nullptr;
    GRxEffectInstance* clone = Clone();
    if (!clone)
        return nullptr;
    clone->SetEffectInstance(selection);
    // Set as they are: the flags and saved copies stay those of the source.
    clone->m_blend = AlphaBlend(clone->GetBlendState(), device).get();
    clone->m_depthStencil = DepthTest(clone->GetDepthStencilState(), device, false).get();
    return clone;
}

// --- The instance

void GRxEffectInstance::SetEffectInstance(NEffectInstance* instance)
{
    // The material follows the instance: the wrapper attached to the new instance replaces
    // m_material, and if none is attached m_material becomes null.
    m_instance = instance;
    GRxDMMaterialWrapper* material = AttachedMaterial(instance);
    if (material != m_material.get())
        m_material = material;
}

// Returns the instance ready for drawing with textures on or off. If mode and material still fit,
// the present one is returned; otherwise the material is refreshed where needed and
// ApplyMaterialWrapper supplies an instance, which is stored. The pointer comes without a
// reference of its own, so a caller that goes on changing things should hold one, as
// ApplyColorOverrides does.
NEffectInstance* GRxEffectInstance::EffectInstance(bool textureOff)
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    GRxDMEffectManager* manager = effects ? effects->GetEffectManager() : nullptr;
    NEffectInstance* instance = m_instance.get();
    GRxDMMaterialWrapper* material = m_material.get();

    // Read without a lock: a wrapper in steady use answers here.
    if (m_textureMode == (textureOff ? 0 : 1) && instance && material && MaterialFits(material, manager, instance))
        return instance;
    // Without an effect factory nothing can be rebuilt, so the instance is returned as it is.
    if (!effects || !instance)
        return instance;

    // Both kept alive past the lock: installing the result may drop the wrapper's references.
    AutoPtr<NEffectInstance> held(instance);
    AutoPtr<GRxDMMaterialWrapper> use(material);
    // MaterialFits answers true for a non-null material without a manager, so RefreshedMaterial
    // can use the manager unchecked. If refreshing fails, the old material stays in use.
    if (material && !MaterialFits(material, manager, instance)) {
        AutoPtr<GRxDMMaterialWrapper> refreshed = RefreshedMaterial(material, manager, instance, effects);
        if (refreshed)
            use = refreshed.get();
    }
    {
        // The lock belongs to the old instance, which held keeps alive while m_instance is
        // replaced beneath it. The texture mode and held-back texture go in by reference and are
        // updated under the same lock.
        Nimbal::Objects::Threads::Lock lock(instance->SyncRoot());
        NEffectInstance* result =
            effects->ApplyMaterialWrapper(use.get(), instance, m_textureMode, m_heldBack, textureOff);
        // A null result is stored as well, so the wrapper then has no instance, while m_material
        // keeps its value.
        m_instance = result;
        if (result) {
            GRxDMMaterialWrapper* attached = AttachedMaterial(result);
            if (attached != m_material.get())
                m_material = attached;
        }
    }
    return m_instance.get();
}

void GRxEffectInstance::PostApplyOverrides(GRxDMFactory* factory)
{
    // Brings the instance up to date with textures on before the manager is asked for a shared
    // equivalent, so that the lookup sees the current material.
    NEffectInstance* instance = EffectInstance(false);
    GRxDMEffectManager* manager = factory ? factory->GetEffectManager() : nullptr;
    if (!instance || !manager)
        return;
    // A manager without a shared equivalent leaves the wrapper as it is.
    if (NEffectInstance* shared = manager->GetSharedEffectInstance(instance, false))
        SetEffectInstance(shared);
}

bool GRxEffectInstance::CanUseCachedMaterial() const
{
    // Checks the material half of the quick path in EffectInstance; CanUseCachedTextureOnOffEI
    // checks the mode half. Both must be true for the present instance to be returned unchanged.
    return MaterialFits(m_material.get(), CurrentManager(), m_instance.get());
}

bool GRxEffectInstance::CanUseCachedTextureOnOffEI(bool textureOff) const
{
    return m_textureMode == (textureOff ? 0 : 1) && m_instance;
}

// --- Render states

void GRxEffectInstance::SetBlendState(ABlendState* state, GRxDMFactory* factory, bool adopt)
{
    // Binds the three members of the blend slot to the matching cache lookup. The two setters
    // below differ just in the slot and the lookup, so a rule for all states belongs in SetState.
    SetState(Slot<ABlendState>{m_blend, m_savedBlend, m_blendFlag}, state, factory, adopt,
             &GRxDMFactory::GetCachedBlendState);
}

void GRxEffectInstance::SetRasterizerState(ARasterizerState* state, GRxDMFactory* factory, bool adopt)
{
    SetState(Slot<ARasterizerState>{m_rasterizer, m_savedRasterizer, m_rasterizerFlag}, state, factory, adopt,
             &GRxDMFactory::GetCachedRasterizerState);
}

void GRxEffectInstance::SetDepthStencilState(ADepthStencilState* state, GRxDMFactory* factory, bool adopt)
{
    SetState(Slot<ADepthStencilState>{m_depthStencil, m_savedDepthStencil, m_depthStencilFlag}, state, factory, adopt,
             &GRxDMFactory::GetCachedDepthStencilState);
}

void GRxEffectInstance::TransferRenderStatesToEI(NEffectInstance* instance)
{
    Nimbal::Devices::AOverrideState* own = instance ? instance->OverrideState() : nullptr;
    // Needs the setting to be on and an instance with an override block to receive the states;
    // otherwise they stay with the wrapper, to be pushed on drawing.
    if (!m_sbEnableEIRenderStates || !own)
        return;
    Transfer(Slot<ABlendState>{m_blend, m_savedBlend, m_blendFlag}, own->blend);
    Transfer(Slot<ARasterizerState>{m_rasterizer, m_savedRasterizer, m_rasterizerFlag}, own->rasterizer);
    Transfer(Slot<ADepthStencilState>{m_depthStencil, m_savedDepthStencil, m_depthStencilFlag}, own->depthStencil);
}

// Does not look at the setting, so states handed over while it was on can still be taken back
// after it is turned off.
void GRxEffectInstance::RemoveRenderStatesFromEI(NEffectInstance* instance)
{
    Nimbal::Devices::AOverrideState* own = instance ? instance->OverrideState() : nullptr;
    if (!own)
        return;
    Withdraw(Slot<ABlendState>{m_blend, m_savedBlend, m_blendFlag}, own->blend);
    Withdraw(Slot<ARasterizerState>{m_rasterizer, m_savedRasterizer, m_rasterizerFlag}, own->rasterizer);
    Withdraw(Slot<ADepthStencilState>{m_depthStencil, m_savedDepthStencil, m_depthStencilFlag}, own->depthStencil);
}

void GRxEffectInstance::IgnoreEIStates(NEffectInstance* instance)
{
    // Must come before the flags change: Withdraw acts just on slots marked kApplied, so setting
    // kIgnored first would leave this wrapper's states on the instance.
    RemoveRenderStatesFromEI(instance);
    m_blendFlag = m_rasterizerFlag = m_depthStencilFlag = kIgnored;
}

ECull GRxEffectInstance::GetCullMode() const
{
    ARasterizerState* state = m_rasterizer.get();
    // No rasterizer state reads as no culling, the same answer as a state that has culling off.
    return state ? state->CullMode() : Nimbal::Devices::kCullNone;
}

void GRxEffectInstance::SetCullMode(ECull mode, GRxDMFactory* factory)
{
    if (!m_rasterizer)
        return;
    // The installed state may be shared through the cache, so the change is made on a clone that
    // is then installed in its place. Without a state there is nothing to clone and the call has
    // no effect.
    AutoPtr<ARasterizerState> clone(m_rasterizer->Clone());
    clone->CullMode(mode);
    SetRasterizerState(clone.get(), factory, true);
}

bool GRxEffectInstance::GetDepthWriteEnable() const
{
    ADepthStencilState* state = m_depthStencil.get();
    // False can mean writes off or no state at all; IsTransparent checks for the state separately
    // for that reason.
    return state && state->DepthWriteEnable();
}

void GRxEffectInstance::SetDepthWriteEnable(bool on, GRxDMFactory* factory)
{
    if (!m_depthStencil)
        return;
    // Clone, change and install again, as in SetCullMode, to keep shared states untouched.
    AutoPtr<ADepthStencilState> clone(m_depthStencil->Clone());
    clone->DepthWriteEnable(on);
    SetDepthStencilState(clone.get(), factory, true);
}

// --- Opacity and colours

void GRxEffectInstance::ApplyStateOverrides(const GRxChangeData& change, GRxDMFactory* factory)
{
    // Any operation other than 1 removes the override. That does no harm when none is in force,
    // since the removal tests the flags first.
    if (change.OpacityOverrideOp() == 1)
        ApplyOpacityOverride(change.OpacityChangeData().Opacity(), factory);
    else
        RemoveOpacityOverride();
}

void GRxEffectInstance::ApplyOpacityOverride(float opacity, GRxDMFactory* factory)
{
    GRxDMRenderStateManager* states = factory ? factory->GetRenderStateManager() : nullptr;
    if (!states)
        return; // no shared override states to put in force
    // The flag guards the backup: a second call while the override is in force would otherwise
    // save the override state as the original. The order inside matters too, as m_blend must be
    // saved before it is replaced.
    if (m_blendFlag != kOpacityOverride) {
        m_savedBlend = m_blend.get();
        m_blendFlag = kOpacityOverride;
        m_blend = states->GetOverrideCachedBlendState(opacity);
    }
    if (m_depthStencilFlag != kOpacityOverride) {
        m_savedDepthStencil = m_depthStencil.get();
        m_depthStencilFlag = kOpacityOverride;
        ADepthStencilState* current = m_depthStencil.get();
        // A state that uses the stencil keeps its stencil settings by being cloned with just the
        // depth part changed. The shared override state is picked by write flag and comparison
        // alone and could not carry them.
        if (current && current->StencilEnable()) {
            AutoPtr<ADepthStencilState> clone(current->Clone());
            clone->DepthEnable(true);
            clone->DepthWriteEnable(false);
            clone->DepthFunction(Nimbal::Devices::kCompareLessEqual);
            m_depthStencil = factory->GetCachedDepthStencilState(clone.get(), false);
        } else {
            // At opacity 0.5 the comparison is less-or-equal, at 1.0 it is greater. The stencil
            // branch above uses less-or-equal at any opacity.
            m_depthStencil = states->GetOverrideCachedDepthStencilState(
                false, opacity < 1.0f ? Nimbal::Devices::kCompareLessEqual : Nimbal::Devices::kCompareGreater);
        }
    }
}

void GRxEffectInstance::RemoveOpacityOverride()
{
    // Each slot is restored on its own and may get null back if it had no state before. The
    // kRemoved flag lets the saved copy go to the instance again later.
    if (m_blendFlag == kOpacityOverride) {
        m_blend = m_savedBlend.get();
        m_blendFlag = kRemoved;
    }
    if (m_depthStencilFlag == kOpacityOverride) {
        m_depthStencil = m_savedDepthStencil.get();
        m_depthStencilFlag = kRemoved;
    }
}

void GRxEffectInstance::SyncStateOverrides(const GRxEffectInstance* other, GRxDMFactory* factory)
{
    if (!other || !other->m_blend || !other->m_depthStencil)
        return;
    GRxChangeData change;
    // Both slots must agree. If one is overridden and the other not, there is no clear state to
    // follow and this wrapper stays as it is.
    if (other->m_blendFlag == kOpacityOverride && other->m_depthStencilFlag == kOpacityOverride) {
        change.opacityOp = 1;
        // The wrapper stores no opacity of its own; it is read back from the first component of
        // the blend factor, so the override blend states must carry it there.
        change.opacityData.opacity = other->m_blend->BlendFactor()[0];
    } else if (other->m_blendFlag == kRemoved && other->m_depthStencilFlag == kRemoved) {
        // Any value but 1 leads ApplyStateOverrides to the removal.
        change.opacityOp = 2;
    } else {
        return;
    }
    ApplyStateOverrides(change, factory);
}

float GRxEffectInstance::GetOpacity() const
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    NEffectInstance* instance = m_instance.get();
    // 0 is also the answer without a factory or an instance, so it does not by itself mean fully
    // transparent.
    return effects && instance ? effects->GetOpacity(instance, false) : 0.0f;
}

void GRxEffectInstance::SetOpacity(float opacity, GRxDMFactory* factory, bool constantBlend)
{
    GRxColorChangeData data;
    // The field named transparency holds an opacity: 1 is opaque. The other fields keep their
    // defaults and are not used, as the colours argument is false.
    data.transparency = opacity;
    ApplyColorOverrides(data, false, true, constantBlend, factory);
}

bool GRxEffectInstance::IsTransparent() const
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    if (!effects)
        return false;
    if (effects->IsTransparent(m_instance.get(), true))
        return true;
    ABlendState* blend = m_blend.get();
    ADepthStencilState* depth = m_depthStencil.get();
    // The states count as transparent when blending is on for target 0 and depth writes are off.
    // Blending with depth writes still on is not enough.
    return blend && blend->BlendEnable(0) && depth && !depth->DepthWriteEnable();
}

bool GRxEffectInstance::IsZebraEI() const
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    // True for an instance that the factory does not list among its own kinds; without a factory
    // the answer is false.
    return effects && !effects->IsSupportedEffectInstance(m_instance.get());
}

void GRxEffectInstance::ApplyColorOverrides(GRxColorChangeData& data, bool colours, bool transparency,
                                            bool constantBlend, GRxDMFactory* factory)
{
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    NEffectInstance* instance = effects ? EffectInstance(false) : nullptr;
    if (!instance)
        return;
    // EffectInstance returns a bare pointer, so a reference is kept while the instance is changed
    // below.
    AutoPtr<NEffectInstance> held(instance);
    const float t = data.Transparency();
    // The sign of the opacity is dropped for this write: -0.4 goes in as 0.4.
    if (colours)
        effects->SetMaterialColors(instance, Rgb(data.emissive), Rgb(data.ambient), Rgb(data.diffuse),
                                   Rgb(data.specular), std::fabs(t), data.shininess);
    if (!transparency)
        return;

    // Comes after the colours because the stock family works out the reflection blend from the
    // glossiness it finds on the instance, so the new shininess must already be there.
    effects->SetTransparency(instance, t, 50.0);
    ABlendState* blend = m_blend.get();
    ADepthStencilState* depth = m_depthStencil.get();
    if (t < 1.0f) {
        // A missing blend state is not created, and one that already blends is left with its own
        // factors.
        if (blend && !blend->BlendEnable(0)) {
            AutoPtr<ABlendState> clone(blend->Clone());
            clone->SetBlendEnable(0, true);
            if (!constantBlend && !IsAdvancedMaterialInstance(instance)) {
                clone->SrcBlendAlpha(0, Nimbal::Devices::kBlendSrcAlpha);
                clone->DestBlendAlpha(0, Nimbal::Devices::kBlendInvSrcAlpha);
            } else {
                // The opacity becomes a constant factor: at t = 0.3 the pixel is 0.3 of the new
                // colour plus 0.7 of what is there. This serves callers that ask for it and
                // advanced materials.
                clone->BlendFactor(t, t, t, t);
                clone->SrcBlend(0, Nimbal::Devices::kBlendFactor);
                clone->DestBlend(0, Nimbal::Devices::kBlendInvFactor);
            }
            SetBlendState(clone.get(), factory, false);
        }
        // Transparent surfaces are still tested against depth but do not write it, so what lies
        // behind them can still be drawn. The test skips a clone when the state already fits.
        if (depth && !IsDepthTest(*depth, false))
            SetDepthStencilState(DepthTest(depth, nullptr, false).get(), factory, false);
    } else {
        // An opacity of 1 or more reverses both changes: blending off, depth writes on.
        if (blend && blend->BlendEnable(0)) {
            AutoPtr<ABlendState> clone(blend->Clone());
            clone->SetBlendEnable(0, false);
            SetBlendState(clone.get(), factory, false);
        }
        if (depth && !IsDepthTest(*depth, true))
            SetDepthStencilState(DepthTest(depth, nullptr, true).get(), factory, false);
    }
    // Last, because the setters above may have made new saved copies; transferring earlier would
    // hand over the old ones.
    TransferRenderStatesToEI(instance);
}

bool GRxEffectInstance::CompareEIColorData(const GRxColorChangeData& data) const
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    if (!effects)
        return false;
    const ColourRead read = ReadColours(*effects, m_instance.get());
    // Colours must match exactly, the two floats within 1e-6. Near 0.5 that allows a few rounding
    // steps, but around 32 neighbouring floats lie further apart than 1e-6, so there the
    // glossiness must be identical.
    return data.emissive == read.emissive && data.ambient == read.ambient && data.specular == read.specular &&
           data.diffuse == read.diffuse && std::fabs(data.shininess - read.glossiness) < 1e-6f &&
           std::fabs(data.Transparency() - read.opacity) < 1e-6f;
}

void GRxEffectInstance::ExtractEIColorData(GRxColorChangeData& data) const
{
    GRxDMEffectFactory* effects = GRxDMEffectFactory::InstancePtr();
    if (!effects)
        return;
    // Reads through the same helper as CompareEIColorData, so both see the same presets for values
    // the factory does not write. Without a factory the caller's data stays unchanged.
    const ColourRead read = ReadColours(*effects, m_instance.get());
    data.emissive = read.emissive;
    data.ambient = read.ambient;
    data.diffuse = read.diffuse;
    data.specular = read.specular;
    data.transparency = read.opacity;
    data.shininess = read.glossiness;
}

void GRxEffectInstance::ApplyRenderStatesToDT(GRxDMDrawTarget* target)
{
    Nimbal::Devices::AVirtualDevice* device = target ? target->VirtualDevice() : nullptr;
    if (!device)
        return;
    // A slot marked kApplied is skipped because the effect instance carries that state itself.
    // Each push also marks its own bit, 0x1, 0x2 or 0x4, so the target knows which states changed.
    if (m_blendFlag != kApplied && m_blend) {
        device->SetBlendState(m_blend.get(), false);
        target->MarkRenderStatesChanged(0x1);
    }
    if (m_rasterizerFlag != kApplied && m_rasterizer) {
        device->SetRasterizerState(m_rasterizer.get(), false);
        target->MarkRenderStatesChanged(0x2);
    }
    if (m_depthStencilFlag != kApplied && m_depthStencil) {
        device->SetDepthStencilState(m_depthStencil.get(), false);
        target->MarkRenderStatesChanged(0x4);
    }
    const bool anyOverride = m_blend || m_rasterizer || m_depthStencil;
    const bool anyApplied = m_blendFlag == kApplied || m_rasterizerFlag == kApplied || m_depthStencilFlag == kApplied;
    // The target goes back to its cached states just when this wrapper brings none, neither on its
    // own nor through the effect instance.
    if (!anyOverride && !anyApplied)
        target->ResetRenderStatesFromCache();
}

void GRxEffectInstance::ApplyRenderStatesToDev(Nimbal::Devices::AVirtualDevice& device)
{
    auto pushes = [this](std::uint8_t bit, std::int32_t flag) {
        // The class-wide ignore bit holds a state back unless this wrapper's private bit overrules
        // it: ignore on with private off gives no push, ignore on with private on gives one. A
        // state already applied through the instance is skipped in either case.
        return (!IsIgnoreRenderStatesFlagsOn(bit) || IsPrivateFlagsOn(bit)) && flag != kApplied;
    };
    if (pushes(kBlendBit, m_blendFlag) && m_blend)
        device.SetBlendState(m_blend.get(), false);
    if (pushes(kRasterizerBit, m_rasterizerFlag) && m_rasterizer)
        device.SetRasterizerState(m_rasterizer.get(), false);
    if (pushes(kDepthStencilBit, m_depthStencilFlag) && m_depthStencil)
        device.SetDepthStencilState(m_depthStencil.get(), false);
}

void GRxEffectInstance::ApplySlicingOverrides(const GRxBridgeChangeData& bridge, GRxDMFactory* factory,
                                              GRxDMDrawTarget* target)
{
    GRxDMEffectFactory* effects = factory ? factory->GetEffectFactory() : nullptr;
    if (!effects)
        return;
    NEffectInstance* instance = EffectInstance(false);
    // The clipping call stands first so that it runs even with a null target; just the copying of
    // states below needs one.
    if (!effects->SetClippingEnable(instance, bridge.HasClipPlaneSet()) || !target)
        return;
    // The context is checked first, as it is dereferenced for the call.
    const bool transparent = instance && target->DrawContext() && instance->IsTransparent(*target->DrawContext(), nullptr);
    if (ABlendState* current = target->BlendState()) {
        // The wrapper takes over the target's blend state, but a transparent instance keeps its
        // own blend switch. That needs a clone, which is passed with adopt true; the target's own
        // state is passed with false.
        if (transparent && m_blend) {
            AutoPtr<ABlendState> clone(current->Clone());
            clone->SetBlendEnable(0, m_blend->BlendEnable(0));
            SetBlendState(clone.get(), factory, true);
        } else {
            SetBlendState(current, factory, false);
        }
    }
    if (ARasterizerState* current = target->RasterizerState()) {
        // The same rule for the rasterizer: a transparent instance keeps its own cull mode within
        // the target's state.
        if (transparent && m_rasterizer) {
            AutoPtr<ARasterizerState> clone(current->Clone());
            clone->CullMode(m_rasterizer->CullMode());
            SetRasterizerState(clone.get(), factory, true);
        } else {
            SetRasterizerState(current, factory, false);
        }
    }
    // The depth-stencil state is taken over whole, for transparent instances as well.
    if (ADepthStencilState* current = target->DepthStencilState())
        SetDepthStencilState(current, factory, false);
}
