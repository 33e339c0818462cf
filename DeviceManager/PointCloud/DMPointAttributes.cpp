/*
 * Turns the style, limit box and region colours of a host point cloud into parameters of the
 * point-cloud effect instances. AcquireEffectInstance picks an instance by the current style,
 * UpdateEffectParameters writes the values that hold for the whole cloud, and SetForceTrueColor
 * sets a flag that depends on the scan. The style is read anew from the source in each of these
 * calls; without a source or a style, no instance is acquired and no cloud values are written. The
 * point sizes and the region texture stay in the container between calls.
 */
#include "PointCloud/DMPointAttributes.h"

#include "Factory/DMUtil.h"
#include "PointCloud/DMPointCloudEffects.h"
#include "capture/QPSDK.h"
#include "host/GRxPointCloud.h"

#include <algorithm>
#include <cstring>

namespace Nimbal::Devices {

const UString* APointAttributeContainer::InterfaceID()
{
    static const UString* const id = UString::Intern(L"Nimbal.Devices.APointAttributeContainer");
    return id;
}

void* APointAttributeContainer::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : ARefCounted::GetInterface(id);
}

const UString* PointAttributes::InterfaceID()
{
    static const UString* const id = UString::Intern(L"Nimbal.Devices.PointAttributes");
    return id;
}

void* PointAttributes::GetInterface(const UString* id)
{
    return id == InterfaceID() ? this : APointAttributeContainer::GetInterface(id);
}

PointAttributes::PointAttributes()
{
    NetObjectCountImpl<PointAttributes>::IncreaseNetObjectCount();
    // The order is the bit order of the render flags: SetPointCloudMacroFlags sets macro i from
    // bit i, so inserting or moving a name shifts the meaning of the bits behind it. The last name
    // is the exception and receives the plane count as text.
    static const char* const names[kMacroCount] = {
        "LIMITBOX_ENABLE",         "LIGHTING_ENABLE",       "TWOSIDEDLIGHTING_ENABLE",   "HIGHLIGHT_SELECTED_ENABLE",
        "HIGHLIGHT_REGION_ENABLE", "HIGHLIGHT_EDGE_ENABLE", "HIGHLIGHT_LIMITBOX_ENABLE", "HIGHLIGHT_SCAN_ENABLE",
        "LIDAR_FORMAT_ENABLE",     "VOXEL_CONSOLIDATION",   "LIMITBOX_PLANES"};
    // The value is just a start; AcquirePointCloudEffectInstance has every entry rewritten before
    // it compiles.
    for (const char* name : names)
        m_macros.push_back({name, "(1)"});
}

// The setters skip a null instance but the assignment at the end does not, so the size would be
// recorded without reaching an effect. UpdateEffectParameters therefore tests the instance before
// calling.
void PointAttributes::SetPointSize(EffectInstance* instance, int size, int maxSize, int minSize)
{
    DMPointCloudEffects::SetInt(instance, L"gPointSize", size);
    DMPointCloudEffects::SetInt(instance, L"gMaxPointSize", maxSize);
    DMPointCloudEffects::SetInt(instance, L"gMinPointSize", minSize);
    m_effectPointSize = size;
}

} // namespace Nimbal::Devices

using namespace Nimbal::Devices;
using Nimbal::Objects::AutoPtr;

GRxDMPointCloudAttributesContainer::GRxDMPointCloudAttributesContainer(GRxPointCloud* source,
                                                                       const float worldMatrix[16],
                                                                       const float locale[3])
    : m_source(source)
{
    WorldMatrix(worldMatrix);
    for (int i = 0; i < 3; ++i)
        m_locale[i] = locale ? locale[i] : 0.0f;
    // The container counts as a user of the cloud for its whole life. The destructor repeats the
    // null test, so one AddUser is matched by one RemoveUser.
    if (m_source)
        m_source->AddUser();
    m_limitPlaneCount = 6;
}

GRxDMPointCloudAttributesContainer::~GRxDMPointCloudAttributesContainer()
{
    if (m_source)
        m_source->RemoveUser();
}

