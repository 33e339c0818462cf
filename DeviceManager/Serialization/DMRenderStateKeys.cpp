/*
 * Turns blend, rasterizer and depth-stencil states into flat lists of floats and back.
 * WriteRenderStates calls Write for each state, where a Describe overload lists the fields;
 * ReadRenderStates calls Read, which hands the stored list to a builder through Fields. The lists
 * carry no field names, so each Describe and its builder must go through the same fields in the
 * same order. Fields remembers that a value was bad and lets the builder run on; Read asks at the
 * end and drops the whole state.
 */
#include "Serialization/DMRenderStateKeys.h"

#include "Materials/GRxEffectInstance.h"

#include "nimbal/RenderStates.h"

#include <cmath>
#include <vector>

using namespace GRxDMSerialization;
using Nimbal::Objects::AutoPtr;
using Nimbal::Serialization::GeneralSerializer;
using Nimbal::Serialization::kSerializerDone;
namespace ND = Nimbal::Devices;

namespace {

constexpr const wchar_t* kBlendKey = L"BlendState";
constexpr const wchar_t* kRasterizerKey = L"RasterizerState";
constexpr const wchar_t* kDepthStencilKey = L"DepthStencilState";

// The device's codes: blend factors 1 to 17, operations 1 to 5, comparisons 1 to 8, stencil
// operations 1 to 8, cull modes 1 to 3, fill modes 2 and 3.
constexpr std::uint32_t kLastBlend = 17, kLastBlendOp = 5, kLastCompare = 8, kLastStencilOp = 8;

float F(std::uint32_t value) { return static_cast<float>(value); }

// Takes a description's fields off its stored floats, in order; any field out of its range,
// or too few or too many floats, spoils the whole description.
class Fields {
public:
    explicit Fields(const std::vector<float>& values) : m_values(values) {}
    // Returns the next float as a whole number from first to last. A value out of range or with a
    // fraction spoils the description and yields first, so the caller's enum cast still gets a
    // code in range. For Code(1, 17), 17.0 gives 17, while 18.0 and 2.5 give 1 and spoil.
    std::uint32_t Code(std::uint32_t first, std::uint32_t last)
    {
        const float v = Take();
        // A negated range test, so that NaN, which fails both comparisons, is refused too; casting
        // it to an integer below would be undefined.
        if (!(v >= static_cast<float>(first) && v <= static_cast<float>(last)) || v != std::floor(v)) {
            m_spoilt = true;
            return first;
        }
        return static_cast<std::uint32_t>(v);
    }
    bool Flag() { return Code(0, 1) != 0; }
    // A 32-bit value stored as two 16-bit halves, low first.
    std::uint32_t Word()
    {
        // The low half is taken in a statement of its own, because the operands of | have no fixed
        // order of evaluation.
        const std::uint32_t low = Code(0, 0xFFFF);
        return low | Code(0, 0xFFFF) << 16;
    }
    float Number()
    {
        const float v = Take();
        if (!std::isfinite(v))
            m_spoilt = true;
        return std::isfinite(v) ? v : 0.0f;
    }
    // True only when no field was refused and the floats are used up exactly; ask after the last
    // field has been taken.
    bool Whole() const { return !m_spoilt && m_at == m_values.size(); }

private:
    float Take()
    {
        if (m_at < m_values.size())
            return m_values[m_at++];
        m_spoilt = true;
        return 0.0f;
    }
    // Held by reference: the vector must outlive this object, as it does in Read.
    const std::vector<float>& m_values;
    std::size_t m_at = 0;
    bool m_spoilt = false;
};

// A float holds every whole number exactly only up to 2^24, so a 32-bit word is split. 0x00012345
// becomes 9029 and 1, and Word gives back 9029 + 65536 = 74565, the same value.
void PutWord(std::vector<float>& out, std::uint32_t word)
{
    out.push_back(F(word & 0xFFFF));
    out.push_back(F(word >> 16));
}

// Six floats for the whole state, then eight for each render target; BlendOf takes them in this
// order.
std::vector<float> Describe(const ND::ABlendState& state)
{
    const ND::BlendDescription& d = state.Desc();
    std::vector<float> out{F(d.alphaToCoverage), F(d.independentBlend), d.factor[0], d.factor[1], d.factor[2],
                           d.factor[3]};
    for (const ND::RenderTargetBlend& t : d.targets)
        out.insert(out.end(), {F(t.enable), F(t.src), F(t.dest), F(t.op), F(t.srcAlpha), F(t.destAlpha), F(t.opAlpha),
                               F(t.writeMask)});
    return out;
}

AutoPtr<ND::ABlendState> BlendOf(Fields& f)
{
    AutoPtr<ND::ABlendState> state = new ND::ABlendState;
    state->AlphaToCoverage(f.Flag());
    state->IndependentBlend(f.Flag());
    // Separate declarators are evaluated left to right; the four reads written as arguments of
    // BlendFactor would have no fixed order.
    const float r = f.Number(), g = f.Number(), b = f.Number(), a = f.Number();
    state->BlendFactor(r, g, b, a);
    for (unsigned t = 0; t < ND::BlendDescription::kTargets; ++t) {
        state->SetBlendEnable(t, f.Flag());
        state->SrcBlend(t, static_cast<ND::EBlend>(f.Code(1, kLastBlend)));
        state->DestBlend(t, static_cast<ND::EBlend>(f.Code(1, kLastBlend)));
        state->BlendOp(t, static_cast<ND::EBlendOp>(f.Code(1, kLastBlendOp)));
        state->SrcBlendAlpha(t, static_cast<ND::EBlend>(f.Code(1, kLastBlend)));
        state->DestBlendAlpha(t, static_cast<ND::EBlend>(f.Code(1, kLastBlend)));
        state->BlendOpAlpha(t, static_cast<ND::EBlendOp>(f.Code(1, kLastBlendOp)));
        state->WriteMask(t, static_cast<std::uint8_t>(f.Code(0, 15)));
    }
    return state;
}

std::vector<float> Describe(const ND::ARasterizerState& state)
{
    const ND::RasterizerDescription& d = state.Desc();
    std::vector<float> out{F(d.fillMode), F(d.cullMode), F(d.frontCounterClockwise)};
    // The cast to unsigned keeps the bits of a negative value: -1 is stored as 65535 and 65535,
    // and RasterizerOf casts the joined word back to -1.
    PutWord(out, static_cast<std::uint32_t>(d.depthBiasBits));
    out.insert(out.end(), {d.depthBiasClamp, d.slopeScaledDepthBias, F(d.depthClipEnable), F(d.scissorEnable),
                           F(d.multisampleEnable), F(d.antialiasedLineEnable)});
    return out;
}

AutoPtr<ND::ARasterizerState> RasterizerOf(Fields& f)
{
    AutoPtr<ND::ARasterizerState> state = new ND::ARasterizerState;
    state->FillMode(static_cast<ND::EFill>(f.Code(2, 3)));
    state->CullMode(static_cast<ND::ECull>(f.Code(1, 3)));
    state->FrontCounterClockwise(f.Flag());
    state->DepthBiasBits(static_cast<std::int32_t>(f.Word()));
    state->DepthBiasClamp(f.Number());
    state->SlopeScaledDepthBias(f.Number());
    state->DepthClipEnable(f.Flag());
    state->ScissorEnable(f.Flag());
    state->MultisampleEnable(f.Flag());
    state->AntialiasedLineEnable(f.Flag());
    return state;
}

void PutFace(std::vector<float>& out, const ND::StencilFace& face)
{
    out.insert(out.end(), {F(face.fail), F(face.depthFail), F(face.pass), F(face.compare)});
}

// Sixteen floats: six single fields, the two halves of the reference value, then four for the
// front face and four for the back.
std::vector<float> Describe(const ND::ADepthStencilState& state)
{
    const ND::DepthStencilDescription& d = state.Desc();
    std::vector<float> out{F(d.depthEnable), F(d.depthWrite), F(d.depthFunction), F(d.stencilEnable),
                           F(d.stencilReadMask), F(d.stencilWriteMask)};
    PutWord(out, d.referenceStencil);
    PutFace(out, d.front);
    PutFace(out, d.back);
    return out;
}

AutoPtr<ND::ADepthStencilState> DepthStencilOf(Fields& f)
{
    AutoPtr<ND::ADepthStencilState> state = new ND::ADepthStencilState;
    state->DepthEnable(f.Flag());
    state->DepthWriteEnable(f.Flag());
    state->DepthFunction(static_cast<ND::ECompare>(f.Code(1, kLastCompare)));
    state->StencilEnable(f.Flag());
    state->StencilReadMask(static_cast<std::uint8_t>(f.Code(0, 255)));
    state->StencilWriteMask(static_cast<std::uint8_t>(f.Code(0, 255)));
    state->ReferenceStencil(f.Word());
    // Front comes first, as Describe puts it. The codes go into locals so that they are taken in
    // stored order, which function arguments would not ensure.
    for (bool front : {true, false}) {
        const auto fail = static_cast<ND::EStencilOp>(f.Code(1, kLastStencilOp));
        const auto depthFail = static_cast<ND::EStencilOp>(f.Code(1, kLastStencilOp));
        const auto pass = static_cast<ND::EStencilOp>(f.Code(1, kLastStencilOp));
        const auto compare = static_cast<ND::ECompare>(f.Code(1, kLastCompare));
        if (front)
            state->StencilFrontFaceOp(fail, depthFail, pass, compare);
        else
            state->StencilBackFaceOp(fail, depthFail, pass, compare);
    }
    return state;
}

template <class State>
ESerializerState Write(IContainer& c, const wchar_t* key, const State* state)
{
    // A missing state still writes its key, with no floats, and Read turns that back into null.
    const std::vector<float> values = state ? Describe(*state) : std::vector<float>{};
    return GeneralSerializer::SetProperty(c, key, values.data(), static_cast<int>(values.size()));
}

// The stored floats of the key; empty when it is absent or of another kind.
std::vector<float> Stored(IContainer& c, const wchar_t* key)
{
    const Nimbal::Serialization::Value* v = c.Next(key);
    return v && v->kind == Nimbal::Serialization::Value::Kind::Floats ? v->numbers : std::vector<float>{};
}

template <class State>
AutoPtr<State> Read(IContainer& c, const wchar_t* key, AutoPtr<State> (*make)(Fields&))
{
    const std::vector<float> values = Stored(c, key);
    if (values.empty())
        return nullptr;
    Fields fields(values);
    AutoPtr<State> state = make(fields);
    // Asked only after make has taken its fields, since a surplus float shows up just here. The
    // caller gets the same null for a refused description as for an absent one.
    return fields.Whole() ? state : nullptr;
}

} // namespace

