/*
 * Routes work on an effect instance's material to the family of code that understands that
 * instance. The base factory gives neutral answers that change nothing, and the composite factory
 * owns three family factories, asks the instance which interfaces it has and forwards the call to
 * the family that fits. Which factory is built depends on a table of creator functions: register
 * first, then create, and the result becomes the shared instance. The composite also needs its
 * effect manager created before it can hand out solid-colour instances. The base factory also
 * keeps a list of temporary files, which it removes once their rasters are no longer used
 * elsewhere, or at the latest when it is destroyed.
 */
#include "Materials/DMEffectFactory.h"

#include "Factory/DMfactory.h"
#include "Materials/DMCalbrixEffectManager.h"
#include "Materials/CalbrixEffect.h"
#include "Materials/DMEffectFamilies.h"
#include "Materials/DMEffectUtility.h"
#include "Materials/GRxTextureInstance.h"
#include "Serialization/DMEffectSerializer.h"

#include "host/GRxFactory.h"
#include "host/GRxUtil.h"
#include "nimbal/Devices.h"

#include <cmath>
#include <map>
#include <new>
#include <string>

namespace {
// Stands in until something is registered, so that the current creator can be called without a
// null test. Creating a factory at that stage gives null.
GRxDMEffectFactory* NullCreator(GRxDMFactory*) { return nullptr; }

// The creator that the next unnamed request will use. Both a registration and a create call with a
// known name change it, and the change lasts beyond that call.
GRxDMEffectFactory::Creator g_EffectFactoryCreator = NullCreator;
// Keeps the first creator given for a name. If A and then B are registered as "x", the map still
// holds A while the current creator is B: a request without a name builds with B, a request for
// "x" builds with A and makes A current again.
std::map<std::string, GRxDMEffectFactory::Creator> g_EffectFactoryCreatorMap;
} // namespace

// A plain pointer that owns nothing. CreateEffectFactory sets it, and the destructor of the
// factory it points to clears it.
GRxDMEffectFactory* GRxDMEffectFactory::mpInstance = nullptr;
// Null until the first factory is constructed, so code that compares against it must run after
// that. The destructor leaves it set.
const Nimbal::Objects::UString* GRxDMEffectFactory::CBX_MATERIAL = nullptr;

GRxDMEffectFactory::GRxDMEffectFactory()
{
    CBX_MATERIAL = Nimbal::Objects::UString::Intern(L"CalbrixMaterial");
    // Paired with the decrease in the destructor. The families inside a composite derive from this
    // class too, so each of them counts in addition to the composite itself.
    IncreaseNetObjectCount();
}

GRxDMEffectFactory::~GRxDMEffectFactory()
{
    // Only the factory that is the shared instance may clear the pointer. Without the test,
    // destroying a family factory, or an older factory after a newer one was created, would wipe
    // out a pointer to an object still in use.
    if (mpInstance == this)
        mpInstance = nullptr;
    // Here the files go whatever the reference count of their rasters, unlike in
    // KeepTemporaryFile. The list is read without the lock, so no other thread may still be adding
    // files when the factory is destroyed.
    if (Nimbal::Devices::AFileHandler* files = Nimbal::Devices::Sys::FileHandler())
        for (const TemporaryFile& file : m_temporaryFiles)
            files->RemoveFile(file.name);
    DecreaseNetObjectCount();
}

// Each call first clears out entries left by earlier calls and then adds its own. There is no
// timer or callback: a file whose raster has fallen out of use stays on disk until the next call
// or the destructor.
void GRxDMEffectFactory::KeepTemporaryFile(const std::wstring& name, Nimbal::Devices::ARenderTexture* raster)
{
    // Held through both the sweep and the append, since callers on different threads would
    // otherwise change the list under each other.
    std::lock_guard lock(m_temporaryLock);
    // A raster only this list holds is drawn by nothing any more: its file is not needed.
    Nimbal::Devices::AFileHandler* files = Nimbal::Devices::Sys::FileHandler();
    // The predicate deletes the file as well as choosing the entry, so one pass handles both. With
    // three entries whose rasters have counts 1, 3 and 1, the first and third lose their files and
    // leave the list, and the second waits for a later sweep.
    std::erase_if(m_temporaryFiles, [files](const TemporaryFile& file) {
        // An entry without a raster gives no sign of when its file falls out of use, so it stays
        // until the destructor. A count other than 1 means that someone besides this list still
        // holds the raster.
        if (!file.raster || file.raster->RefCount() != 1)
            return false;
        if (files)
            files->RemoveFile(file.name);
        return true;
    });
    // Added after the sweep on purpose: the new raster may so far have no holder but this list,
    // and a sweep that saw it would delete its file at once.
    m_temporaryFiles.push_back({name, raster});
}