// A null matrix stands for the identity. The values are copied, so the caller's array need not
// outlive the call.
void GRxDMPointCloudAttributesContainer::WorldMatrix(const float matrix[16])
{
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m_world, matrix ? matrix : kIdentity, sizeof m_world);
}

AutoPtr<EffectInstance> GRxDMPointCloudAttributesContainer::AcquireEffectInstance(AVirtualDevice* device,
                                                                                  ADrawContext*,
                                                                                  std::uint32_t extraFlags,
                                                                                  const UString* effectName)
{
    const GRxPointCloudStyle* style = m_source ? m_source->GetStyle() : nullptr;
    if (!style)
        return {};
    // The extra flags are joined by OR, so a caller can switch a macro on but cannot clear one the
    // style has set: options 1 with extra flags 8 give 9.
    return DMPointCloudEffects::AcquirePointCloudEffectInstance(*this, device, style->getType(),
                                                                style->getRenderOption() | extraFlags,
                                                                style->getPointSize(), effectName);
}

bool GRxDMPointCloudAttributesContainer::GetScanHighlight(const ScanRecord*)
{
    // The answer comes from bit 0 of the cloud's flags and is the same for every scan.
    return m_source && (m_source->GetFlags() & 1u) != 0;
}

void GRxDMPointCloudAttributesContainer::SetForceTrueColor(const ScanRecord*, std::uint8_t flag, AVirtualDevice*,
                                                           EffectInstance* first, EffectInstance* second)
{
    const GRxPointCloudStyle* style = m_source ? m_source->GetStyle() : nullptr;
    // True colour is forced just for an intensity ramp on a scan whose flag is 0; the renderer
    // passes hasIntensity as that flag. False is written as well, otherwise the value of an
    // earlier scan would stay in the instances.
    const bool force = style && style->getType() == GRxPointCloudStyle::kIntensityRamp && flag == 0;
    for (EffectInstance* instance : {first, second})
        DMPointCloudEffects::SetBool(instance, L"gForceTrueColor", force);
}

