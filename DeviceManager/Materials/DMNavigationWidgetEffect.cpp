/*
 * Draws through another effect: activation, passes, vertex format and termination are forwarded to
 * m_inner, and without one the pass count is zero. Callers set values on the outer instance.
 * Update moves that instance's dirty state into nested data, copies the values to an instance of
 * the inner effect through m_indices, and then lets the inner effect update from that copy.
 */
#include "Materials/DMNavigationWidgetEffect.h"

#include <mutex>

using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::ARenderEffect;
using Nimbal::Devices::AVirtualDevice;
using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::UString;

// CalbrixPivoraEffect: drawing through the inner effect

EffectInstance* CalbrixPivoraEffect::NewInstance() { return new CalbrixPivoraEffectInstance(*this, NextInstanceNumber()); }

CalbrixPivoraEffect* CalbrixPivoraEffect::CloneEffect(AVirtualDevice& device) const { return new CalbrixPivoraEffect(device); }

// A null context or an effect that is already active gives false, and the inner effect is then
// left alone. Otherwise the base goes first and its result is returned; the inner effect's result
// is dropped.
bool CalbrixPivoraEffect::Activate(ADrawContext* context)
{
    if (!context || context->ActiveEffect() == this)
        return false;
    const bool activated = ARenderEffect::Activate(context);
    if (m_inner)
        m_inner->Activate(context);
    return activated;
}

int CalbrixPivoraEffect::GetPassCount() const { return m_inner ? m_inner->GetPassCount() : 0; }

void CalbrixPivoraEffect::ActivatePass(ADrawContext* context, int pass)
{
    ARenderEffect::ActivatePass(context, pass);
    if (m_inner)
        m_inner->ActivatePass(context, pass);
}

void CalbrixPivoraEffect::Terminate(AVirtualDevice* device)
{
    if (m_inner)
        m_inner->Terminate(device);
    ARenderEffect::Terminate(device);
}

unsigned CalbrixPivoraEffect::RequiredVertexFormat(unsigned) const
{
    return m_inner ? m_inner->RequiredVertexFormat(nullptr, 0) : Nimbal::Objects::kVFPosition;
}

void CalbrixPivoraEffect::Update(ADrawContext& context, const EffectInstance& constInstance)
{
    ARenderEffect::Update(context, constInstance);
    if (!m_inner)
        return;
    // The nested data and the dirty marks are the drawing thread's to move.
    auto& instance = const_cast<EffectInstance&>(constInstance);
    Nimbal::Devices::NestedEffectData* nested = instance.InitNestedEffectData(m_inner.get());
    // Tested again under the lock, because another thread may have moved the marks between the
    // first test and the lock.
    if (instance.ValuesDirty()) {
        std::lock_guard sync(instance.SyncRoot());
        if (instance.ValuesDirty()) {
            nested->dirty = true;
            instance.ClearDirty();
        }
    }
    bool change = false;
    // A fresh inner instance holds none of the outer values yet, so change forces a full copy.
    if (!nested->local || nested->local->Effect() != m_inner.get()) {
        nested->local = m_inner->NewInstance();
        change = true;
    }
    // The dirty state moved to the nested data above: everything goes across.
    change |= nested->dirty || nested->local->ValuesDirty();
    // Keeps the inner instance alive through the copy and the update, even if nested->local is
    // replaced meanwhile.
    Nimbal::Objects::AutoPtr<EffectInstance> local = nested->local;
    if (change || instance.ValuesDirty()) {
        TranslateValues(context, instance, *local, change);
        nested->dirty = false;
        if (instance.ValuesDirty())
            instance.ClearDirty();
    }
    m_inner->Update(context, *local);
}

void CalbrixPivoraEffect::TranslateValues(ADrawContext&, const EffectInstance& outer, EffectInstance& inner, bool force)
{
    // The loop counter is the outer parameter index, and m_indices gives its inner index.
    // 0xFFFFFFFF marks a parameter with no counterpart, which is skipped even when force is set.
    for (unsigned i = 0; i < kParameterCount; ++i)
        if ((force || outer.IsDirty(static_cast<int>(i))) && m_indices[i] != 0xFFFFFFFFu)
            CopyEffectValue(outer, static_cast<int>(i), inner, static_cast<int>(m_indices[i]));
}

// CalbrixPivoraEffectInstance

CalbrixPivoraEffectInstance::CalbrixPivoraEffectInstance(CalbrixPivoraEffect& effect, unsigned instanceId)
    : EffectInstance(&effect, instanceId)
{
    NetObjectCountImpl<CalbrixPivoraEffectInstance>::IncreaseNetObjectCount();
}

CalbrixPivoraEffectInstance::CalbrixPivoraEffectInstance(const CalbrixPivoraEffectInstance& other)
    : EffectInstance(other), NetObjectCountImpl<CalbrixPivoraEffectInstance>()
{
    // The counting base is default-constructed here, not copied, so the copy has to count itself
    // to balance the destructor's decrease.
    NetObjectCountImpl<CalbrixPivoraEffectInstance>::IncreaseNetObjectCount();
}

CalbrixPivoraEffectInstance::~CalbrixPivoraEffectInstance()
{
    NetObjectCountImpl<CalbrixPivoraEffectInstance>::DecreaseNetObjectCount();
}

const UString* CalbrixPivoraEffectInstance::InterfaceID()
{
    static const UString* const id = UString::Intern(L"CalbrixPivoraEffectInstance");
    return id;
}

void* CalbrixPivoraEffectInstance::GetInterface(const UString* id)
{
    // Comparing pointers is enough because the id is interned. The void pointer holds this class's
    // address, so cast it back to this class before going to a base.
    return id == InterfaceID() ? this : EffectInstance::GetInterface(id);
}

void CalbrixPivoraEffectInstance::Texture(TextureInstance* texture)
{
    SetTexture(kTexture, texture);
    SetSampler(kTextureSampler, texture ? texture->SamplerState() : nullptr);
}

Nimbal::Devices::vec4<float> CalbrixPivoraEffectInstance::Float4(int index) const
{
    vec4f colour;
    GetFloats(index, &colour.x, 4);
    return colour;
}