// The latest registration becomes the current creator, with or without a name, so the order of
// registrations decides what an unnamed create call builds.
void GRxDMEffectFactory::RegisterEffectFactory(const char* name, Creator creator)
{
    // Turning null away keeps the current creator callable, which CreateEffectFactory relies on.
    if (!creator)
        return;
    g_EffectFactoryCreator = creator;
    // emplace leaves an existing entry alone, so a second registration under the same name changes
    // only the current creator. A null or empty name skips the map.
    if (name && *name)
        g_EffectFactoryCreatorMap.emplace(name, creator);
}

// Builds a factory with the creator registered under the name, or with the current one if the name
// is null, empty or unknown. An unknown name is not reported, so a misspelt one yields whatever
// was current.
GRxDMEffectFactory* GRxDMEffectFactory::CreateEffectFactory(GRxDMFactory* factory, const char* name)
{
    if (name && *name) {
        auto it = g_EffectFactoryCreatorMap.find(name);
        if (it != g_EffectFactoryCreatorMap.end() && it->second)
            g_EffectFactoryCreator = it->second;
    }
    // The old pointer is overwritten without deleting its object, whose owner must still do that.
    // If the creator returns null, the shared instance becomes null as well, so callers have to
    // test the result.
    mpInstance = g_EffectFactoryCreator(factory);
    return mpInstance;
}

// The first serializer gets the factory in every case, the second only for face types 2 and 3. For
// other types the second keeps what it had before, so the two getters below can give different
// answers.
void GRxDMEffectFactory::SetDMFactoryForSerializer(GRxDMFactory* factory)
{
    CalbrixAdvancedEffectInstanceSerializer::SetFactory(factory);
    const int faceType = GRxFactory::GetFaceUsedEffectType();
    if (faceType == 2 || faceType == 3)
        GRxNimbalEffectInstanceSerializer::SetFactory(factory);
}
GRxDMFactory* GRxDMEffectFactory::GetDMFactoryForSerializer() { return CalbrixAdvancedEffectInstanceSerializer::Factory(); }
GRxDMFactory* GRxDMEffectFactory::GetDMFactoryForAdvancedSerializer() { return GRxNimbalEffectInstanceSerializer::Factory(); }

// --- Neutral answers of the per-instance operations

using Nimbal::Devices::EffectInstance;
using namespace EffectFamilies;

