/*
 * Holds the per-instance side of the library's effects: it turns material settings into effect
 * parameters and works out the key that selects a shader variant. EffectKey adds requested
 * features to a base key, and ComputeSpecializationKey combines that base with the lights, shadows
 * and view state of a draw context. The result is cached in m_currentKey until the scene stamp,
 * light set, transparency mode or parameter values change. Texture setters also write the
 * matrices, samplers and modes that belong to the texture, so one call keeps those parameters in
 * step.
 */
#include "Materials/CalbrixEffect.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaMaterial.h"
#include "RenderItems/GRxRenderItem.h"

using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::EffectInstance;
using Nimbal::Devices::GraphicScheme;
using Nimbal::Objects::UString;

namespace {
// Interface ids are compared by pointer, which relies on Intern giving the same pointer for the
// same name.
const UString* N(const wchar_t* name) { return UString::Intern(name); }

constexpr unsigned Bit(unsigned i) { return 1u << i; }
} // namespace

// CBXSpecializationEffectInstance

CBXSpecializationEffectInstance::CBXSpecializationEffectInstance(Nimbal::Devices::IRenderEffect& effect,
                                                                 unsigned instanceId)
    : EffectInstance(&effect, instanceId)
{
    NetObjectCountImpl<CBXSpecializationEffectInstance>::IncreaseNetObjectCount();
}

// The counter base is default-constructed rather than copied, because a copy is a new object and
// must be counted once itself.
CBXSpecializationEffectInstance::CBXSpecializationEffectInstance(const CBXSpecializationEffectInstance& other)
    : EffectInstance(other), NetObjectCountImpl<CBXSpecializationEffectInstance>(), m_currentKey(other.m_currentKey)
{
    NetObjectCountImpl<CBXSpecializationEffectInstance>::IncreaseNetObjectCount();
}

CBXSpecializationEffectInstance::~CBXSpecializationEffectInstance()
{
    NetObjectCountImpl<CBXSpecializationEffectInstance>::DecreaseNetObjectCount();
}

const UString* CBXSpecializationEffectInstance::InterfaceID() { return N(L"CBXSpecializationEffectInstance"); }

// The void pointer holds the address of the class that matched, so the caller must cast it to
// exactly the type whose id it passed, as SafeCast does. With several bases, a cast to another
// type could land on the wrong address.
void* CBXSpecializationEffectInstance::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : EffectInstance::GetInterface(id);
}

// CalbrixEffectInstance

CalbrixEffectInstance::CalbrixEffectInstance(Nimbal::Devices::IRenderEffect& effect, unsigned instanceId)
    : CBXSpecializationEffectInstance(effect, instanceId)
{
    NetObjectCountImpl<CalbrixEffectInstance>::IncreaseNetObjectCount();
}

// A copy drops kShared, so a clone of a cached instance does not count as cached and can be
// changed on its own.
CalbrixEffectInstance::CalbrixEffectInstance(const CalbrixEffectInstance& other)
    : CBXSpecializationEffectInstance(other), NetObjectCountImpl<CalbrixEffectInstance>(),
      m_properties(other.m_properties & ~kShared)
{
    // The qualification is needed because each level of the hierarchy brings its own counter base,
    // which makes the bare name ambiguous.
    NetObjectCountImpl<CalbrixEffectInstance>::IncreaseNetObjectCount();
}

CalbrixEffectInstance::~CalbrixEffectInstance() { NetObjectCountImpl<CalbrixEffectInstance>::DecreaseNetObjectCount(); }

const UString* CalbrixEffectInstance::InterfaceID()
{
    static const UString* const id = N(L"CalbrixEffectInstance");
    return id;
}

void* CalbrixEffectInstance::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : CBXSpecializationEffectInstance::GetInterface(id);
}

GRxSkeltaMaterial* CalbrixEffectInstance::GetSkeltaEffect(_DMSemantic semantic, GRxDrawTarget* target)
{
    static const UString* const attachment = N(L"CalbrixSkeltaMaterial");
    const int kind = semantic;
    // The texture swap happens only for kinds 0 and 3, only when the instance already reflects
    // something, and only while no data is attached under this name. It comes before the material
    // is requested and permanently replaces the instance's own environment texture.
    if ((kind == 0 || kind == 3) && EnvironmentTexture() && !RefCountedData(attachment)) {
        // A reflecting instance reflects the view's environment.
        GRxDMDrawTarget* view = GRxRenderItem::ResolveDMDrawTarget(target);
        GRxTextureInstance* viewEnvironment = view ? GRxTextureInstance::Cast(view->EnvironmentTextureState()) : nullptr;
        if (viewEnvironment && viewEnvironment != EnvironmentTexture())
            EnvironmentTexture(viewEnvironment);
    }
    return GRxSkeltaMaterial::OfEffectInstance(this, semantic);
}

