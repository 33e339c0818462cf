/*
 * Holds the blend, depth-stencil and rasterizer settings of a draw as plain value structs, each
 * wrapped in a reference-counted object. A shared template keeps the struct and the device
 * pointer, and the three state classes add accessors that write straight into the struct, checking
 * nothing but the render-target index. No code here hands a setting to a device. An edit takes no
 * lock and shows at once to whoever else holds the same object, so a variant of a shared state
 * starts from Clone, followed by the setters.
 */
#pragma once
// Stand-in for the device library's state objects: blend, depth-stencil and rasterizer
// states are reference-counted descriptions, edited field by field and compared by value.
#include "nimbal/Objects.h"

#include <array>
#include <cstdint>

namespace Nimbal::Devices {

class AVirtualDevice;

// Numbered on from 1, so kCompareAlways is 8. A new enumerator in the middle would shift the ones
// after it, and 0 has no name.
enum ECompare : std::uint32_t {
    kCompareNever = 1,
    kCompareLess,
    kCompareEqual,
    kCompareLessEqual,
    kCompareGreater,
    kCompareNotEqual,
    kCompareGreaterEqual,
    kCompareAlways,
};

// The count runs from 1 to 11 at kBlendSrcAlphaSat, then jumps: 12 and 13 have no name here, which
// is why the last two values are written out.
enum EBlend : std::uint32_t {
    kBlendZero = 1,
    kBlendOne,
    kBlendSrcColour,
    kBlendInvSrcColour,
    kBlendSrcAlpha,
    kBlendInvSrcAlpha,
    kBlendDestAlpha,
    kBlendInvDestAlpha,
    kBlendDestColour,
    kBlendInvDestColour,
    kBlendSrcAlphaSat,
    kBlendFactor = 14,
    kBlendInvFactor = 15,
};

enum EBlendOp : std::uint32_t { kBlendOpAdd = 1, kBlendOpSubtract, kBlendOpRevSubtract, kBlendOpMin, kBlendOpMax };

enum ECull : std::uint32_t { kCullNone = 1, kCullFront, kCullBack };

enum EFill : std::uint32_t { kFillWireframe = 2, kFillSolid = 3 };

enum EStencilOp : std::uint32_t {
    kStencilKeep = 1,
    kStencilZero,
    kStencilReplace,
    kStencilIncrSat,
    kStencilDecrSat,
    kStencilInvert,
    kStencilIncr,
    kStencilDecr,
};

// A state knows the device it was built on; equality looks only at the description.
template <class Description>
class AStateObject : public Objects::ARefCounted {
public:
    // The new state has a reference count of 0 and the description's default values; the first
    // AutoPtr or AddRef makes it owned.
    explicit AStateObject(AVirtualDevice* device) : m_device(device) {}
    AVirtualDevice* Device() const { return m_device; }
    // A reference into the live state, not a snapshot: later setter calls show through it, and it
    // dangles once the state is deleted. Copy the description to keep the old values.
    const Description& Desc() const { return m_desc; }
    bool Equals(const AStateObject& other) const { return m_desc == other.m_desc; }

protected:
    // A plain pointer: the state takes no reference, so it does not keep the device alive. It is
    // null when a state is built without a device.
    AVirtualDevice* m_device;
    Description m_desc;
};

// With these defaults, switching enable on changes nothing by itself: source times one plus
// destination times zero is the source, so 0.8 over 0.3 gives 0.8 * 1 + 0.3 * 0 = 0.8. The factors
// have to be set as well.
struct RenderTargetBlend {
    bool enable = false;
    EBlend src = kBlendOne, dest = kBlendZero;
    EBlendOp op = kBlendOpAdd;
    EBlend srcAlpha = kBlendOne, destAlpha = kBlendZero;
    EBlendOp opAlpha = kBlendOpAdd;
    std::uint8_t writeMask = 0xF;
    bool operator==(const RenderTargetBlend&) const = default;
};

// Equality is member by member over all eight targets, whatever independentBlend says: two
// descriptions that differ only in target 3 are unequal even with the flag off. A field added here
// joins the comparison by itself.
struct BlendDescription {
    static constexpr unsigned kTargets = 8;
    bool alphaToCoverage = false;
    bool independentBlend = false;
    std::array<RenderTargetBlend, kTargets> targets{};
    std::array<float, 4> factor{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t sampleMask = 0xFFFFFFFFu;
    bool operator==(const BlendDescription&) const = default;
};

// Target indices past the last are ignored by setters and answered with target 0's value.
class ABlendState : public AStateObject<BlendDescription> {
public:
    explicit ABlendState(AVirtualDevice* device = nullptr) : AStateObject(device) {}
    // The copy keeps the device pointer and the description but starts at count 0, because the
    // ARefCounted copy constructor does not carry the count over. The caller has to take a
    // reference, or the clone is never deleted.
    ABlendState* Clone() const { return new ABlendState(*this); }