// From here on the base leaves the instance alone and returns a value that says so. A family
// overrides what it supports; for the rest, a call through the composite ends in these answers.
bool GRxDMEffectFactory::ApplyGRxMaterial(EffectInstance*, bool, bool, const GRxColor&, const GRxMaterial*, float,
                                          float, GRxTextureInstance*, const MaterialTextureValue*,
                                          const MaterialTextureValue*, const MaterialTextureValue*, bool, bool, bool,
                                          bool)
{
    return false;
}
// Every family reads these through the effect utilities.
bool GRxDMEffectFactory::UpdateEffectInstance(EffectInstance* instance, const std::wstring& text)
{
    return EffectUtility::UpdateEffectInstance(instance, text);
}
BitStatus GRxDMEffectFactory::ToStatus(bool diffuse, bool environment, bool reflection, bool bump, bool fixedDepth)
{
    return EffectUtility::ToStatus(diffuse, environment, reflection, bump, fixedDepth);
}
int GRxDMEffectFactory::InstanceKey(int, bool, bool, EffectInstance*) { return 0; }
int GRxDMEffectFactory::InstanceKey(const BitStatus&, EffectInstance*) { return 0; }
// No key matches here, not even the 0 that InstanceKey returns above, so 0 from the base can't be
// mistaken for a hit.
bool GRxDMEffectFactory::MatchKey(EffectInstance*, int) { return false; }
std::wstring GRxDMEffectFactory::ComputeDeviceName(const std::wstring& name, Nimbal::Devices::AVirtualDevice* device)
{
    return EffectUtility::ComputeDeviceName(name, device);
}
EffectInstance* GRxDMEffectFactory::GetLineEffectInstance(const GRxColor&, const GRxColorSource&, bool, int)
{
    return nullptr;
}
EffectInstance* GRxDMEffectFactory::GetLineEffectInstance(const GRxColor&, int) { return nullptr; }
EffectInstance* GRxDMEffectFactory::GetLineEffectInstance(const GRxColor&, float) { return nullptr; }
EffectInstance* GRxDMEffectFactory::GetSolidColorEffectInstance(const GRxColor&) { return nullptr; }
EffectInstance* GRxDMEffectFactory::GetRelatedColorEffectInstance(const GRxColor&, const GRxColorSource&)
{
    return nullptr;
}
// Scales the colour by the factor and adds the base, channel by channel; alpha is passed on
// unscaled. Nothing is clamped: a red of 0.8 with factor 0.5 and base 0.7 gives 1.1, so a caller
// that needs values up to 1 must limit them itself.
void GRxDMEffectFactory::ComputeBlendedColor(GRxColor& out, const GRxColor* colour, EffectInstance*,
                                             const float base[3], double factor)
{
    // Copied before out is written, so out and colour may be the same object. A null colour counts
    // as opaque black, which makes the result the base colour with alpha 1.
    const GRxColor source = colour ? *colour : GRxColor{0.0f, 0.0f, 0.0f, 1.0f};
    const float f = static_cast<float>(factor);
    out = {f * source.r + base[0], f * source.g + base[1], f * source.b + base[2], source.a};
}
bool GRxDMEffectFactory::IsSupportedEffectInstance(EffectInstance*) { return false; }
bool GRxDMEffectFactory::SetClippingEnable(EffectInstance*, bool) { return false; }
bool GRxDMEffectFactory::SetLightingEnable(EffectInstance*, bool) { return false; }
bool GRxDMEffectFactory::SetColor(EffectInstance*, const GRxColor&) { return false; }
bool GRxDMEffectFactory::SetMaterialColor(EffectInstance*, const GRxColor&, bool, bool, std::optional<float>,
                                          std::optional<float>, std::optional<bool>, std::optional<bool>)
{
    return false;
}
bool GRxDMEffectFactory::SetGlossiness(EffectInstance*, float) { return false; }
bool GRxDMEffectFactory::IsTransparent(EffectInstance*, bool) { return false; }
bool GRxDMEffectFactory::IsCutout(EffectInstance*) { return false; }
// Opaque white, in line with the opacity of 1 and the "not transparent" given by the other neutral
// answers.
vec4<float> GRxDMEffectFactory::GetAlphaColor(EffectInstance*) { return {1.0f, 1.0f, 1.0f, 1.0f}; }
// Leaves the record pointer untouched, so the caller must set it to null beforehand to be able to
// tell that nothing was extracted.
void GRxDMEffectFactory::ExtractMaterial(EffectInstance*, GRxMaterialRecord**) {}
// On false none of the outputs has been written. Read them only after true, or give them starting
// values.
bool GRxDMEffectFactory::GetMaterialColors(EffectInstance*, GRxColor&, GRxColor&, GRxColor&, GRxColor&, float*,
                                           float*, bool)
{
    return false;
}
bool GRxDMEffectFactory::SetMaterialColors(EffectInstance*, const vec3<float>&, const vec3<float>&,
                                           const vec3<float>&, const vec3<float>&, float, float)
{
    return false;
}
GRxTextureInstance* GRxDMEffectFactory::GetDiffuseTexture(EffectInstance*, mat4<float>*, bool) { return nullptr; }
GRxTextureInstance* GRxDMEffectFactory::GetBumpTexture(EffectInstance*, float*, bool) { return nullptr; }
GRxTextureInstance* GRxDMEffectFactory::GetReflectionMap(EffectInstance*, float*, float*, GRxTextureInstance**)
{
    return nullptr;
}
bool GRxDMEffectFactory::SetMaterialValues(EffectInstance*, const MaterialColorValue*, const MaterialFloatValue*,
                                           const MaterialFlagValue*, const MaterialTextureValue*, const BitStatus*)
{
    return false;
}
bool GRxDMEffectFactory::SetDiffuseTexture(EffectInstance*, GRxTextureInstance*) { return false; }
bool GRxDMEffectFactory::SetDiffuseTextureMatrix(EffectInstance*, const mat4<float>&) { return false; }
// Writes nothing into the arrays. InstanceColour ignores the result and depends on having zeroed
// its arrays before the call.
bool GRxDMEffectFactory::GetMaterialValues(EffectInstance*, vec3<float>[], float[], bool[], int, bool) { return false; }
GRxSkeltaMaterial* GRxDMEffectFactory::GetSkeltaEffect(EffectInstance*, _DMSemantic, GRxDrawTarget*)
{
    return nullptr;
}
EffectInstance* GRxDMEffectFactory::CloneEffectInstance(EffectInstance*, GRxDMMaterialWrapper*) { return nullptr; }
EffectInstance* GRxDMEffectFactory::GetGPURTEffectInstance(EffectInstance*, int) { return nullptr; }
bool GRxDMEffectFactory::CopyEffectInstanceValues(EffectInstance*, EffectInstance*, Nimbal::Devices::ADrawContext*)
{
    return false;
}
// Returns the instance it was given rather than null, because the caller goes on with the result.
// The texture mode and the held-back texture keep the values they came in with.
EffectInstance* GRxDMEffectFactory::ApplyMaterialWrapper(GRxDMMaterialWrapper*, EffectInstance* instance, int&,
                                                         Nimbal::Objects::AutoPtr<GRxTextureInstance>&, bool)
{
    return instance;
}
bool GRxDMEffectFactory::SetTransparency(EffectInstance*, float, double) { return false; }
float GRxDMEffectFactory::GetOpacity(EffectInstance*, bool) { return 1.0f; }

