// Image-based lighting: the environment image and its IBL instance, the maps shared through
// the factory's IBL manager, the environment-map binding, reflections of nested views and
// the low-dynamic-range picture of the environment.
#include "DrawTarget/DMdrawtarget.h"

#include "DrawTarget/DMibl.h"
#include "DrawTarget/GRxLightIBLParams.h"
#include "Factory/DMUtil.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"
#include "Materials/GRxTextureInstance.h"

#include "host/Debug.h"
#include "host/GRxDisplayPreferences.h"
#include "host/UTxUtil.h"
#include "win/Windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

using Nimbal::Devices::ARenderTexture;
using Nimbal::Devices::EnvironmentInstance;
using Nimbal::Devices::FragmentClassFactory;
using Nimbal::Devices::GraphicScheme;
using Nimbal::Devices::mat4;
using Nimbal::Devices::SchemeInstance;
using Nimbal::Devices::ShaderFragmentInstance;
using Nimbal::Devices::TextureInstance;
using Nimbal::Objects::AutoPtr;
using Nimbal::Objects::UString;
using IBLInstancePtr = AutoPtr<Nimbal::Devices::IBLInstance>;

namespace {
// Interned strings can be compared by address, which the search by target parameter relies on.
const UString* Name(const wchar_t* text) { return UString::Intern(text); }

constexpr int kLatLongMap = 1;
// Passed to each generation of maps in this code, so the sets of maps built here have the same
// depth.
constexpr int kMapCount = 8; // levels of the glossy map

// A latitude-longitude map runs the other way round the sphere.
void NegateLatLongColumns(mat4<float>& m)
{
    // Elements 0 and 2 of each group of four change sign, and elements 1 and 3 stay. Two flips
    // together amount to a half turn, so a rotation stays a rotation and does not become a mirror
    // image.
    for (std::size_t row = 0; row < 4; ++row) {
        m.m[row * 4] = -m.m[row * 4];
        m.m[row * 4 + 2] = -m.m[row * 4 + 2];
    }
}

mat4<float> IBLTransformOf(const GRxImageBasedLighting& lighting, const ZqGeMatrix3d& rotation)
{
    // The transforms for views and nested views both come from here, so the latitude-longitude
    // correction is applied in one place.
    mat4<float> transform = DevMatrixFromZqGeMatrix3d(rotation);
    if (lighting.GetMapType() == kLatLongMap)
        NegateLatLongColumns(transform);
    return transform;
}

bool ImageExists(const std::wstring& path)
{
    return !path.empty() && !Nimbal::Devices::Sys::FileHandler()->Find(path, 32).empty();
}

bool FolderExists(const std::wstring& path)
{
    std::wstring native = path;
    // The path is searched with forward slashes, while the folder strings built in this code use
    // backslashes.
    std::replace(native.begin(), native.end(), L'\\', L'/');
    std::error_code ignored;
    // With an error code passed in, a folder that cannot be examined counts as missing instead of
    // throwing.
    return !path.empty() && std::filesystem::is_directory(Win::ToUtf8(native), ignored);
}

void SetGain(ShaderFragmentInstance* fragment, const UString* name, float gain)
{
    const float value[3] = {gain, gain, gain};
    fragment->Parameters().SetFloats(name, value, 3);
}

// Where an IBL instance's maps point and how bright they are; false without both fragments.
bool PlaceMaps(Nimbal::Devices::IBLInstance* instance, float gain, const mat4<float>& transform)
{
    // A null instance yields two null fragments and so takes the same early return as an
    // incomplete one.
    ShaderFragmentInstance* environment = instance ? instance->EnvironmentFragment() : nullptr;
    ShaderFragmentInstance* ibl = instance ? instance->IBLFragment() : nullptr;
    if (!environment || !ibl)
        return false;
    // The three matrices must stay equal, or the sharp reflection, the glossy one and the diffuse
    // light would come from different directions.
    environment->Parameters().SetMatrix(Name(L"transform"), transform);
    ibl->Parameters().SetMatrix(Name(L"glossy_transform"), transform);
    ibl->Parameters().SetMatrix(Name(L"radiance_transform"), transform);
    SetGain(environment, Name(L"gain"), gain);
    SetGain(ibl, Name(L"glossy_gain"), gain);
    SetGain(ibl, Name(L"radiance_gain"), gain);
    return true;
}
} // namespace