namespace GRxDMSerialization {

ESerializerState WriteRenderStates(IContainer& c, const GRxEffectInstance* states)
{
    GRX_RETURN_IF(Write(c, kBlendKey, states ? states->GetBlendState() : nullptr));
    GRX_RETURN_IF(Write(c, kRasterizerKey, states ? states->GetRasterizerState() : nullptr));
    return Write(c, kDepthStencilKey, states ? states->GetDepthStencilState() : nullptr);
}

AutoPtr<GRxEffectInstance> ReadRenderStates(IContainer& c, GRxDMFactory* factory)
{
    const AutoPtr<ND::ABlendState> blend = Read(c, kBlendKey, BlendOf);
    const AutoPtr<ND::ARasterizerState> rasterizer = Read(c, kRasterizerKey, RasterizerOf);
    const AutoPtr<ND::ADepthStencilState> depthStencil = Read(c, kDepthStencilKey, DepthStencilOf);
    if (!blend && !rasterizer && !depthStencil)
        return nullptr;
    AutoPtr<GRxEffectInstance> states = new GRxEffectInstance;
    // A kind whose description is missing or refused passes null here, so one bad key does not
    // cost the other two states.
    states->SetBlendState(blend.get(), factory, false);
    states->SetRasterizerState(rasterizer.get(), factory, false);
    states->SetDepthStencilState(depthStencil.get(), factory, false);
    return states;
}

} // namespace GRxDMSerialization