// --- Instance kinds

namespace {
// Null counts as "no", so the kind tests below accept a null instance.
bool Answers(EffectInstance* instance, const Nimbal::Objects::UString* id)
{
    return instance && instance->GetInterface(id) != nullptr;
}
} // namespace

// The uber interface counts only while the switch is on. The switch is read at each call, so with
// it off an instance that has the uber interface but not the fragment one is no longer advanced,
// and FamilyOf goes on to its next tests.
bool IsAdvancedKindEffectInstance(EffectInstance* instance)
{
    using namespace Nimbal::Devices;
    if (Sys::EnableUberCorvaneMaterial())
        return Answers(instance, UberEffectInstance::InterfaceID()) ||
               Answers(instance, AFragmentEffectInstance::InterfaceID());
    return Answers(instance, AFragmentEffectInstance::InterfaceID());
}

// Solid and silhouette instances count as basic too, which sends them to the same family as the
// basic material.
bool IsBasicKindEffectInstance(EffectInstance* instance)
{
    using namespace Nimbal::Devices;
    return Answers(instance, BasicMaterialEffectInstance::InterfaceID()) ||
           Answers(instance, SolidEffectInstance::InterfaceID()) ||
           Answers(instance, SilhouetteEffectInstance::InterfaceID());
}

// Null for a null instance and for one without the interface, so it serves as test and conversion
// in one. static_cast checks nothing at run time: the type in the cast and the type whose id is
// asked for must stay the same.
Nimbal::Devices::BasicMaterialEffectInstance* AsBasicMaterialEffectInstance(EffectInstance* instance)
{
    using Nimbal::Devices::BasicMaterialEffectInstance;
    return instance ? static_cast<BasicMaterialEffectInstance*>(
                          instance->GetInterface(BasicMaterialEffectInstance::InterfaceID()))
                    : nullptr;
}

Nimbal::Devices::SolidEffectInstance* AsSolidEffectInstance(EffectInstance* instance)
{
    using Nimbal::Devices::SolidEffectInstance;
    return instance ? static_cast<SolidEffectInstance*>(instance->GetInterface(SolidEffectInstance::InterfaceID()))
                    : nullptr;
}

Nimbal::Devices::SilhouetteEffectInstance* AsSilhouetteEffectInstance(EffectInstance* instance)
{
    using Nimbal::Devices::SilhouetteEffectInstance;
    return instance ? static_cast<SilhouetteEffectInstance*>(
                          instance->GetInterface(SilhouetteEffectInstance::InterfaceID()))
                    : nullptr;
}

namespace {
// Names the target type once, so that the cast and the interface id can't drift apart. The
// object's type is a parameter because both effects and effect instances are converted through it.
template <class T, class Object>
T* InterfaceCast(Object* object)
{
    return object ? static_cast<T*>(object->GetInterface(T::InterfaceID())) : nullptr;
}
} // namespace

Nimbal::Devices::LayeredEffectInstance* AsLayeredEffectInstance(EffectInstance* instance)
{
    return InterfaceCast<Nimbal::Devices::LayeredEffectInstance>(instance);
}