// Setting the lighting

bool GRxDMDrawTarget::SetImageBasedLighing(const GRxImageBasedLighting& lighting)
{
    // There are three ways through: nothing changed, only direction or brightness changed, or a
    // new image. Only the last loads a file and may need new maps.
    GRxIBLManager* manager = m_factory ? m_factory->GetIBLManager() : nullptr;
    // An item is found only if this view's instance has been handed to the manager, which happens
    // once its maps have been generated.
    GRxIBLItem* item = manager && m_iblInstance ? manager->FindItem(m_iblInstance.get()) : nullptr;
    const float brightness = static_cast<float>(lighting.GetBrightness());
    if (item && lighting.HasSameTexture(m_imageBasedLighting)) {
        // Equal settings are not enough when another view owns the item: its placement may be that
        // view's, so it is set again for this one.
        if (lighting == m_imageBasedLighting && item->Owner() == this)
            return true;
        if (m_iblFlag) {
            // The maps stay; only where they point and how bright they are change.
            m_imageBasedLighting = lighting;
            m_iblRotation = lighting.GetRotation();
            m_iblTransform = IBLTransformOf(lighting, m_iblRotation);
            SetIBLInstanceParameters(m_iblInstance.get(), brightness, m_iblTransform, false);
            // Gain 0 is left alone, because it comes from the environment record and not from the
            // brightness.
            m_iblGains[1] = m_iblGains[2] = {brightness, brightness, brightness};
            item->Place(this, m_iblTransform, brightness);
            if (m_virtualDevice)
                m_iblInstance->Modified(m_virtualDevice->SceneStamp());
            return true;
        }
    }

    // Paths are filled in on a copy. The lighting itself is remembered as the host gave it, so
    // that the same request compares equal next time.
    GRxImageBasedLighting resolved = lighting;
    if (!lighting.GetID().empty())
        EnsureIBLImagePaths(m_factory, resolved);
    EnvironmentRecord record;
    record.fileName = resolved.GetReflectionImage();
    record.enabled = true;
    record.mapType = lighting.GetMapType();
    record.rotation = lighting.GetRotation();
    const bool exists = ImageExists(record.fileName);
    if (exists) {
        // Loaded before anything changes, so that an image that cannot be read leaves the
        // lighting shown so far.
        AutoPtr<GRxDMImage> image = m_environmentImage;
        // The held image is reused only for the same file. For another file a fresh object is
        // loaded, so a failed load cannot damage the one on display.
        if (!image || image->FileName() != record.fileName || !image->IsValid())
            image = new GRxDMImage(m_factory);
        if (!image->ReloadEnvironmentMap(record.fileName, record.mapType, record.gain)) {
            DebugLog(__FILE__, __func__, __LINE__, "image-based lighting kept: environment map %s could not be loaded",
                     Win::ToUtf8(record.fileName).c_str());
            return false;
        }
        m_environmentImage = image;
    }

    m_imageBasedLighting = lighting;
    m_iblRotation = lighting.GetRotation();
    m_iblTransform = IBLTransformOf(lighting, m_iblRotation);
    m_iblGains[0] = {static_cast<float>(record.gain.x), static_cast<float>(record.gain.y),
                     static_cast<float>(record.gain.z)};
    m_iblGains[1] = m_iblGains[2] = {brightness, brightness, brightness};
    m_iblFlag = exists;
    // An instance whose maps went to the manager belongs to every view of that image now.
    if (m_iblInstance && (!m_iblFlag || (manager && manager->FindItem(m_iblInstance.get()))))
        RemoveIBLInstance();
    // The new instance has no maps yet. They are generated or shared when the environment map is
    // bound and FoldEnvironmentIntoIBL runs.
    if (m_iblFlag && !m_iblInstance) {
        m_iblInstance = new Nimbal::Devices::IBLInstance;
        if (m_scheme)
            m_scheme->AddInstance(m_iblInstance.get());
    }
    m_iblName = lighting.GetID();
    // A name that leads to no file is reported as a failure, but by now the lighting is already
    // off. An empty name is a valid request and goes on to SetEnvironmentImage.
    if (!exists && !record.fileName.empty()) {
        DebugLog(__FILE__, __func__, __LINE__, "image-based lighting off: no environment map %s",
                 Win::ToUtf8(record.fileName).c_str());
        return false;
    }
    return SetEnvironmentImage(record);
}

