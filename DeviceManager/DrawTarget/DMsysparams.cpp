// The values shaders ask for while the graphics system draws: fog, background, environment,
// image-based lighting, exposure and tone mapping of the draw target that owns the context.
#include "DrawTarget/DMsysparams.h"

#include "DrawTarget/DMdrawtarget.h"
#include "Factory/DMfactory.h"
#include "ImagesAndText/DMImage.h"

#include "nimbal/SystemParameters.h"

namespace {
using Nimbal::Devices::ADrawContext;
using Nimbal::Devices::SystemParameterValue;
using Nimbal::Devices::TextureInstance;
using Nimbal::Objects::UString;

// Null when the context has no draw target. The callbacks below handle that case, either with a
// default value or by leaving the value untouched.
GRxDMDrawTarget* Target(ADrawContext* context) { return GRxDMDrawTarget::GetTargetFromDrawContext(context); }

// The number of arguments picks the overload and with it the component count given to SetFloats:
// three here, four in the next one.
void Floats(SystemParameterValue& value, float a, float b, float c)
{
    const float v[3] = {a, b, c};
    value.SetFloats(v, 3);
}

void Floats(SystemParameterValue& value, float a, float b, float c, float d)
{
    const float v[4] = {a, b, c, d};
    value.SetFloats(v, 4);
}

// The table passes channel 0 for envgain, 1 for glossgain and 2 for ambgain. The index is not
// checked here, so a new caller has to stay within the gains the target keeps. Without a target
// the gain is 1 in each component, which scales nothing.
void Gain(SystemParameterValue& value, ADrawContext* context, int channel)
{
    const GRxDMDrawTarget* target = Target(context);
    const auto g = target ? target->IBLGains()[static_cast<std::size_t>(channel)] : Nimbal::Devices::vec3<float>{1, 1, 1};
    Floats(value, g.x, g.y, g.z);
}

// The environment texture state when the draw target has one and image-based lighting is off.
TextureInstance* PlainEnvironment(ADrawContext* context)
{
    const GRxDMDrawTarget* target = Target(context);
    return target && !target->IsIBLEnabled() ? target->EnvironmentTextureState() : nullptr;
}

// Unlike PlainEnvironment, this keeps answering while image-based lighting is on.
TextureInstance* Environment(ADrawContext* context)
{
    const GRxDMDrawTarget* target = Target(context);
    return target ? target->EnvironmentTextureState() : nullptr;
}

// False also when there is no target, so a false result alone does not prove a cube map; the
// callers that pick a texture or sampler test the texture state as well.
bool Is2D(ADrawContext* context)
{
    const GRxDMDrawTarget* target = Target(context);
    return target && target->IsEnvironmentMap2D();
}

// Channels are numbered as for the gains: 0 radiance, 1 glossy, 2 irradiance. A missing target or
// a channel without an instance gives a null texture.
Nimbal::Devices::ARenderTexture* ChannelTexture(ADrawContext* context, int channel)
{
    const GRxDMDrawTarget* target = Target(context);
    const TextureInstance* instance = target ? target->IBLChannel(channel) : nullptr;
    return instance ? instance->TheTexture() : nullptr;
}

Nimbal::Devices::ASamplerState* ChannelSampler(ADrawContext* context, int channel)
{
    const GRxDMDrawTarget* target = Target(context);
    const TextureInstance* instance = target ? target->IBLChannel(channel) : nullptr;
    return instance ? instance->SamplerState() : nullptr;
}

// The target must not be null; the table entry tests it before calling. The factory is tested
// ahead of its feature level, and a level of 30 answers false even with tone mapping switched on.
bool ToneMapped(const GRxDMDrawTarget* target)
{
    GRxDMFactory* factory = target->GetDMFactory();
    return target->IsImageBasedLightingActive() && factory && factory->SupportsFeatureLevel() >= 31 &&
           target->IsToneMapping();
}

// One row of the table: the name a shader asks for and the function that answers. The functions
// capture nothing and find the target through the context on each call, so a single registration
// serves any number of draw targets.
struct Entry {
    const wchar_t* name;
    Nimbal::Devices::SystemParameterCallback callback;
};

// The background object and its texture are never set by the library: the background
// parameters answer as for a draw target without a background.
const Entry kEntries[] = {
    {L"fogmode", [](ADrawContext* c, SystemParameterValue& v) { v.SetInt(Target(c) ? Target(c)->FogMode() : 0); }},
    {L"fogrange",
     [](ADrawContext* c, SystemParameterValue& v) {
         const GRxDMDrawTarget* t = Target(c);
         if (!t)
             return Floats(v, 0, 0, 1, 1);
         // The first two values change sign and the third passes as it is: fog values 10, 100 and
         // 0.5 arrive as -10, -100, 0.5, 1.
         const auto& f = t->FogValues();
         Floats(v, -f[0], -f[1], f[2], 1);
     }},
    {L"fogcolor",
     [](ADrawContext* c, SystemParameterValue& v) {
         // The fourth component tells the cases apart: 0 without a target, 1 with one, whatever
         // the fog colour is.
         const GRxDMDrawTarget* t = Target(c);
         if (!t)
             return Floats(v, 0, 0, 0, 0);
         Floats(v, t->FogColour().r, t->FogColour().g, t->FogColour().b, 1);
     }},
    {L"fogenabled", [](ADrawContext* c, SystemParameterValue& v) { v.SetBool(Target(c) && Target(c)->FogSwitch()); }},
    {L"BackgroundBlendEnabled", [](ADrawContext*, SystemParameterValue& v) { v.SetBool(false); }},
    {L"BackgroundTexture2D", [](ADrawContext*, SystemParameterValue&) {}},
    {L"Background2DSampler", [](ADrawContext*, SystemParameterValue& v) { v.SetSampler(nullptr); }},
    {L"environmenttexcoordtransmatrix",
     [](ADrawContext* c, SystemParameterValue& v) {
         // Identity while image-based lighting is on, since PlainEnvironment then gives null; the
         // transform for that case is served by ibltransform.
         const TextureInstance* e = PlainEnvironment(c);
         v.SetMatrix(e ? e->Transform() : Nimbal::Devices::mat4<float>::Identity());
     }},
    {L"environmentmap2d",
     [](ADrawContext* c, SystemParameterValue& v) {
         // Without a target the value is not written at all, unlike fogenabled, which writes
         // false.
         if (Target(c))
             v.SetBool(Is2D(c));
     }},
    {L"environmenttexture",
     [](ADrawContext* c, SystemParameterValue& v) {
         // This entry and environmenttexture2d split on Is2D, so one environment fills at most one
         // of them and the other gets null.
         const TextureInstance* e = Environment(c);
         v.SetTexture(e && !Is2D(c) ? e->TheTexture() : nullptr);
     }},
    {L"environmenttexture2d",
     [](ADrawContext* c, SystemParameterValue& v) {
         const TextureInstance* e = PlainEnvironment(c);
         v.SetTexture(e && Is2D(c) ? e->TheTexture() : nullptr);
     }},
    {L"envsampler",
     [](ADrawContext* c, SystemParameterValue& v) {
         // The samplers follow the same split as the textures: envsampler for the cube case,
         // envsampler2d for the flat one. glosampler and ambsampler give the same sampler state
         // without asking for the shape.
         const TextureInstance* e = PlainEnvironment(c);
         v.SetSampler(e && !Is2D(c) ? e->SamplerState() : nullptr);
     }},
    {L"envsampler2d",
     [](ADrawContext* c, SystemParameterValue& v) {
         const TextureInstance* e = PlainEnvironment(c);
         v.SetSampler(e && Is2D(c) ? e->SamplerState() : nullptr);
     }},
    {L"glosampler",
     [](ADrawContext* c, SystemParameterValue& v) {
         const TextureInstance* e = PlainEnvironment(c);
         v.SetSampler(e ? e->SamplerState() : nullptr);
     }},
    {L"ambsampler",
     [](ADrawContext* c, SystemParameterValue& v) {
         const TextureInstance* e = PlainEnvironment(c);
         v.SetSampler(e ? e->SamplerState() : nullptr);
     }},
    {L"envgain", [](ADrawContext* c, SystemParameterValue& v) { Gain(v, c, 0); }},
    {L"glossgain", [](ADrawContext* c, SystemParameterValue& v) { Gain(v, c, 1); }},
    {L"ambgain", [](ADrawContext* c, SystemParameterValue& v) { Gain(v, c, 2); }},
    {L"EnvRadianceTexture", [](ADrawContext* c, SystemParameterValue& v) { v.SetTexture(ChannelTexture(c, 0)); }},
    {L"EnvRadianceTextureCube", [](ADrawContext* c, SystemParameterValue& v) { v.SetTexture(ChannelTexture(c, 0)); }},
    {L"EnvRadianceSampler", [](ADrawContext* c, SystemParameterValue& v) { v.SetSampler(ChannelSampler(c, 0)); }},
    {L"EnvGlossyTexture", [](ADrawContext* c, SystemParameterValue& v) { v.SetTexture(ChannelTexture(c, 1)); }},
    {L"EnvGlossySampler", [](ADrawContext* c, SystemParameterValue& v) { v.SetSampler(ChannelSampler(c, 1)); }},
    {L"EnvIrradianceTexture", [](ADrawContext* c, SystemParameterValue& v) { v.SetTexture(ChannelTexture(c, 2)); }},
    {L"EnvIrradianceSampler", [](ADrawContext* c, SystemParameterValue& v) { v.SetSampler(ChannelSampler(c, 2)); }},
    {L"IsEnvLatLongMap",
     [](ADrawContext* c, SystemParameterValue& v) {
         // True only for map type 1; without a target the value stays as it was.
         if (const GRxDMDrawTarget* t = Target(c))
             v.SetBool(t->ImageBasedLighting().GetMapType() == 1);
     }},
    {L"ibltransform",
     [](ADrawContext* c, SystemParameterValue& v) {
         v.SetMatrix(Target(c) ? Target(c)->IBLTransform() : Nimbal::Devices::mat4<float>::Identity());
     }},
    {L"Exposure",
     [](ADrawContext* c, SystemParameterValue& v) {
         // There is no neutral exposure to fall back on here: without a target nothing is written.
         if (const GRxDMDrawTarget* t = Target(c)) {
             const float exposure = t->GetCurrentExposureBase();
             v.SetFloats(&exposure, 1);
         }
     }},
    {L"ToneMappingEnabled",
     [](ADrawContext* c, SystemParameterValue& v) { v.SetBool(Target(c) && ToneMapped(Target(c))); }},
    {L"shadow_density",
     [](ADrawContext* c, SystemParameterValue& v) {
         // Zero density stands in when no target owns the context.
         const float density = Target(c) ? Target(c)->ShadowDensity() : 0.0f;
         v.SetFloats(&density, 1);
     }},
};
} // namespace

void RegisterSystemShaderParameters()
{
    // Only stores the callbacks; none of them runs here, so no draw context is needed yet. A new
    // parameter needs just another row in the table.
    for (const Entry& entry : kEntries)
        Nimbal::Devices::SystemShaderParameters::Add(UString::Intern(entry.name), entry.callback);
}

bool GRxDMDrawTarget::IsEnvironmentMap2D() const
{
    // A texture state for which no image is found counts as not 2D, so environmenttexture still
    // offers its texture while environmenttexture2d gives null.
    const GRxDMImage* attached = GRxDMImage::OfTextureInstance(EnvironmentTextureState());
    return attached && !attached->IsCube();
}