Nimbal::Devices::BasicMaterialEffect* AsBasicMaterialEffect(Nimbal::Devices::IRenderEffect* effect)
{
    return InterfaceCast<Nimbal::Devices::BasicMaterialEffect>(effect);
}

// Interned at the first call and kept in a local static, whose initialisation C++ guards against
// concurrent first calls. Unlike CBX_MATERIAL it doesn't need a factory to exist.
const Nimbal::Objects::UString* StockLayeredEffectName()
{
    static const Nimbal::Objects::UString* const name = Nimbal::Objects::UString::Intern(L"Stock_Layered");
    return name;
}

Nimbal::Devices::LineEffectInstance* AsLineEffectInstance(EffectInstance* instance)
{
    return InterfaceCast<Nimbal::Devices::LineEffectInstance>(instance);
}

Nimbal::Text::TextEffectInstance* AsTextEffectInstance(EffectInstance* instance)
{
    return InterfaceCast<Nimbal::Text::TextEffectInstance>(instance);
}

CalbrixEffectInstance* AsCalbrixEffectInstance(EffectInstance* instance)
{
    return InterfaceCast<CalbrixEffectInstance>(instance);
}

// Builds all three families at once, because the routing below uses the pointer from FamilyOf
// without a null test.
GRxDMCompositeEffectFactory::GRxDMCompositeEffectFactory(GRxDMFactory* factory) : m_factory(factory)
{
    m_calbrix = new GRxDMCalbrixEffectFactory(factory);
    m_basic = new GRxDMNimbalBasicEffectFactory(factory);
    m_advanced = new GRxDMNimbalAdvancedEffectFactory(factory);
}

// The families are let go here, before the base destructor runs. While they are destroyed the
// shared pointer may still name this composite; their own destructors compare it with themselves
// and leave it alone.
GRxDMCompositeEffectFactory::~GRxDMCompositeEffectFactory()
{
    m_calbrix.reset();
    m_basic.reset();
    m_advanced.reset();
}

GRxDMEffectManager* GRxDMCompositeEffectFactory::CreateEffectManager(GRxDMFactory* factory)
{
    // Remembered because GetSolidColorEffectInstance takes its effect from the manager. The
    // manager works with the same three family objects as this factory, not with its own set.
    m_manager = new GRxDMCompositeEffectManager(factory, m_calbrix.get(), m_basic.get(), m_advanced.get());
    return m_manager;
}

GRxDMEffectFactory* CreateCompositeEffectFactory(GRxDMFactory* factory)
{
    // Gives null if there is no memory for the composite itself. The signature fits Creator, so
    // the function can be registered as it stands.
    return new (std::nothrow) GRxDMCompositeEffectFactory(factory);
}

GRxDMEffectFactory* CreateCalbrixEffectFactory(GRxDMFactory* factory)
{
    return new (std::nothrow) GRxDMCalbrixEffectFactory(factory);
}

// --- Composite routing

GRxDMEffectFactory* GRxDMCompositeEffectFactory::FamilyOf(EffectInstance* instance) const
{
    // The order matters: an instance that has both an advanced and a basic interface goes to the
    // advanced family.
    if (IsAdvancedKindEffectInstance(instance))
        return m_advanced.get();
    if (IsBasicKindEffectInstance(instance))
        return m_basic.get();
    // Takes everything that passed neither test, null included. The library's own family must
    // therefore cope with null and with instances of unknown kinds.
    return m_calbrix.get();
}