// Fills in the three image paths when the reflection image cannot be found. False means there is
// no factory or no material library; true does not promise that the files exist.
bool GRxDMDrawTarget::EnsureIBLImagePaths(GRxDMFactory* factory, GRxImageBasedLighting& lighting)
{
    if (!factory || !factory->IsMaterialLibraryAvailable())
        return false;
    std::wstring folder = lighting.GetFolder();
    if (FolderExists(folder)) {
        // Reading the last character is fine here, because FolderExists is false for an empty
        // string.
        if (folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
    } else {
        // Without a usable folder of its own, the lighting gets a subfolder of the preferences
        // folder, named by its ID: an ID of Studio looks for Reflection.exr inside Studio.
        folder = GRxDisplayPreferences::GetIBLEnvironmentFolder() + lighting.GetID() + L'\\';
    }
    // The reflection image decides for all three. They are replaced together, so one set never
    // mixes images from two places.
    if (!ImageExists(lighting.GetReflectionImage())) {
        lighting.SetReflectionImage(folder + L"Reflection.exr");
        lighting.SetDiffuseImage(folder + L"Diffuse.exr");
        lighting.SetSpecularImage(folder + L"Specular.exr");
    }
    return true;
}

bool GRxDMDrawTarget::SetEnvironmentImage(const EnvironmentRecord& record)
{
    // A disabled record counts as success and leaves the current image and binding as they are.
    if (!record.enabled)
        return true;
    if (!record.fileName.empty()) {
        if (!m_environmentImage)
            m_environmentImage = new GRxDMImage(m_factory);
        // A failed load returns before the texture is enabled.
        if (!m_environmentImage->ReloadEnvironmentMap(record.fileName, record.mapType, record.gain))
            return false;
        EnableTexture(kTextureEnvironmentMap, true, m_environmentImage.get());
        return true;
    }
    // With no file name, a valid held image is reloaded from resource 0 and bound again. If none
    // is held there is nothing to do, which is also a success.
    if (m_environmentImage && m_environmentImage->IsValid()) {
        m_environmentImage->LoadFromResource(0, nullptr, false, false);
        EnableTexture(kTextureEnvironmentMap, true, m_environmentImage.get());
    }
    return true;
}

void GRxDMDrawTarget::RemoveIBLInstance()
{
    // The scheme has to let go first, while the pointer still says which instance to remove. The
    // manager's item may go on using the instance for other views.
    if (m_scheme && m_iblInstance)
        m_scheme->RemoveInstance(m_iblInstance.get());
    m_iblInstance = nullptr;
}

void GRxDMDrawTarget::ReleaseImageBasedLighting()
{
    // Items registered here carry this draw target as their owner, so the manager must forget it
    // before it goes away.
    if (GRxIBLManager* manager = m_factory ? m_factory->GetIBLManager() : nullptr)
        manager->ForgetOwner(this);
    m_iblInstance = nullptr;
    m_textureIBLInstance = nullptr;
    m_environmentState = nullptr;
    for (auto& channel : m_iblChannels)
        channel = nullptr;
    m_environmentImage = nullptr;
}

// Instance parameters

void GRxDMDrawTarget::SetIBLInstanceParameters(Nimbal::Devices::IBLInstance* instance, float gain,
                                               const mat4<float>& transform, bool readBack)
{
    // Channels are read back only after both fragments were found and set.
    if (PlaceMaps(instance, gain, transform) && readBack)
        ReadBackIBLChannels(instance);
}

void GRxDMDrawTarget::ReadBackIBLChannels(Nimbal::Devices::IBLInstance* instance)
{
    ShaderFragmentInstance* environment = instance ? instance->EnvironmentFragment() : nullptr;
    ShaderFragmentInstance* ibl = instance ? instance->IBLFragment() : nullptr;
    if (!environment || !ibl)
        return;
    // The order is fixed: 0 is the diffuse radiance, 1 the glossy map and 2 the sharp environment.
    // The nested view passes its channels in the same order.
    m_iblChannels[0] = ibl->Parameters().Texture(Name(L"radiance_tex"));
    m_iblChannels[1] = ibl->Parameters().Texture(Name(L"glossy_tex"));
    m_iblChannels[2] = environment->Parameters().Texture(Name(L"tex"));
}

SchemeInstance* GRxDMDrawTarget::FindSchemeInstanceByTargetParam(GraphicScheme* scheme, const UString* name)
{
    // The names are compared by address, so the one asked for must be interned too. A null scheme
    // simply finds nothing.
    for (int i = 0; scheme && i < scheme->InstanceCount(); ++i)
        if (SchemeInstance* instance = scheme->Instance(i); instance && instance->TargetParameter() == name)
            return instance;
    return nullptr;
}

void GRxDMDrawTarget::ReplaceSchemeInstance(SchemeInstance* instance)
{
    if (!m_scheme || !instance)
        return;
    // Keeps a replacement from piling up instances for one target parameter. An instance that is
    // already in place is left there, not removed and added again.
    SchemeInstance* held = FindSchemeInstanceByTargetParam(m_scheme.get(), instance->TargetParameter());
    if (held == instance)
        return;
    if (held)
        m_scheme->RemoveInstance(held);
    m_scheme->AddInstance(instance);
}

// The environment-map binding

AutoPtr<TextureInstance> GRxDMDrawTarget::BindAside(GRxImage* image)
{
    // The image can only be turned into a texture instance by applying it to a slot, so the main
    // slot is borrowed. This reference keeps its former texture alive until it is put back.
    AutoPtr<TextureInstance> previous = TextureSlot(kMainSlot);
    // The image's note of an earlier binding is reset before it is applied again.
    if (auto* own = dynamic_cast<GRxDMImage*>(image))
        own->SetBoundAs(false, false);
    // The slot is emptied first, so that if applying the image binds nothing, the result is null
    // and not the texture that was there before.
    SetTextureSlot(kMainSlot, nullptr);
    image->ApplyAsTexture(this, true, true);
    AutoPtr<TextureInstance> made = TextureSlot(kMainSlot);
    SetTextureSlot(kMainSlot, previous.get());
    return made;
}

void GRxDMDrawTarget::BindEnvironmentMap(GRxDMImage* image)
{
    static const UString* const specularEnv = Name(L"SpecularEnv");
    // While the host's image-based lighting is on, its own image is the only environment. (The
    // marked binding's own maps do not lock the environment: the next map replaces them.)
    const bool folded = m_iblFlag && m_iblInstance;
    // Other images are turned away here, before anything is released, so the lighting's own
    // binding stays intact.
    if (folded && image != m_environmentImage.get())
        return;
    const bool marked = IsPushed(0x200, true, true);
    // The kind tells bindings apart: 2 for a plain environment, 3 for a marked one, and 1 once the
    // map has been folded into the host's lighting.
    EnvironmentKey key{2 + (marked ? 1 : 0), image ? image->FileName() : std::wstring{}, 0.0, m_iblRotation};
    // An unchanged binding is skipped only if a texture instance came out of it. After a failed
    // attempt m_environmentState is null, so the same image is tried again. A folded binding
    // always runs through, since brightness or sharing may have changed.
    if (!folded && key.kind == m_environmentKey.kind && key.name == m_environmentKey.name &&
        key.gain == m_environmentKey.gain && key.transform == m_environmentKey.transform && m_environmentState)
        return;
    m_environmentState = nullptr;
    for (auto& channel : m_iblChannels)
        channel = nullptr;
    AutoPtr<TextureInstance> made = image && image->IsValid() ? BindAside(image) : nullptr;
    // Without a texture, both the plain environment and the host's instance leave the scheme. The
    // key is not updated.
    if (!made) {
        if (m_scheme) {
            if (SchemeInstance* environment = FindSchemeInstanceByTargetParam(m_scheme.get(), specularEnv))
                m_scheme->RemoveInstance(environment);
            if (m_iblInstance)
                m_scheme->RemoveInstance(m_iblInstance.get());
        }
        return;
    }
    m_environmentState = made;
    made->Transform(m_iblTransform);
    const std::uint64_t stamp = m_virtualDevice ? m_virtualDevice->SceneStamp() : 0;
    if (folded) {
        FoldEnvironmentIntoIBL(made.get());
        // Kind 1 never equals the 2 or 3 of a new key, so the first binding after the lighting is
        // switched off is always rebuilt.
        key.kind = 1;
    } else if (marked) {
        // The instance is created and added to the scheme once. Later marked maps are generated
        // into the same one.
        if (!m_textureIBLInstance) {
            m_textureIBLInstance = new Nimbal::Devices::IBLInstance;
            if (m_scheme)
                m_scheme->AddInstance(m_textureIBLInstance.get());
        }
        // A failure is only logged; the transforms and channels below are still set.
        if (!Nimbal::Utilities::GenerateIBLMaps(m_context.get(), made.get(), m_textureIBLInstance.get(), kMapCount, 0,
                                                true, false, false, 0.0f, 0.0f, 0.0f))
            DebugLog(__FILE__, __func__, __LINE__, "no IBL maps for environment map %s",
                     Win::ToUtf8(image->FileName()).c_str());
        m_textureIBLInstance->EnvironmentFragment()->Parameters().SetMatrix(Name(L"transform"), m_iblTransform);
        m_textureIBLInstance->IBLFragment()->Parameters().SetMatrix(Name(L"glossy_transform"), m_iblTransform);
        m_textureIBLInstance->IBLFragment()->Parameters().SetMatrix(Name(L"radiance_transform"), m_iblTransform);
        ReadBackIBLChannels(m_textureIBLInstance.get());
        // The texture's instance brings its own environment fragment, so the plain SpecularEnv
        // instance gives way to it.
        if (m_scheme)
            if (SchemeInstance* environment = FindSchemeInstanceByTargetParam(m_scheme.get(), specularEnv))
                m_scheme->RemoveInstance(environment);
    } else {
        // Going back to a plain environment drops the instance left by a marked one, or both would
        // light the scene.
        if (m_textureIBLInstance) {
            if (m_scheme)
                m_scheme->RemoveInstance(m_textureIBLInstance.get());
            m_textureIBLInstance = nullptr;
        }
        // An instance already in the scheme is updated in place; a new one is made only when there
        // is none.
        AutoPtr<SchemeInstance> environment = FindSchemeInstanceByTargetParam(m_scheme.get(), specularEnv);
        if (!environment) {
            environment = new EnvironmentInstance(FragmentClassFactory::Create(Name(L"environmentRadiance")));
            environment->TargetParameter(specularEnv);
            environment->Name(Name(L"reflectionEnvironment"));
        }
        ShaderFragmentInstance* fragment = environment->Fragment(0);
        const ZqGeVector3d& gain = image->EnvironmentDirection();
        const float gains[3] = {static_cast<float>(gain.x), static_cast<float>(gain.y), static_cast<float>(gain.z)};
        // An instance found in the scheme may have a fragment with other parameters. It is changed
        // only when all three are present.
        if (fragment && fragment->Parameters().Has(Name(L"cube")) && fragment->Parameters().Has(Name(L"gain")) &&
            fragment->Parameters().Has(Name(L"transform"))) {
            fragment->Parameters().SetTexture(Name(L"cube"), made.get());
            fragment->Parameters().SetFloats(Name(L"gain"), gains, 3);
            fragment->Parameters().SetMatrix(Name(L"transform"), m_iblTransform);
            environment->Modified(stamp);
            // Does nothing if the instance was found in the scheme, and adds it if it was made
            // just now.
            ReplaceSchemeInstance(environment.get());
        }
    }
    // Stored last, so that it describes a binding that got this far.
    m_environmentKey = key;
}

void GRxDMDrawTarget::FoldEnvironmentIntoIBL(TextureInstance* environment)
{
    GRxIBLManager* manager = m_factory ? m_factory->GetIBLManager() : nullptr;
    // The conditional yields a temporary string, and binding it to the reference keeps it alive to
    // the end of the method.
    const std::wstring& path = m_environmentImage ? m_environmentImage->FileName() : std::wstring();
    const float brightness = static_cast<float>(m_imageBasedLighting.GetBrightness());
    // The manager finds maps by file name. If it has them, this view takes over the shared
    // instance; if not, it generates them into its own and registers that for the views that
    // follow.
    if (GRxIBLItem* item = manager ? manager->FindItem(path) : nullptr) {
        // Another view of the same image generated the maps already.
        if (item->Instance() != m_iblInstance.get()) {
            // The view's own instance leaves the scheme before the pointer is changed. Afterwards
            // it could no longer be named for removal.
            RemoveIBLInstance();
            m_iblInstance = item->Instance();
            if (m_scheme)
                m_scheme->AddInstance(m_iblInstance.get());
        }
        item->Place(this, m_iblTransform, brightness);
    } else if (Nimbal::Utilities::GenerateIBLMaps(m_context.get(), environment, m_iblInstance.get(), kMapCount, 0, true,
                                                  false, false, 0.0f, 0.0f, 0.0f)) {
        // Registered only after generation has succeeded, so other views are not given an instance
        // without maps.
        if (manager)
            manager->AddItem(path, new GRxIBLItem(m_iblInstance.get(), this, brightness, m_iblTransform));
    } else {
        DebugLog(__FILE__, __func__, __LINE__, "no IBL maps for environment map %s", Win::ToUtf8(path).c_str());
    }
    // Runs on each path, because an adopted instance may still have the direction and brightness
    // of another view. Reading back fills the channels that BindEnvironmentMap cleared.
    SetIBLInstanceParameters(m_iblInstance.get(), brightness, m_iblTransform, true);
    if (m_virtualDevice)
        m_iblInstance->Modified(m_virtualDevice->SceneStamp());
}

// Reflections of nested views

bool GRxDMDrawTarget::SetNestedViewImageBasedLighting(const GRxImageBasedLighting& lighting, GRxLightIBLParams& params,
                                                      ZqGeMatrix3d& matrix)
{
    static const UString* const specularEnv = Name(L"SpecularEnv");
    if (!ImageExists(lighting.GetReflectionImage()))
        return false;
    GRxIBLManager* manager = m_factory ? m_factory->GetIBLManager() : nullptr;
    // The nested view's matrix is combined with the lighting's own rotation, so the reflections
    // follow the way that view is turned.
    mat4<float> transform = IBLTransformOf(lighting, matrix * lighting.GetRotation());
    if (GRxIBLItem* item = manager ? manager->FindItem(lighting.GetReflectionImage()) : nullptr) {
        // The scheme's current IBL instance makes room for the shared one. The loop stops after
        // one removal, since removing changes the list it is walking.
        if (GraphicScheme* scheme = params.ModelLighting())
            for (int i = 0; i < scheme->InstanceCount(); ++i)
                if (SchemeInstance* held = scheme->Instance(i); dynamic_cast<Nimbal::Devices::IBLInstance*>(held)) {
                    scheme->RemoveInstance(held);
                    break;
                }
        params.AddIBLInstance(item->Instance());
        params.ModelIBLTransform(transform);
        return true;
    }

    GRxImageBasedLighting resolved = lighting;
    if (!lighting.GetID().empty())
        EnsureIBLImagePaths(m_factory, resolved);
    const float brightness = static_cast<float>(lighting.GetBrightness());
    const ZqGeVector3d bright{brightness, brightness, brightness};
    EnvironmentRecord diffuse{bright, resolved.GetDiffuseImage(), lighting.GetMapType(), true, lighting.GetRotation()};
    EnvironmentRecord specular{bright, resolved.GetSpecularImage(), lighting.GetMapType(), true,
                               lighting.GetRotation()};
    // The diffuse and specular records carry the brightness, while the sharp reflection keeps a
    // gain of 1. At brightness 2 the ambient and glossy gains are 2, 2, 2 and the sharp gain is 1,
    // 1, 1.
    EnvironmentRecord reflection{
        {1.0, 1.0, 1.0}, resolved.GetReflectionImage(), lighting.GetMapType(), true, lighting.GetRotation()};
    const auto floats = [](const ZqGeVector3d& v) {
        return Nimbal::Devices::vec3<float>{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
    };
    params.AmbientGain(floats(diffuse.gain));
    params.GlossyGain(floats(specular.gain));
    params.SharpGain(floats(reflection.gain));
    if (reflection.fileName.empty()) {
        if (GraphicScheme* scheme = params.ModelLighting())
            if (SchemeInstance* environment = FindSchemeInstanceByTargetParam(scheme, specularEnv))
                scheme->RemoveInstance(environment);
        params.RemoveIBLInstance();
        return false;
    }
    GRxDMImage* image = params.GetIBLImage(m_factory, true);
    if (!image->ReloadEnvironmentMap(reflection.fileName, reflection.mapType, reflection.gain)) {
        DebugLog(__FILE__, __func__, __LINE__, "nested view unlit: environment map %s could not be loaded",
                 Win::ToUtf8(reflection.fileName).c_str());
        return false;
    }
    Nimbal::Devices::IBLInstance* instance = params.GetIBLInstance(true);
    // The texture is made aside, so the nested view's image does not replace what this draw target
    // has in its main slot.
    AutoPtr<TextureInstance> bound = instance && image->IsValid() ? BindAside(image) : nullptr;
    auto* texture = dynamic_cast<GRxTextureInstance*>(bound.get());
    // The cast of a null pointer is null, so this catches a failed binding as well as a texture
    // instance of another kind.
    if (!texture)
        return false;
    params.ModelEnvTextureInstance(texture);
    texture->Transform(transform);
    if (!Nimbal::Utilities::GenerateIBLMaps(m_context.get(), texture, instance, kMapCount, 0, true, false, false, 0.0f,
                                            0.0f, 0.0f)) {
        DebugLog(__FILE__, __func__, __LINE__, "nested view unlit: no IBL maps for environment map %s",
                 Win::ToUtf8(reflection.fileName).c_str());
        return false;
    }
    // Registered under the reflection image's path once the maps exist, so the next view asking
    // for that path takes the short way above.
    if (manager)
        manager->AddItem(lighting.GetReflectionImage(), new GRxIBLItem(instance, this, brightness, transform));
    params.ModelIBLTransform(transform);
    params.SetIBLBrightness(brightness);
    // Direction and brightness are set on the instance only now, after generation, just as
    // FoldEnvironmentIntoIBL does it.
    PlaceMaps(instance, brightness, transform);
    ShaderFragmentInstance* environment = instance->EnvironmentFragment();
    ShaderFragmentInstance* ibl = instance->IBLFragment();
    params.CacheIBLChannels(ibl->Parameters().Texture(Name(L"radiance_tex")),
                            ibl->Parameters().Texture(Name(L"glossy_tex")),
                            environment->Parameters().Texture(Name(L"tex")));
    if (m_virtualDevice)
        instance->Modified(m_virtualDevice->SceneStamp());
    return true;
}

bool GRxDMDrawTarget::SetNestedViewLight(GRxLight& light, GRxLightIBLParams& params, const mat4<float>& matrix)
{
    return SetNestedViewLight(light, params.ModelLighting(), matrix);
}

// Gives a scheme a new reflection environment made from one image. A null scheme, or an image that
// is not a GRxDMImage, leaves everything as it was.
void GRxDMDrawTarget::EnsureSpecularEnv(GraphicScheme* scheme, GRxImage* image)
{
    static const UString* const specularEnv = Name(L"SpecularEnv");
    auto* own = dynamic_cast<GRxDMImage*>(image);
    if (!scheme || !own)
        return;
    // The old environment goes first, so if the texture or the fragment cannot be made, the scheme
    // is left without one.
    if (SchemeInstance* held = FindSchemeInstanceByTargetParam(scheme, specularEnv))
        scheme->RemoveInstance(held);
    AutoPtr<TextureInstance> texture = BindAside(own);
    if (!texture)
        return;
    // Cube and latitude-longitude images need different fragments, and the texture parameter is
    // named differently too: cube in one, tex in the other. The two choices must agree.
    const bool cube = own->IsCube();
    AutoPtr<ShaderFragmentInstance> fragment =
        FragmentClassFactory::Create(Name(cube ? L"environmentRadiance" : L"environmentRadianceLatLong"));
    if (!fragment)
        return;
    const ZqGeVector3d& gain = own->EnvironmentDirection();
    const float gains[3] = {static_cast<float>(gain.x), static_cast<float>(gain.y), static_cast<float>(gain.z)};
    fragment->Parameters().SetTexture(Name(cube ? L"cube" : L"tex"), texture.get());
    fragment->Parameters().SetFloats(Name(L"gain"), gains, 3);
    fragment->Parameters().SetMatrix(Name(L"transform"), m_iblTransform);
    AutoPtr<EnvironmentInstance> environment = new EnvironmentInstance(fragment.get());
    environment->TargetParameter(specularEnv);
    environment->Name(Name(L"reflectionEnvironment"));
    if (m_virtualDevice)
        environment->Modified(m_virtualDevice->SceneStamp());
    scheme->AddInstance(environment.get());
}

void GRxDMDrawTarget::EnsureNestedViewSpecularEnv(GraphicScheme* scheme)
{
    static const UString* const specularEnv = Name(L"SpecularEnv");
    // Only a plain binding, kind 2, has a SpecularEnv instance of its own to pass on. Folded and
    // marked environments live in IBL instances.
    if (!scheme || m_environmentKey.kind != 2)
        return;
    SchemeInstance* mine = FindSchemeInstanceByTargetParam(m_scheme.get(), specularEnv);
    SchemeInstance* theirs = FindSchemeInstanceByTargetParam(scheme, specularEnv);
    // Nothing to do when this view has no environment or when both schemes already hold the same
    // instance.
    if (!mine || mine == theirs)
        return;
    if (theirs)
        scheme->RemoveInstance(theirs);
    // The instance is shared, not copied, so a later change to this view's environment shows in
    // the nested view too.
    scheme->AddInstance(mine);
}

// The environment as a picture

GRxImage* GRxDMDrawTarget::GetLDRImage(float exposure)
{
    if (!m_iblInstance || !m_environmentState || !m_virtualDevice)
        return nullptr;
    // The maps go into a temporary instance, so the ones this view is lit with are not touched.
    IBLInstancePtr maps = new Nimbal::Devices::IBLInstance;
    if (!Nimbal::Utilities::GenerateIBLMaps(m_context.get(), m_environmentState.get(), maps.get(), kMapCount, 0, true,
                                            false, true, exposure, exposure, exposure))
        return nullptr;
    TextureInstance* radiance = maps->IBLFragment()->Parameters().Texture(Name(L"radiance_tex"));
    ARenderTexture* source = radiance ? radiance->TheTexture() : nullptr;
    if (!source)
        return nullptr;
    const unsigned width = source->Width(), height = source->Height();
    Nimbal::Devices::TextureAttributes staged;
    staged.width = width, staged.height = height, staged.format = source->Format(), staged.usage = 2;
    unsigned sourcePitch = 0;
    const void* texels = source->Lock(0, 0, sourcePitch);
    if (!texels)
        return nullptr;
    AutoPtr<ARenderTexture> staging;
    // Copies the texels into a second texture, which is then read on the CPU.
    const bool made = m_virtualDevice->TextureCache()->Acquire(staged, texels, 0, staging);
    // Unlocked before the result is looked at, so that the source does not stay locked when
    // staging failed.
    source->Unlock(0, 0);
    unsigned pitch = 0;
    const auto* rows = made && staging ? static_cast<const std::uint8_t*>(staging->Lock(0, 0, pitch)) : nullptr;
    // The copy below reads four bytes per pixel, so a 64-pixel row needs a pitch of at least 256.
    // Formats with smaller texels are turned away here.
    if (!rows || pitch < width * 4)
        return nullptr;
    // As the factory's new images: the caller owns it.
    auto image = std::make_unique<GRxDMImage>(m_factory);
    std::uint8_t* pixels = image->CreateBlank(width, height) ? image->GetPixels() : nullptr;
    if (pixels) {
        // In format 52 the first and third bytes change places: 10, 20, 30, 255 becomes 30, 20,
        // 10, 255. Other formats are copied in order.
        const bool bgra = staging->Format() == 52;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                // Source rows may be padded, while the image's rows are packed. With width 3 and
                // pitch 256, pixel x 2 of row 1 is read at byte 264 and written at byte 20.
                const std::uint8_t* in = rows + std::size_t{y} * pitch + std::size_t{x} * 4;
                std::uint8_t* out = pixels + (std::size_t{y} * width + x) * 4;
                out[0] = bgra ? in[2] : in[0], out[1] = in[1], out[2] = bgra ? in[0] : in[2], out[3] = in[3];
            }
    }
    // Comes before the test of pixels, so the staging texture is unlocked whether or not the image
    // could be created.
    staging->Unlock(0, 0);
    if (!pixels)
        return nullptr;
    return image.release();
}