void GRxDMPointCloudAttributesContainer::UpdateEffectParameters(AVirtualDevice* device, EffectInstance* first,
                                                                EffectInstance* second)
{
    namespace E = DMPointCloudEffects;
    const GRxPointCloudStyle* style = m_source ? m_source->GetStyle() : nullptr;
    if (!style)
        return;
    const std::uint32_t options = style->getRenderOption();
    EffectInstance* const both[2] = {first, second};
    if (options & GRxPointCloudStyle::kLimitBox) {
        ZqGePoint3d corners[8];
        m_source->GetLimitBox(corners);
        double p[8][3];
        const float* m = m_world;
        for (int i = 0; i < 8; ++i) {
            const ZqGePoint3d& c = corners[i];
            // The corner is a row vector times the matrix, with the translation in elements 12 to
            // 14. An identity matrix with m[12] = 5 moves the corner (1, 2, 3) to (6, 2, 3).
            for (int k = 0; k < 3; ++k)
                p[i][k] = m[k] * c.x + m[4 + k] * c.y + m[8 + k] * c.z + m[12 + k];
        }
        const auto planes = E::LimitBoxPlanes(p);
        static constexpr float kBorders[6] = {0, 0, 0, 0, 0, 0};
        float colour[4];
        m_source->GetLimitBoxColor(colour);
        for (EffectInstance* instance : both) {
            // Six planes of four floats lie back to back in the nested arrays, so a pointer to the
            // first value reaches all 24.
            E::SetFloats(instance, L"gLimitBoxPlanes", planes[0].data(), 24);
            E::SetFloats(instance, L"gLimitBoxBorders", kBorders, 6);
            E::SetInt(instance, L"gLimitPlaneCount", 6);
            E::SetFloats(instance, L"gLimitBoxColor", colour, 4);
            E::SetBool(instance, L"gHighLightIntersect", m_source->HighlightIntersect());
            E::SetBool(instance, L"gLimitBoxShowOut", m_source->LimitBoxShowOut());
            E::SetBool(instance, L"gInvertLimitBox", m_source->InvertLimitBox());
            E::SetFloats(instance, L"gLocale", m_locale, 3);
        }
    }
    // Kept apart from the size sent to the effects: GetPointSize reports this one, EffectPointSize
    // the one last given to SetPointSize, which stays unchanged when both instances are null.
    m_stylePointSize = style->getPointSize();
    for (EffectInstance* instance : both)
        if (instance)
            SetPointSize(instance, style->getPointSize(), style->getMaxPointSize(), style->getMinPointSize());
    if (options & GRxPointCloudStyle::kLighting) {
        static constexpr float kGlossiness = 4.0f, kEdge[4] = {1.0f, 0.0f, 0.0f, 0.7f};
        for (EffectInstance* instance : both) {
            E::SetFloats(instance, L"gGlossiness", &kGlossiness, 1);
            E::SetBool(instance, L"gSpecularEnable", style->getShadingMode() == 1);
            E::SetFloats(instance, L"gEdgeColor", kEdge, 4);
        }
    }
    if (style->getType() == GRxPointCloudStyle::kSingleColor) {
        const GRxColor c = style->getPointColor();
        const float colour[4] = {c.r, c.g, c.b, c.a};
        for (EffectInstance* instance : both)
            E::SetFloats(instance, L"gPointColor", colour, 4);
    }
    if (options & GRxPointCloudStyle::kHighlightRegion) {
        // Refilled at each update while the option is on, so a changed region colour reaches the
        // effects without any change tracking.
        WriteRegionTexture(device);
        static constexpr float kScale = 1.0f, kFactor = 0.5f;
        for (EffectInstance* instance : both) {
            E::SetTexture(instance, L"gRegionTex", m_regionTexture.get());
            E::SetInt(instance, L"gRegionCount", 64);
            E::SetFloats(instance, L"gRegionScale", &kScale, 1);
            E::SetFloats(instance, L"gRegionFactor", &kFactor, 1);
        }
    }
}

// Uses m_source without a test; this holds because UpdateEffectParameters has already returned
// when there is no source or style. The texture is made on the first call and reused. If the cache
// cannot supply it, the instance stays without a texture and the next call tries again.
void GRxDMPointCloudAttributesContainer::WriteRegionTexture(AVirtualDevice* device)
{
    if (!device)
        return;
    if (!m_regionTexture)
        m_regionTexture = new TextureInstance();
    const bool dx10 = device->ClassName() && device->ClassName()->Text() == L"VirtualDeviceDx10";
    if (!m_regionTexture->TheTexture()) {
        TextureAttributes attributes;
        attributes.width = 64, attributes.height = 1, attributes.mipLevels = 1, attributes.usage = 2;
        attributes.kind = 1, attributes.format = dx10 ? 46 : 52;
        AutoPtr<ARenderTexture> texture;
        if (!device->TextureCache()->Acquire(attributes, nullptr, 0, texture) || !texture)
            return;
        m_regionTexture->TheTexture(texture.get());
        m_regionTexture->ArrayIndex(0);
        m_regionTexture->SamplerState(GRxDMUtil::AcquireSamplerState(device, 0, 3));
    }
    unsigned pitch = 0;
    auto* texels = static_cast<std::uint8_t*>(m_regionTexture->TheTexture()->Lock(0, 0, pitch));
    if (!texels)
        return;
    for (int i = 0; i < 64; ++i) {
        std::uint8_t c[4] = {0, 0, 0, 0};
        m_source->GetRegionColor(i, c);
        // The texture made for this device class has another format, and the first and third bytes
        // trade places for it: {10, 20, 30, 255} is stored as {30, 20, 10, 255}.
        if (dx10)
            std::swap(c[0], c[2]);
        // The texture is a single row of 64 texels of 4 bytes, so region 10 starts at byte 40 and
        // the pitch is not needed.
        std::memcpy(texels + i * 4, c, 4);
    }
    m_regionTexture->TheTexture()->Unlock(0, 0);
}