// CalbrixAdvancedEffectInstance

CalbrixAdvancedEffectInstance::CalbrixAdvancedEffectInstance(CalbrixAdvancedEffect& effect, unsigned instanceId)
    : CalbrixEffectInstance(effect, instanceId)
{
    NetObjectCountImpl<CalbrixAdvancedEffectInstance>::IncreaseNetObjectCount();
}

// The stamp restarts at 0 while the key is copied, so the copy works out its key afresh at its
// first draw under a non-zero scene stamp.
CalbrixAdvancedEffectInstance::CalbrixAdvancedEffectInstance(const CalbrixAdvancedEffectInstance& other)
    : CalbrixEffectInstance(other), NetObjectCountImpl<CalbrixAdvancedEffectInstance>(), m_baseKey(other.m_baseKey),
      m_sceneStamp(0), m_lightSet(other.m_lightSet), m_environment(other.m_environment)
{
    NetObjectCountImpl<CalbrixAdvancedEffectInstance>::IncreaseNetObjectCount();
}

CalbrixAdvancedEffectInstance::~CalbrixAdvancedEffectInstance()
{
    NetObjectCountImpl<CalbrixAdvancedEffectInstance>::DecreaseNetObjectCount();
}

const UString* CalbrixAdvancedEffectInstance::InterfaceID()
{
    static const UString* const id = N(L"CalbrixAdvancedEffectInstance");
    return id;
}

void* CalbrixAdvancedEffectInstance::GetInterface(const UString* id)
{
    if (id == InterfaceID() || id == NullEffect::InterfaceID())
        return this;
    return CalbrixEffectInstance::GetInterface(id);
}

bool CalbrixAdvancedEffectInstance::ValueEquals(const EffectInstance* other) const
{
    if (!other || !EffectInstance::ValueEquals(*other))
        return false;
    // GetInterface is not const, hence the const_cast; the object is only read afterwards.
    auto* that = static_cast<const CalbrixAdvancedEffectInstance*>(
        const_cast<EffectInstance*>(other)->GetInterface(InterfaceID()));
    if (!that)
        return false;
    // kShared is left out: being cached says nothing about how an instance looks.
    constexpr std::uint32_t kCompared = kTransparent | kCutout | kInstanced;
    // The environment texture lives in a plain field and not in a parameter, so the base
    // comparison cannot see it. Comparing m_currentKey means that equal materials last keyed for
    // different contexts count as different.
    return (m_properties & kCompared) == (that->m_properties & kCompared) && m_baseKey == that->m_baseKey &&
           m_currentKey == that->m_currentKey && m_environment == that->m_environment;
}

// A colour with alpha 0.5 makes the instance transparent, one with alpha 1 does not. Neither the
// context nor the Opacity parameter is consulted.
bool CalbrixAdvancedEffectInstance::IsTransparent(const ADrawContext&, const vec4f* colour) const
{
    return (m_properties & kTransparent) != 0 || (colour && colour->w < 1.0f);
}

// Translates an option code into key bits. For example 0x1018 holds 8, 16 and 4096, which give
// bits 3, 5 and 4, so the key gains 0x38.
void CalbrixAdvancedEffectInstance::EffectKey(int instanceKey)
{
    const auto k = static_cast<unsigned>(instanceKey);
    unsigned key = 0;
    if (k & 1)
        key |= Bit(0);
    if (k & 2)
        key |= Bit(1);
    if (k & 4)
        key |= Bit(2);
    if (k & 64)
        key |= Bit(8);
    // These two option bits form one field with values 1 to 3, each mapped to its own key bit: 48
    // sets bit 7 alone, not bits 5 and 6.
    switch (k & 48) {
    case 16: key |= Bit(5); break;
    case 32: key |= Bit(6); break;
    case 48: key |= Bit(7); break;
    default: break;
    }
    // 4096 refines option 8 and is ignored without it.
    if (k & 8) {
        key |= Bit(3);
        if (k & 4096)
            key |= Bit(4);
    }
    if (k & 128)
        key |= Bit(9);
    if (k & 256)
        key |= Bit(10);
    if (k & 512)
        key |= Bit(11);
    if (k & 1024)
        key |= Bit(12);
    if (k & 8192)
        key |= Bit(19);
    if (k & 2048)
        key |= Bit(13);
    // Bits accumulate over calls and are not cleared here; BaseKey(unsigned) replaces the whole
    // key.
    m_baseKey |= key;
    m_currentKey = m_baseKey;
}