    void SetBlendEnable(unsigned target, bool on) { Set(target, &RenderTargetBlend::enable, on); }
    bool BlendEnable(unsigned target) const { return Get(target, &RenderTargetBlend::enable); }
    void SrcBlend(unsigned target, EBlend blend) { Set(target, &RenderTargetBlend::src, blend); }
    EBlend SrcBlend(unsigned target) const { return Get(target, &RenderTargetBlend::src); }
    void DestBlend(unsigned target, EBlend blend) { Set(target, &RenderTargetBlend::dest, blend); }
    EBlend DestBlend(unsigned target) const { return Get(target, &RenderTargetBlend::dest); }
    void BlendOp(unsigned target, EBlendOp op) { Set(target, &RenderTargetBlend::op, op); }
    EBlendOp BlendOp(unsigned target) const { return Get(target, &RenderTargetBlend::op); }
    void SrcBlendAlpha(unsigned target, EBlend blend) { Set(target, &RenderTargetBlend::srcAlpha, blend); }
    EBlend SrcBlendAlpha(unsigned target) const { return Get(target, &RenderTargetBlend::srcAlpha); }
    void DestBlendAlpha(unsigned target, EBlend blend) { Set(target, &RenderTargetBlend::destAlpha, blend); }
    EBlend DestBlendAlpha(unsigned target) const { return Get(target, &RenderTargetBlend::destAlpha); }
    void BlendOpAlpha(unsigned target, EBlendOp op) { Set(target, &RenderTargetBlend::opAlpha, op); }
    EBlendOp BlendOpAlpha(unsigned target) const { return Get(target, &RenderTargetBlend::opAlpha); }
    void WriteMask(unsigned target, std::uint8_t mask) { Set(target, &RenderTargetBlend::writeMask, mask); }
    std::uint8_t WriteMask(unsigned target) const { return Get(target, &RenderTargetBlend::writeMask); }
    void BlendFactor(float r, float g, float b, float a) { m_desc.factor = {r, g, b, a}; }
    const std::array<float, 4>& BlendFactor() const { return m_desc.factor; }
    void AlphaToCoverage(bool on) { m_desc.alphaToCoverage = on; }
    bool AlphaToCoverage() const { return m_desc.alphaToCoverage; }
    // Only stores the flag. The per-target setters do not look at it, so writing target 3 changes
    // target 3's entry either way.
    void IndependentBlend(bool on) { m_desc.independentBlend = on; }
    bool IndependentBlend() const { return m_desc.independentBlend; }

private:
    // One body for the per-target setters, with the field chosen by member pointer. T is deduced
    // from both the field and the value, so the two types must match exactly or the call does not
    // compile.
    template <class T>
    void Set(unsigned target, T RenderTargetBlend::*field, T value)
    {
        if (target < BlendDescription::kTargets)
            m_desc.targets[target].*field = value;
    }
    template <class T>
    T Get(unsigned target, T RenderTargetBlend::*field) const
    {
        // The index is replaced before the array is read, so it stays in bounds: target 7 reads
        // its own entry, target 8 reads entry 0. After WriteMask(8, 0), WriteMask(8) therefore
        // still answers target 0's mask.
        return m_desc.targets[target < BlendDescription::kTargets ? target : 0].*field;
    }
};

// The defaults pass every pixel and keep the stored value, so enabling the stencil alone has no
// visible effect.
struct StencilFace {
    EStencilOp fail = kStencilKeep, depthFail = kStencilKeep, pass = kStencilKeep;
    ECompare compare = kCompareAlways;
    bool operator==(const StencilFace&) const = default;
};

struct DepthStencilDescription {
    bool depthEnable = true;
    bool depthWrite = true;
    // Strictly less: a second pass over the same geometry, at depth 0.5 against a stored 0.5,
    // fails. Such a pass needs kCompareLessEqual.
    ECompare depthFunction = kCompareLess;
    bool stencilEnable = false;
    std::uint8_t stencilReadMask = 0xFF, stencilWriteMask = 0xFF;
    std::uint32_t referenceStencil = 0;
    StencilFace front, back;
    bool operator==(const DepthStencilDescription&) const = default;
};

class ADepthStencilState : public AStateObject<DepthStencilDescription> {
public:
    explicit ADepthStencilState(AVirtualDevice* device = nullptr) : AStateObject(device) {}
    ADepthStencilState* Clone() const { return new ADepthStencilState(*this); }