// This and the forwarding methods below choose the family anew at each call from the instance's
// interfaces. Nothing is cached, so there is nothing to reset when a caller switches to an
// instance of another kind.
bool GRxDMCompositeEffectFactory::ApplyGRxMaterial(EffectInstance* instance, bool diffuseAsEmissive, bool useMaterial,
                                                   const GRxColor& colour, const GRxMaterial* material,
                                                   float reflectionBlend, float alphaTestReference,
                                                   GRxTextureInstance* environment,
                                                   const MaterialTextureValue* reflection,
                                                   const MaterialTextureValue* diffuse,
                                                   const MaterialTextureValue* bump, bool clipping, bool transparent,
                                                   bool lighting, bool textureOn)
{
    return FamilyOf(instance)->ApplyGRxMaterial(instance, diffuseAsEmissive, useMaterial, colour, material,
                                                reflectionBlend, alphaTestReference, environment, reflection, diffuse,
                                                bump, clipping, transparent, lighting, textureOn);
}
bool GRxDMCompositeEffectFactory::UpdateEffectInstance(EffectInstance* instance, const std::wstring& text)
{
    return FamilyOf(instance)->UpdateEffectInstance(instance, text);
}
// There is no instance to choose a family by, so the library's own family answers for all of them.
BitStatus GRxDMCompositeEffectFactory::ToStatus(bool diffuse, bool environment, bool reflection, bool bump,
                                                bool fixedDepth)
{
    return m_calbrix->ToStatus(diffuse, environment, reflection, bump, fixedDepth);
}
int GRxDMCompositeEffectFactory::InstanceKey(int lineWidth, bool textured, bool colour, EffectInstance* instance)
{
    return FamilyOf(instance)->InstanceKey(lineWidth, textured, colour, instance);
}
int GRxDMCompositeEffectFactory::InstanceKey(const BitStatus& status, EffectInstance* instance)
{
    return FamilyOf(instance)->InstanceKey(status, instance);
}
bool GRxDMCompositeEffectFactory::MatchKey(EffectInstance* instance, int key)
{
    return m_calbrix->MatchKey(instance, key);
}
std::wstring GRxDMCompositeEffectFactory::ComputeDeviceName(const std::wstring& name,
                                                            Nimbal::Devices::AVirtualDevice* device)
{
    return m_calbrix->ComputeDeviceName(name, device);
}
GRxColor GRxDMCompositeEffectFactory::InstanceColour(const GRxColorSource& source)
{
    // Zeroed because the result of the read is ignored: if the family can't read the instance, the
    // colour comes out as black.
    vec3<float> colours[kMaxMaterialValues] = {};
    float values[kMaxMaterialValues] = {};
    // The flags aren't wanted, so null is passed for them; a family's GetMaterialValues has to
    // accept that.
    FamilyOf(source.effectInstance)
        ->GetMaterialValues(source.effectInstance, colours, values, nullptr, kMaxMaterialValues, false);
    // Only entry 3 of the colours is used, so kMaxMaterialValues must stay above 3. Alpha is set
    // to 1 whatever the opacity of the instance.
    return {colours[3].x, colours[3].y, colours[3].z, 1.0f};
}

// Line instances always come from the library's own family, whatever family drew the faces.
EffectInstance* GRxDMCompositeEffectFactory::GetLineEffectInstance(const GRxColor& colour,
                                                                   const GRxColorSource& source, bool flag, int width)
{
    // An index of -1 says that the source colour has to be read from the source's instance. The
    // method called for it is reached through the concrete class, so the cast holds only as long
    // as the constructor puts that class into m_calbrix. The flag plays no part on this path.
    if (source.colorIndex == -1)
        return static_cast<GRxDMCalbrixEffectFactory*>(m_calbrix.get())
            ->GetRelatedColorLineEffectInstance(colour, InstanceColour(source), width);
    return m_calbrix->GetLineEffectInstance(colour, source, flag, width);
}

// Makes a new instance at each call and shares none. The result is null if the manager hasn't been
// created yet, has no silhouette effect, or the effect yields no instance.
EffectInstance* GRxDMCompositeEffectFactory::GetSolidColorEffectInstance(const GRxColor& colour)
{
    Nimbal::Devices::IRenderEffect* effect = m_manager ? m_manager->GetSilhouetteEffect() : nullptr;
    EffectInstance* instance = effect ? effect->NewInstance() : nullptr;
    if (instance) {
        // Alpha is dropped and the same colour goes into emissive, ambient, diffuse and specular:
        // (0.2, 0.4, 0.6, 0.5) is passed four times as (0.2, 0.4, 0.6).
        const vec3<float> c{colour.r, colour.g, colour.b};
        m_basic->SetMaterialColors(instance, c, c, c, c, 0.0f, 0.0f);
    }
    return instance;
}