// Works from the base key, so bits added for a draw context do not show up. Key 0x38 gives back
// 0x1018.
int CalbrixAdvancedEffectInstance::EffectOption()
{
    const unsigned key = m_baseKey;
    unsigned option = key & (Bit(0) | Bit(1) | Bit(2));
    if (key & Bit(5))
        option |= 0x10;
    else if (key & Bit(6))
        option |= 0x20;
    else if (key & Bit(7))
        option |= 0x30;
    if (key & Bit(3)) {
        option |= 0x8;
        if (key & Bit(4))
            option |= 0x1000;
    }
    // Must mirror the single-bit cases in EffectKey; a feature added there needs an entry here to
    // survive the round trip.
    static constexpr struct {
        unsigned keyBit, optionBit;
    } kPlain[] = {{Bit(8), 0x40},    {Bit(9), 0x80},    {Bit(10), 0x100},   {Bit(11), 0x200},
                  {Bit(12), 0x400},  {Bit(13), 0x800},  {Bit(19), 0x2000}};
    for (const auto& bit : kPlain)
        if (key & bit.keyBit)
            option |= bit.optionBit;
    return static_cast<int>(option);
}

unsigned CalbrixAdvancedEffectInstance::ComputeSpecializationKey(ADrawContext* context)
{
    GraphicScheme* scheme = context ? context->GlobalGraphicScheme() : nullptr;
    const int oit = scheme ? scheme->OITMode() : 0;
    const Nimbal::Devices::LightSet* lightSet = scheme ? scheme->ActivateLightSet() : nullptr;
    const std::int64_t stamp =
        context && context->Device() ? static_cast<std::int64_t>(context->Device()->SceneStamp()) : 0;

    bool current;
    // The transparency mode is checked through the key itself: if the last key was made in mode 7
    // and the mode is now 0, bit 20 is still set, the comparison fails and the key is rebuilt.
    if (context)
        current = stamp == m_sceneStamp && !ValuesDirty() && (oit == 1) == ((m_currentKey & Bit(15)) != 0) &&
                  (oit == 7) == ((m_currentKey & Bit(20)) != 0) && lightSet == m_lightSet;
    else
        current = !(m_currentKey & (Bit(15) | Bit(20))) && !ValuesDirty();
    if (current)
        return m_currentKey;

    unsigned key = m_baseKey;
    if (InstancedFlag())
        key |= Bit(14);
    if (!context) {
        m_currentKey = key;
        return key;
    }
    m_sceneStamp = stamp;
    m_lightSet = lightSet;
    if (oit == 1)
        key |= Bit(15);
    if (oit == 7)
        key |= Bit(20);

    if (GRxDMDrawTarget* target = GRxDMDrawTarget::GetTargetFromDrawContext(context)) {
        GRxDMFactory* factory = target->GetDMFactory();
        const bool ibl = target->IsImageBasedLightingActive() && factory && factory->SupportsFeatureLevel() >= 31 &&
                         !target->IsIBLSuppressed();
        // With a draw target, the view decides bits 12 and 19 in both directions, overriding what
        // the material asked for; without one, the base key's bits stand.
        key = ibl ? key | Bit(12) : key & ~Bit(12);
        key = target->IsToneMapping() ? key | Bit(19) : key & ~Bit(19);
    }

    Nimbal::Devices::LightInstance* first = scheme ? scheme->FirstLight() : nullptr;
    // Only the first light decides on shadows. Without a shadower both shadow bits go, even if the
    // base key requested them.
    if (!first || !first->Shadower()) {
        key &= ~(Bit(3) | Bit(4));
    } else {
        static const UString* const expVar4 = N(L"shadowerExpVar4");
        key |= Bit(3);
        if (first->Shadower()->InternalName() == expVar4)
            key |= Bit(4);
    }
    // Bit 11 from the base key survives only in a key computed without a context.
    key &= ~Bit(11);
    bool allTypes = false;
    if (scheme)
        scheme->ForEachLight([&](const Nimbal::Devices::LightInstance* light) {
            allTypes |= light && (light->Values().type == 1 || light->Values().type == 2);
        });
    // One light of type 1 or 2 is enough. The bit is only added, so a request in the base key
    // holds without such lights.
    if (allTypes)
        key |= Bit(13);
    m_currentKey = key;
    return key;
}