    void DepthEnable(bool on) { m_desc.depthEnable = on; }
    bool DepthEnable() const { return m_desc.depthEnable; }
    void DepthWriteEnable(bool on) { m_desc.depthWrite = on; }
    bool DepthWriteEnable() const { return m_desc.depthWrite; }
    void DepthFunction(ECompare compare) { m_desc.depthFunction = compare; }
    ECompare DepthFunction() const { return m_desc.depthFunction; }
    void StencilEnable(bool on) { m_desc.stencilEnable = on; }
    bool StencilEnable() const { return m_desc.stencilEnable; }
    void StencilReadMask(std::uint8_t mask) { m_desc.stencilReadMask = mask; }
    std::uint8_t StencilReadMask() const { return m_desc.stencilReadMask; }
    void StencilWriteMask(std::uint8_t mask) { m_desc.stencilWriteMask = mask; }
    std::uint8_t StencilWriteMask() const { return m_desc.stencilWriteMask; }
    // Kept at its full 32 bits although the masks have 8, so references 0x100 and 0 make two
    // states unequal.
    void ReferenceStencil(std::uint32_t reference) { m_desc.referenceStencil = reference; }
    std::uint32_t ReferenceStencil() const { return m_desc.referenceStencil; }
    void StencilFrontFaceOp(EStencilOp fail, EStencilOp depthFail, EStencilOp pass, ECompare compare)
    {
        // The braces fill StencilFace in declaration order. The first three members share a type,
        // so reordering them there would still compile and silently swap the operations. The whole
        // face is replaced; to change one operation, pass the other values back in.
        m_desc.front = {fail, depthFail, pass, compare};
    }
    const StencilFace& StencilFrontFaceOp() const { return m_desc.front; }
    void StencilBackFaceOp(EStencilOp fail, EStencilOp depthFail, EStencilOp pass, ECompare compare)
    {
        m_desc.back = {fail, depthFail, pass, compare};
    }
    const StencilFace& StencilBackFaceOp() const { return m_desc.back; }
};

struct RasterizerDescription {
    EFill fillMode = kFillSolid;
    // Which triangles this drops depends on frontCounterClockwise: changing that flag swaps front
    // and back, so the same cull mode then removes the opposite set.
    ECull cullMode = kCullBack;
    bool frontCounterClockwise = false;
    std::int32_t depthBiasBits = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool depthClipEnable = true;
    bool scissorEnable = false;
    bool multisampleEnable = false;
    bool antialiasedLineEnable = false;
    bool operator==(const RasterizerDescription&) const = default;
};

class ARasterizerState : public AStateObject<RasterizerDescription> {
public:
    explicit ARasterizerState(AVirtualDevice* device = nullptr) : AStateObject(device) {}
    ARasterizerState* Clone() const { return new ARasterizerState(*this); }

    void FillMode(EFill fill) { m_desc.fillMode = fill; }
    EFill FillMode() const { return m_desc.fillMode; }
    void CullMode(ECull cull) { m_desc.cullMode = cull; }
    ECull CullMode() const { return m_desc.cullMode; }
    void FrontCounterClockwise(bool on) { m_desc.frontCounterClockwise = on; }
    bool FrontCounterClockwise() const { return m_desc.frontCounterClockwise; }
    void DepthBiasBits(std::int32_t bits) { m_desc.depthBiasBits = bits; }
    std::int32_t DepthBiasBits() const { return m_desc.depthBiasBits; }
    void DepthBiasClamp(float clamp) { m_desc.depthBiasClamp = clamp; }
    float DepthBiasClamp() const { return m_desc.depthBiasClamp; }
    void SlopeScaledDepthBias(float slope) { m_desc.slopeScaledDepthBias = slope; }
    float SlopeScaledDepthBias() const { return m_desc.slopeScaledDepthBias; }
    void DepthClipEnable(bool on) { m_desc.depthClipEnable = on; }
    bool DepthClipEnable() const { return m_desc.depthClipEnable; }
    void ScissorEnable(bool on) { m_desc.scissorEnable = on; }
    bool ScissorEnable() const { return m_desc.scissorEnable; }
    void MultisampleEnable(bool on) { m_desc.multisampleEnable = on; }
    bool MultisampleEnable() const { return m_desc.multisampleEnable; }
    void AntialiasedLineEnable(bool on) { m_desc.antialiasedLineEnable = on; }
    bool AntialiasedLineEnable() const { return m_desc.antialiasedLineEnable; }
};

} // namespace Nimbal::Devices