EffectInstance* GRxDMCompositeEffectFactory::GetRelatedColorEffectInstance(const GRxColor& colour,
                                                                           const GRxColorSource& source)
{
    // Holds for a source with an index other than -1 and relatedColor unset; the colour argument
    // then has no influence. Index -1 is tested first and so wins over relatedColor, with the base
    // colour taken from the instance instead of source.color.
    GRxColor fill = source.color;
    if (source.colorIndex == -1)
        fill = GRxUtil::MakeRelatedColor(InstanceColour(source), colour, 1.0f, 0.25f, 0.75f);
    else if (source.relatedColor)
        fill = GRxUtil::MakeRelatedColor(source.color, colour, 1.0f, 0.25f, 0.75f);
    return GetSolidColorEffectInstance(fill);
}
EffectInstance* GRxDMCompositeEffectFactory::GetLineEffectInstance(const GRxColor& colour, int width)
{
    return m_calbrix->GetLineEffectInstance(colour, width);
}
// The width keeps its type on the way down, since int and float select different overloads. A
// double such as 1.5 would be ambiguous between the two, so callers need 1.5f.
EffectInstance* GRxDMCompositeEffectFactory::GetLineEffectInstance(const GRxColor& colour, float width)
{
    return m_calbrix->GetLineEffectInstance(colour, width);
}
void GRxDMCompositeEffectFactory::ComputeBlendedColor(GRxColor& out, const GRxColor* colour, EffectInstance* instance,
                                                      const float base[3], double factor)
{
    FamilyOf(instance)->ComputeBlendedColor(out, colour, instance, base, factor);
}
bool GRxDMCompositeEffectFactory::IsSupportedEffectInstance(EffectInstance* instance)
{
    return FamilyOf(instance)->IsSupportedEffectInstance(instance);
}
bool GRxDMCompositeEffectFactory::SetClippingEnable(EffectInstance* instance, bool on)
{
    return FamilyOf(instance)->SetClippingEnable(instance, on);
}
bool GRxDMCompositeEffectFactory::SetLightingEnable(EffectInstance* instance, bool on)
{
    return FamilyOf(instance)->SetLightingEnable(instance, on);
}
bool GRxDMCompositeEffectFactory::SetColor(EffectInstance* instance, const GRxColor& colour)
{
    return FamilyOf(instance)->SetColor(instance, colour);
}
bool GRxDMCompositeEffectFactory::SetMaterialColor(EffectInstance* instance, const GRxColor& colour, bool diffuse,
                                                   bool ambient, std::optional<float> opacity,
                                                   std::optional<float> glossiness, std::optional<bool> clipping,
                                                   std::optional<bool> lighting)
{
    return FamilyOf(instance)->SetMaterialColor(instance, colour, diffuse, ambient, opacity, glossiness, clipping,
                                                lighting);
}
bool GRxDMCompositeEffectFactory::SetGlossiness(EffectInstance* instance, float glossiness)
{
    return FamilyOf(instance)->SetGlossiness(instance, glossiness);
}
bool GRxDMCompositeEffectFactory::IsTransparent(EffectInstance* instance, bool byOpacity)
{
    return FamilyOf(instance)->IsTransparent(instance, byOpacity);
}
bool GRxDMCompositeEffectFactory::IsCutout(EffectInstance* instance) { return FamilyOf(instance)->IsCutout(instance); }
vec4<float> GRxDMCompositeEffectFactory::GetAlphaColor(EffectInstance* instance)
{
    return FamilyOf(instance)->GetAlphaColor(instance);
}
void GRxDMCompositeEffectFactory::ExtractMaterial(EffectInstance* instance, GRxMaterialRecord** record)
{
    FamilyOf(instance)->ExtractMaterial(instance, record);
}
bool GRxDMCompositeEffectFactory::GetMaterialColors(EffectInstance* instance, GRxColor& emissive, GRxColor& ambient,
                                                    GRxColor& diffuse, GRxColor& specular, float* opacity,
                                                    float* glossiness, bool fromParameters)
{
    return FamilyOf(instance)->GetMaterialColors(instance, emissive, ambient, diffuse, specular, opacity, glossiness,
                                                 fromParameters);
}
bool GRxDMCompositeEffectFactory::SetMaterialColors(EffectInstance* instance, const vec3<float>& emissive,
                                                    const vec3<float>& ambient, const vec3<float>& diffuse,
                                                    const vec3<float>& specular, float opacity, float glossiness)
{
    return FamilyOf(instance)->SetMaterialColors(instance, emissive, ambient, diffuse, specular, opacity, glossiness);
}
GRxTextureInstance* GRxDMCompositeEffectFactory::GetDiffuseTexture(EffectInstance* instance, mat4<float>* transform,
                                                                   bool fromParameters)
{
    return FamilyOf(instance)->GetDiffuseTexture(instance, transform, fromParameters);
}
GRxTextureInstance* GRxDMCompositeEffectFactory::GetBumpTexture(EffectInstance* instance, float* amount,
                                                                bool fromParameters)
{
    return FamilyOf(instance)->GetBumpTexture(instance, amount, fromParameters);
}
GRxTextureInstance* GRxDMCompositeEffectFactory::GetReflectionMap(EffectInstance* instance, float* blend,
                                                                  float* glossiness, GRxTextureInstance** environment)
{
    return FamilyOf(instance)->GetReflectionMap(instance, blend, glossiness, environment);
}
bool GRxDMCompositeEffectFactory::SetMaterialValues(EffectInstance* instance, const MaterialColorValue* colours,
                                                    const MaterialFloatValue* floats, const MaterialFlagValue* flags,
                                                    const MaterialTextureValue* textures, const BitStatus* status)
{
    return FamilyOf(instance)->SetMaterialValues(instance, colours, floats, flags, textures, status);
}
bool GRxDMCompositeEffectFactory::SetDiffuseTexture(EffectInstance* instance, GRxTextureInstance* texture)
{
    return FamilyOf(instance)->SetDiffuseTexture(instance, texture);
}
bool GRxDMCompositeEffectFactory::SetDiffuseTextureMatrix(EffectInstance* instance, const mat4<float>& matrix)
{
    return FamilyOf(instance)->SetDiffuseTextureMatrix(instance, matrix);
}
bool GRxDMCompositeEffectFactory::GetMaterialValues(EffectInstance* instance, vec3<float> colours[], float values[],
                                                    bool flags[], int count, bool fromParameters)
{
    return FamilyOf(instance)->GetMaterialValues(instance, colours, values, flags, count, fromParameters);
}
GRxSkeltaMaterial* GRxDMCompositeEffectFactory::GetSkeltaEffect(EffectInstance* instance, _DMSemantic semantic,
                                                                GRxDrawTarget* target)
{
    return FamilyOf(instance)->GetSkeltaEffect(instance, semantic, target);
}
EffectInstance* GRxDMCompositeEffectFactory::CloneEffectInstance(EffectInstance* instance,
                                                                 GRxDMMaterialWrapper* material)
{
    return FamilyOf(instance)->CloneEffectInstance(instance, material);
}
EffectInstance* GRxDMCompositeEffectFactory::GetGPURTEffectInstance(EffectInstance* instance, int semantic)
{
    return FamilyOf(instance)->GetGPURTEffectInstance(instance, semantic);
}
// The source picks the family, because its values are the ones to be read. The destination's kind
// isn't looked at here.
bool GRxDMCompositeEffectFactory::CopyEffectInstanceValues(EffectInstance* destination, EffectInstance* source,
                                                           Nimbal::Devices::ADrawContext* context)
{
    return FamilyOf(source)->CopyEffectInstanceValues(destination, source, context);
}
// The family is chosen by the instance passed in, but callers must go on with the returned one.
// textureMode and heldBack are handed through by reference, so what the family writes reaches the
// caller directly.
EffectInstance* GRxDMCompositeEffectFactory::ApplyMaterialWrapper(GRxDMMaterialWrapper* material,
                                                                  EffectInstance* instance, int& textureMode,
                                                                  Nimbal::Objects::AutoPtr<GRxTextureInstance>& heldBack,
                                                                  bool textureOff)
{
    return FamilyOf(instance)->ApplyMaterialWrapper(material, instance, textureMode, heldBack, textureOff);
}
// A negative opacity carries a cutout level, which only the advanced family reads.
bool GRxDMCompositeEffectFactory::SetTransparency(EffectInstance* instance, float opacity, double base)
{
    GRxDMEffectFactory* family = FamilyOf(instance);
    // An opacity of -0.3 reaches the advanced family as -0.3 and the others as 0.3; positive
    // values are the same for all. A new family that reads cutout levels would have to be added to
    // this test.
    return family->SetTransparency(instance, family == m_advanced.get() ? opacity : std::fabs(opacity), base);
}
// A layered instance answers for its layer 1.
float GRxDMCompositeEffectFactory::GetOpacity(EffectInstance* instance, bool fromParameters)
{
    using Nimbal::Devices::LayeredEffectInstance;
    // The layer replaces the instance before the family is chosen, so the layer's kind decides who
    // answers, not that of the layered instance. Only one level is unwrapped. If layer 1 is null,
    // the call goes to the library's own family with a null instance.
    if (auto* layered = instance ? static_cast<LayeredEffectInstance*>(
                                       instance->GetInterface(LayeredEffectInstance::InterfaceID()))
                                 : nullptr)
        instance = layered->Layer(1);
    return FamilyOf(instance)->GetOpacity(instance, fromParameters);
}