void CalbrixAdvancedEffectInstance::Colour(int index, const vec3f& colour)
{
    const float rgba[4] = {colour.x, colour.y, colour.z, 1.0f};
    SetFloats(index, rgba, 4);
}

Nimbal::Devices::vec3<float> CalbrixAdvancedEffectInstance::Colour(int index) const { return Float3(index); }

// Four scalars share one vector parameter, so the others are read first and written back
// unchanged. The component must be 0 to 3.
void CalbrixAdvancedEffectInstance::Misc(int component, float value)
{
    float misc[4] = {};
    GetFloats(kCbxMiscellaneous, misc, 4);
    misc[component] = value;
    SetFloats(kCbxMiscellaneous, misc, 4);
}

float CalbrixAdvancedEffectInstance::Misc(int component) const { return Float(kCbxMiscellaneous, component); }

GRxTextureInstance* CalbrixAdvancedEffectInstance::Texture(int index) const
{
    return GRxTextureInstance::Cast(GetTexture(index));
}

// Overwrites the texture matrix too, so a custom DiffuseTextureMatrix has to be set after the
// texture. Null resets the dependent parameters to neutral values.
void CalbrixAdvancedEffectInstance::DiffuseTexture(GRxTextureInstance* texture)
{
    SetTexture(kCbxDiffuseTexture, texture);
    if (texture) {
        SetInt(kCbxTexCoordMode, texture->GetTexCoordType());
        SetInt(kCbxTexOpMode, texture->GetTexOpType());
        SetFloats(kCbxDiffuseTexCoordTransMatrix, texture->Transform().m.data(), 16);
        SetSampler(kCbxDiffuseSampler, texture->SamplerState());
        SetSampler(kCbxCubeDiffuseSampler, texture->SamplerState());
        SetProperty(kCutout, texture->CutoutMap());
    } else {
        SetInt(kCbxTexCoordMode, 0);
        SetInt(kCbxTexOpMode, 0);
        SetFloats(kCbxDiffuseTexCoordTransMatrix, mat4f::Identity().m.data(), 16);
        SetSampler(kCbxDiffuseSampler, nullptr);
        SetSampler(kCbxCubeDiffuseSampler, nullptr);
        SetProperty(kCutout, false);
    }
}

Nimbal::Devices::mat4<float> CalbrixAdvancedEffectInstance::DiffuseTextureMatrix() const
{
    // Identity is the result if GetFloats leaves the array untouched.
    mat4f m = mat4f::Identity();
    GetFloats(kCbxDiffuseTexCoordTransMatrix, m.m.data(), 16);
    return m;
}

Nimbal::Devices::vec4<float> CalbrixAdvancedEffectInstance::AverageColor() const
{
    vec4f c;
    // Reads four floats from the address of x, which needs x, y, z and w to lie next to each other
    // in that order.
    GetFloats(kCbxAverageColor, &c.x, 4);
    return c;
}

void CalbrixAdvancedEffectInstance::BumpTexture(GRxTextureInstance* texture)
{
    SetTexture(kCbxBumpTexture, texture);
    if (texture) {
        SetFloats(kCbxBumpTexCoordTransMatrix, texture->Transform().m.data(), 16);
        SetSampler(kCbxBumpSampler, texture->SamplerState());
        const auto* raster = texture->TheTexture();
        // Guards the divisions below. A 512 by 256 raster gives 1/512 and 1/256; without a usable
        // raster the parameter keeps its earlier value.
        if (raster && raster->Width() != 0 && raster->Height() != 0) {
            const float inverse[2] = {1.0f / static_cast<float>(raster->Width()),
                                      1.0f / static_cast<float>(raster->Height())};
            SetFloats(kCbxInverseBumpMapSize, inverse, 2);
        }
    } else {
        SetFloats(kCbxBumpTexCoordTransMatrix, mat4f::Identity().m.data(), 16);
        SetSampler(kCbxBumpSampler, nullptr);
        // Without a texture, a size of 256 by 256 is assumed, so the parameter stays finite and
        // non-zero.
        const float inverse[2] = {1.0f / 256, 1.0f / 256};
        SetFloats(kCbxInverseBumpMapSize, inverse, 2);
    }
}

void CalbrixAdvancedEffectInstance::ReflectionMap(GRxTextureInstance* texture)
{
    SetTexture(kCbxReflectionMap, texture);
    // A temporary matrix here lives until SetFloats returns; keeping the data pointer for a later
    // statement would leave it dangling.
    SetFloats(kCbxReflectionMapTransMatrix, (texture ? texture->Transform() : mat4f::Identity()).m.data(), 16);
}
