/*
 * Holds the steps the effect families share: reaching the wrapper attached to an effect instance,
 * reading and naming textures, and preparing the ray-tracing forms of an instance. The two
 * functions for ray tracing work alike: they look on the instance first, under an interned name,
 * and prepare something new only for semantics 0 and 3. The namespace itself keeps nothing but
 * those interned names; results live on the instance, on its wrapper or on the texture's raster.
 */
#include "Materials/DMEffectFamilies.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Materials/DMEffectManager.h"
#include "Materials/DMMaterialWrapper.h"
#include "Materials/GRxTextureInstance.h"
#include "RayTracing/DMSkeltaMaterial.h"
#include "RenderItems/GRxRenderItem.h"

#include "nimbal/Devices.h"

namespace EffectFamilies {

using Nimbal::Devices::EffectInstance;
using Nimbal::Objects::UString;

// The void data carries no type, so the cast is right only because AttachAndCache stores a
// GRxDMMaterialWrapper under this same key.
GRxDMMaterialWrapper* MaterialOf(EffectInstance* instance)
{
    return instance ? static_cast<GRxDMMaterialWrapper*>(instance->VoidData(GRxDMEffectFactory::CBX_MATERIAL))
                    : nullptr;
}

GRxDMEffectManager* CurrentEffectManager()
{
    GRxDMEffectFactory* current = GRxDMEffectFactory::InstancePtr();
    return current ? current->GetEffectManager() : nullptr;
}

// With glossiness 80 and base 60 the range is 40 and the result 0.5; glossiness 40 with the same
// base gives -0.5, as nothing is clamped at zero.
double GlossinessAboveBase(double glossiness, double base)
{
    const double range = 100.0 - base;
    return range > 0.0 ? (glossiness - base) / range : 0.0;
}

void WriteRecordTexture(const GRxTextureInstance& texture, const mat4<float>& matrix, std::wstring& fileName,
                        GRxMaterialRecord::Matrix& recordMatrix)
{
    const UString* name = texture.FileName();
    fileName = name ? name->Text() : std::wstring();
    for (std::size_t i = 0; i < recordMatrix.size(); ++i)
        recordMatrix[i] = matrix.m[i];
}

vec4<float> ReadTextureAverage(GRxTextureInstance* texture, Nimbal::Devices::AVirtualDevice* device, bool linearize)
{
    using Nimbal::Devices::TextureInstance;
    if (Nimbal::Devices::ADrawContext* context = device ? device->DeviceContextCache()->Acquire() : nullptr)
        return TextureInstance::GetTextureAverageColor(texture, context, linearize);
    return TextureInstance::GetTextureAverageColor(texture, device, linearize);
}

GRxTextureInstance* WithRaster(GRxTextureInstance* texture)
{
    return texture && texture->TheTexture() ? texture : nullptr;
}

bool NameSimpleTexture(GRxTextureInstance* texture,
                       const std::function<void(const std::wstring&, Nimbal::Devices::ARenderTexture*)>& keepFile)
{
    using Nimbal::Devices::ASimpleTexture;
    Nimbal::Devices::ARenderTexture* raster = texture ? texture->TheTexture() : nullptr;
    auto* simple = raster ? static_cast<ASimpleTexture*>(raster->GetInterface(ASimpleTexture::InterfaceID())) : nullptr;
    if (!simple)
        return false;
    if (simple->FileName() && !simple->FileName()->Empty())
        return true;
    if (texture->FileName() && !texture->FileName()->Empty()) {
        simple->SetFileName(texture->FileName());
        return true;
    }
    Nimbal::Devices::AFileHandler* files = Nimbal::Devices::Sys::FileHandler();
    const std::wstring name = files ? files->TemporaryFileName(L"_gpurt.png") : std::wstring();
    // The name is set only after the file is written, so a failed write leaves the raster unnamed.
    // The answer is true even then: it tells only that the raster is a simple texture.
    if (!name.empty() && simple->WriteToFile(name)) {
        keepFile(name, simple);
        simple->SetFileName(UString::Intern(name));
    }
    return true;
}

EffectInstance* GPURTEffectInstance(EffectInstance* instance, int semantic,
                                    const std::function<bool(EffectInstance*& built)>& build)
{
    static const UString* const attachment = UString::Intern(L"CalbrixGPURTEI");
    if (auto* present = static_cast<EffectInstance*>(instance->RefCountedData(attachment)))
        return present;
    EffectInstance* built = nullptr;
    // For any other semantic the builder is not run, so null is attached and answered.
    if ((semantic == 0 || semantic == 3) && !build(built))
        return nullptr;
    instance->AttachRefCounted(attachment, built);
    return built;
}

GRxSkeltaMaterial* SkeltaEffect(GRxDMEffectFactory& family, EffectInstance* instance, _DMSemantic semantic,
                                GRxDrawTarget* target)
{
    static const UString* const attachment = UString::Intern(L"CalbrixSkeltaMaterial");
    const int kind = semantic;
    if ((kind == 0 || kind == 3) && !instance->RefCountedData(attachment)) {
        // A reflecting material reflects the view's environment.
        float blend = 0.0f, glossiness = 0.0f;
        GRxTextureInstance* environment = nullptr;
        GRxDMDrawTarget* view = GRxRenderItem::ResolveDMDrawTarget(target);
        GRxDMMaterialWrapper* wrapper = MaterialOf(instance);
        // The wrapper's environment is switched before the instance is handed to OfEffectInstance
        // below. Once the attachment exists the whole step is skipped, so a later call with
        // another view leaves the wrapper as it is.
        if (family.GetReflectionMap(instance, &blend, &glossiness, &environment) && view && wrapper) {
            GRxTextureInstance* viewEnvironment = GRxTextureInstance::Cast(view->EnvironmentTextureState());
            if (viewEnvironment != environment)
                wrapper->EnvironmentTexture(viewEnvironment);
        }
    }
    return GRxSkeltaMaterial::OfEffectInstance(instance, semantic);
}

} // namespace EffectFamilies
