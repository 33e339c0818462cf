// The draw target's eight light slots: host lights turned into light instances of its own
// scheme, placed in world space from the viewing and modelling matrices.
#include "DrawTarget/DMdrawtarget.h"

#include "RenderItems/DMCurveLineUtil.h"

#include "host/Debug.h"

#include <algorithm>
#include <cmath>

using Nimbal::Devices::BasicLightValues;
using Nimbal::Devices::LightInstance;
using Nimbal::Objects::AutoPtr;
namespace ND = Nimbal::Devices;

namespace {
// Slots are also bit positions in m_allocatedLights and m_enabledLights, so slot 3 is bit 0x8 in
// both.
constexpr int kLightSlots = 8;
// Large enough for any scene, small enough that squaring it stays finite in a float shader.
const float kLightRange = std::sqrt(3.2326822e38f);
// In radians, a hair above a quarter turn. The cosine at this limit falls just below zero, which
// the clamp in ConvertLight takes back to 0.
constexpr float kMaxConeHalfAngle = 1.5707965f;

// Has to come before any shift by the slot number: shifting by a negative count is undefined.
bool ValidSlot(int slot) { return slot >= 0 && slot < kLightSlots; }

// Type 1 has a position only, type 2 a position, a direction and a cone. Any other host type
// becomes 3, which has a direction only.
int InstanceType(int hostType) { return hostType == 1 || hostType == 2 ? hostType : 3; }

bool Finite(const ZqGeVector3d& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const ZqGePoint3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A light that would be divided by (no direction, a point nowhere) is refused.
bool Usable(const GRxLight& light)
{
    if (!std::isfinite(light.intensity))
        return false;
    const ZqGeVector3d& d = light.direction;
    const bool needsDirection = light.type != 1;
    // The squared length catches a zero vector without a square root. Type 1 skips this test, and
    // type 3 skips the position test below, because neither uses the value in question.
    if (needsDirection && (!Finite(d) || d.x * d.x + d.y * d.y + d.z * d.z <= 0.0))
        return false;
    return light.type == 3 || Finite(light.position);
}

ND::vec3<float> Scaled(const GRxColor& c, double k)
{
    return {static_cast<float>(c.r * k), static_cast<float>(c.g * k), static_cast<float>(c.b * k)};
}

// Intensity is multiplied into the three colours. Callers pass the host light's own colours each
// time, so setting them again replaces the earlier scaling and does not add to it.
void SetColours(BasicLightValues& values, const GRxLight& light, double intensity)
{
    values.colours[BasicLightValues::kAmbient] = Scaled(light.GetAmbient(), intensity);
    values.colours[BasicLightValues::kSpecular] = Scaled(light.GetSpecular(), intensity);
    values.colours[BasicLightValues::kDiffuse] = Scaled(light.GetDiffuse(), intensity);
}

// Negative or undefined factors would brighten with distance or divide by zero: they count as 0.
double NonNegative(double v) { return std::isfinite(v) && v > 0.0 ? v : 0.0; }

// The fourth column is added as the translation. The bottom row is not read and nothing is divided
// by w, so this holds for affine matrices, not for projections.
ZqGePoint3d Apply(const ZqGeMatrix3d& m, const ZqGePoint3d& p)
{
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
            m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
            m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}

// Directions take no translation. The result is not normalised, so a scaling matrix changes its
// length.
ZqGeVector3d Apply(const ZqGeMatrix3d& m, const ZqGeVector3d& v)
{
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z, m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}
} // namespace

// Sets everything but position and direction, which are left to PlaceLight. A held instance of the
// same type is rewritten in place, so whoever refers to it sees the new values; otherwise a new
// instance is made.
AutoPtr<LightInstance> GRxDMDrawTarget::ConvertLight(const GRxLight& light, LightInstance* held, bool sameType)
{
    double intensity = light.GetIntensity();
    double constant = 1.0, linear = 0.0, quadratic = 0.0;
    if (light.GetType() != 3) {
        light.GetAttenuation(constant, linear, quadratic);
        constant = NonNegative(constant), linear = NonNegative(linear), quadratic = NonNegative(quadratic);
    }
    BasicLightValues values;
    values.type = InstanceType(light.GetType());
    SetColours(values, light, intensity);
    if (values.type == 2) {
        double inner = 0.0, spread = 1.0;
        light.GetSpotInner(inner, spread);
        const double cutoff = std::isfinite(light.GetSpotCutoff()) ? light.GetSpotCutoff() : 0.0;
        const double outer = std::clamp(cutoff, 0.0, static_cast<double>(kMaxConeHalfAngle));
        // The inner half angle is kept within the outer one, so the bright core cannot be wider
        // than the cone.
        inner = std::clamp(std::isfinite(inner) ? inner : 0.0, 0.0, outer);
        // The negated comparison also catches an undefined spread, which would pass a plain test
        // for zero or less. The spread is a divisor below.
        if (!(spread > 0.0) || !std::isfinite(spread))
            spread = 1.0;
        // The spread moves the inner edge between the cosines of the two half angles. With inner
        // 0, outer 60 degrees and spread 2, c is 0.5 + (1 - 0.5) / 2 = 0.75, a half angle of about
        // 41.4 degrees. A spread of 1 returns the inner angle itself. The cone fields take full
        // angles, hence the doubling.
        const double c = std::clamp(std::cos(outer) + (std::cos(inner) - std::cos(outer)) / spread, 0.0, 1.0);
        values.coneInner = static_cast<float>(2.0 * std::acos(c));
        values.coneOuter = static_cast<float>(2.0 * outer);
    }
    // -1 matches neither mode of ModifyPointSpotLight, so its next call works through the lights
    // again and does not return early.
    if (values.type != 3)
        m_attenuationMode = -1;
    values.range = kLightRange;
    // A factor above 1 is stored as its reciprocal: linear 4 becomes 0.25, while 0.5 stays 0.5.
    if (values.type == 3)
        values.attenuation = {1.0f, 0.0f, 0.0f};
    else
        values.attenuation = {static_cast<float>(constant), static_cast<float>(linear > 1.0 ? 1.0 / linear : linear),
                              static_cast<float>(quadratic > 1.0 ? 1.0 / quadratic : quadratic)};
    if (held && sameType) {
        BasicLightValues& properties = held->Properties();
        // The whole property block is overwritten next, so the placement is carried over first.
        values.position = properties.position;
        values.direction = properties.direction;
        properties = values;
        return AutoPtr<LightInstance>(held);
    }
    return AutoPtr<LightInstance>(new LightInstance(values));
}

// Takes the light from its own space to world space: space 1 goes through the inverse of the
// viewing matrix, space 2 is world space already, and any other value uses the modelling matrix. A
// viewing matrix that cannot be inverted is treated like space 2.
void GRxDMDrawTarget::PlaceLight(const GRxLight& light, LightInstance* instance, const ZqGeMatrix3d& viewing)
{
    if (!instance)
        return;
    const ZqGeMatrix3d toWorld = light.GetSpace() == 1   ? [&] {
        ZqGeMatrix3d inverse;
        return DMCurveLineUtil::Invert(viewing, inverse) ? inverse : ZqGeMatrix3d();
    }()
                                 : light.GetSpace() == 2 ? ZqGeMatrix3d()
                                                         : m_modelling;
    BasicLightValues& values = instance->Properties();
    if (light.GetType() == 1 || light.GetType() == 2) {
        const ZqGePoint3d p = Apply(toWorld, light.GetPosition());
        values.position = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    }
    if (light.GetType() != 1) {
        const ZqGeVector3d d = Apply(toWorld, light.GetDirection());
        values.direction = {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
    }
    // The properties were written directly, so the instance is stamped to show that it has
    // changed.
    if (m_virtualDevice)
        instance->Modified(m_virtualDevice->SceneStamp());
}

bool GRxDMDrawTarget::SetNestedViewLight(GRxLight& light, Nimbal::Devices::GraphicScheme* lighting,
                                         const Nimbal::Devices::mat4<float>& matrix)
{
    if (!lighting)
        return false;
    if (!Usable(light)) {
        DebugLog(__FILE__, __func__, __LINE__, "nested view light refused: no usable direction or position");
        return false;
    }
    AutoPtr<LightInstance> instance = ConvertLight(light, nullptr, false);
    if (!instance)
        return false;
    int position = 0;
    // Looks for the first position without a light, so the new one joins the end of the run and
    // replaces none.
    while (lighting->Light(position))
        ++position;
    lighting->AddLightInstance(instance.get(), position);
    PlaceLight(light, instance.get(), m_viewing);
    if (light.GetSpace() == 1)
        return true;
    // The graphics system multiplies row vectors: the host's matrix is its transpose.
    ZqGeMatrix3d viewing;
    // Row and column change places: element 12 of the array, row 3 and column 0, lands in
    // viewing(0, 3), the translation column that Apply reads.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            viewing(column, row) = static_cast<double>(matrix.m[static_cast<std::size_t>(row * 4 + column)]);
    const int space = light.GetSpace();
    // With the space set to 1 for a moment, PlaceLight uses the inverse of the matrix passed in,
    // and its result replaces the first placement. The light belongs to the caller, so its space
    // is put back afterwards.
    light.space = 1;
    PlaceLight(light, instance.get(), viewing);
    light.space = space;
    return true;
}

void GRxDMDrawTarget::EnableLighting(bool enable) { m_lightingOn = enable; }
bool GRxDMDrawTarget::IsLightingEnabled() { return m_lightingOn; }

// Takes the lowest slot that is not allocated, and returns -1 when all eight are.
int GRxDMDrawTarget::AddLight(const GRxLight& light)
{
    for (int slot = 0; slot < kLightSlots; ++slot)
        if (!(m_allocatedLights & (1u << slot)))
            return AddLight(slot, light);
    return -1;
}

int GRxDMDrawTarget::AddLight(int slot, const GRxLight& light)
{
    if (!ValidSlot(slot) || (m_allocatedLights & (1u << slot)) || m_lightMap.count(slot))
        return -1;
    // The bit is set first because SetLight refuses a slot that is not allocated. If the light is
    // refused, the bit is taken back and the slot is free again.
    m_allocatedLights |= 1u << slot;
    if (!SetLight(slot, light)) {
        m_allocatedLights &= ~(1u << slot);
        return -1;
    }
    EnableLight(slot, true);
    return slot;
}

bool GRxDMDrawTarget::SetLight(int slot, const GRxLight& light)
{
    if (!ValidSlot(slot) || !(m_allocatedLights & (1u << slot)))
        return false;
    // Checked before anything is changed, so a refused light leaves the slot with the light it
    // had.
    if (!Usable(light)) {
        DebugLog(__FILE__, __func__, __LINE__, "light %d refused: no usable direction or position", slot);
        return false;
    }
    auto& held = m_lights[static_cast<std::size_t>(slot)];
    const auto previous = m_lightMap.find(slot);
    // An instance can be edited in place only if the type stays the same; it then stays in the
    // scheme and keeps its enabled state.
    const bool sameType = held && previous != m_lightMap.end() && previous->second.GetType() == light.GetType();
    // A change of type needs a new instance. The old one leaves the scheme and the slot counts as
    // off until EnableLight puts the new one in.
    if (held && !sameType) {
        if (m_scheme)
            m_scheme->RemoveLightInstance(held.get());
        m_enabledLights &= ~(1u << slot);
        held.reset();
    }
    // The map entry and the instance both have to be in place before the last call, which reads
    // the one to position the other.
    m_lightMap[slot] = light;
    held = ConvertLight(light, held.get(), sameType);
    UpdateLightLocation(slot);
    return true;
}

void GRxDMDrawTarget::UpdateLightLocation(int slot)
{
    if (!m_device || !ValidSlot(slot))
        return;
    const auto it = m_lightMap.find(slot);
    if (it == m_lightMap.end())
        return;
    // Primitives still queued were issued under the old placement and are drawn before the light
    // moves.
    FlushPendingPrimitives();
    PlaceLight(it->second, m_lights[static_cast<std::size_t>(slot)].get(), m_viewing);
}

// Lights in space 2 are passed over, since neither the viewing nor the modelling matrix affects
// them. The count test also keeps the lookup from adding an empty entry to the map.
void GRxDMDrawTarget::PlaceViewDependentLights()
{
    for (int slot = 0; slot < kLightSlots; ++slot)
        if ((m_enabledLights & (1u << slot)) && m_lightMap.count(slot) && m_lightMap[slot].GetSpace() != 2)
            UpdateLightLocation(slot);
}

GRxLight GRxDMDrawTarget::GetLight(int slot)
{
    if (!ValidSlot(slot) || !(m_allocatedLights & (1u << slot)))
        return GRxLight::notALight;
    const auto it = m_lightMap.find(slot);
    return it == m_lightMap.end() ? GRxLight::notALight : it->second;
}

bool GRxDMDrawTarget::IsLightOn(int slot)
{
    return ValidSlot(slot) && (m_allocatedLights & m_enabledLights & (1u << slot));
}

// Returns true if the slot ends up in the state asked for, including when it was there already. An
// unallocated slot or a missing device gives false in both directions.
bool GRxDMDrawTarget::EnableLight(int slot, bool on)
{
    if (!ValidSlot(slot) || !(m_allocatedLights & (1u << slot)) || !m_device)
        return false;
    FlushPendingPrimitives();
    LightInstance* instance = m_lights[static_cast<std::size_t>(slot)].get();
    if (!on) {
        if (!IsLightOn(slot))
            return true;
        if (m_scheme && instance)
            m_scheme->RemoveLightInstance(instance);
        // Cleared before the loop, so the slot just switched off is not stamped along with the
        // lights that remain on.
        m_enabledLights &= ~(1u << slot);
        for (int other = 0; other < kLightSlots; ++other)
            if (IsLightOn(other) && m_lights[static_cast<std::size_t>(other)] && m_virtualDevice)
                m_lights[static_cast<std::size_t>(other)]->Modified(m_virtualDevice->SceneStamp());
        return true;
    }
    if (IsLightOn(slot))
        return true;
    // The enabled bit is set only once the scheme has the instance, so the mask does not claim a
    // light that was not added.
    if (!instance || !m_scheme)
        return false;
    // Positions are slots, so the scheme keeps its lights in slot order.
    m_scheme->AddLightInstance(instance, slot);
    m_enabledLights |= 1u << slot;
    return true;
}

void GRxDMDrawTarget::RemoveLight(int slot)
{
    if (!m_device || !m_scheme)
        return;
    FlushPendingPrimitives();
    // -1 is not a slot: it stands for the ambient light, which is set to black if the scheme has
    // that parameter.
    if (slot == -1) {
        m_scheme->CreateAmbientShader();
        if (const auto* ambient = Nimbal::Objects::UString::Intern(L"ambientIn"); m_scheme->HasAmbientParameter(ambient))
            m_scheme->AmbientParameter(ambient, {0.0f, 0.0f, 0.0f});
        return;
    }
    if (!ValidSlot(slot))
        return;
    // Has to come before the allocated bit is cleared, because EnableLight refuses an unallocated
    // slot and the instance would stay in the scheme.
    EnableLight(slot, false);
    m_allocatedLights &= ~(1u << slot);
    m_enabledLights &= ~(1u << slot);
    m_lightMap.erase(slot);
}

int GRxDMDrawTarget::GetActiveLights(std::vector<int>& slots)
{
    slots.clear();
    for (int slot = 0; slot < kLightSlots; ++slot)
        if (m_enabledLights & (1u << slot))
            slots.push_back(slot);
    return static_cast<int>(slots.size());
}

unsigned GRxDMDrawTarget::GetAllocatedLightMask() { return m_allocatedLights; }
unsigned GRxDMDrawTarget::GetEnabledLightMask() { return m_enabledLights; }

GRxLightingInfo GRxDMDrawTarget::GetLightingInfo()
{
    return {m_lightMap, m_allocatedLights, m_enabledLights, m_imageBasedLighting};
}

// Switches how factors above 1 are handled for lights that have a position. m_attenuationMode
// remembers the last mode applied, so asking for it again does no work.
bool GRxDMDrawTarget::ModifyPointSpotLight(bool reciprocal)
{
    const int wanted = reciprocal ? 0 : 1;
    if (m_attenuationMode == wanted)
        return true;
    for (int slot = 0; slot < kLightSlots; ++slot) {
        LightInstance* instance = m_lights[static_cast<std::size_t>(slot)].get();
        if (!instance || instance->LightType() == 3)
            continue;
        const auto it = m_lightMap.find(slot);
        // Leaves the mode unrecorded, so the next call starts over with all lights, including
        // those already changed.
        if (it == m_lightMap.end() || InstanceType(it->second.GetType()) != instance->LightType())
            return false;
        // Starts from the host's light, not from the instance's current values, so switching back
        // and forth does not pile up changes.
        const GRxLight& light = it->second;
        double intensity = light.GetIntensity();
        double constant = 1.0, linear = 0.0, quadratic = 0.0;
        light.GetAttenuation(constant, linear, quadratic);
        constant = NonNegative(constant), linear = NonNegative(linear), quadratic = NonNegative(quadratic);
        // Linear 4 with intensity 1.5 becomes linear 0.25 with intensity 1.5 in reciprocal mode,
        // and linear 1 with intensity 6 otherwise. The quadratic factor is looked at only when the
        // linear one is at most 1, so the intensity is scaled once at most.
        if (linear > 1.0) {
            if (reciprocal)
                linear = 1.0 / linear;
            else
                intensity *= linear, linear = 1.0;
        } else if (quadratic > 1.0) {
            if (reciprocal)
                quadratic = 1.0 / quadratic;
            else
                intensity *= quadratic, quadratic = 1.0;
        }
        BasicLightValues& values = instance->Properties();
        values.attenuation = {static_cast<float>(constant), static_cast<float>(linear), static_cast<float>(quadratic)};
        SetColours(values, light, intensity);
        if (m_virtualDevice)
            instance->Modified(m_virtualDevice->SceneStamp());
    }
    m_attenuationMode = wanted;
    return true;
}
