// The parameter values of an effect instance in a container. One key per parameter of the
// effect, in its order, named "Values/" and the parameter's name:
//
//   Float, Float2, Float3, Float4   "floats" of the kind's width
//   Matrix                          "matrix"
//   Int                             "int"
//   Bool                            "bool"
//   Texture                         "link" to the texture instance (0: none)
//   Sampler                         "floats": empty for none, else filter, address u, address v,
//                                   sRGB decoding (0 or 1) and the border colour's r, g, b, a
//
// A read sampler is the device's shared one of that description when the draw context has a
// device.
#include "nimbal/Devices.h"
#include "nimbal/Effects.h"
#include "nimbal/Serialization.h"

#include "SerializationSamplers.h"

#include "trace/Trace.h"
#include "win/Windows.h"

#include <algorithm>
#include <cmath>

namespace Nimbal::Serialization {

namespace {
// Write and Read both get their keys here, so the two always agree. A parameter named "Diffuse" is
// stored under "Values/Diffuse"; one without a name gets the bare "Values/".
std::wstring KeyOf(const Devices::ParameterDecl& decl)
{
    return L"Values/" + (decl.name ? decl.name->Text() : std::wstring());
}

// Traces the key with the reason and returns the failure code, so that a caller can return the
// call itself.
ESerializerState Fail(const std::wstring& key, const char* why)
{
    Trace::Append("nimbal.Serialization.ParameterValues " + Win::ToUtf8(key) + ": " + why);
    return kSerializerFailed;
}

// Runs the step on each parameter of the effect, which the instance must have with the same
// kinds; the first result that is not 0 ends the walk.
template <class Instance, class Step>
ESerializerState EachParameter(Instance& instance, const Devices::IRenderEffect& parameters, Step step)
{
    const auto& decls = parameters.Parameters();
    // The counts are compared first because the loop uses one index for both lists. The key is
    // empty here since the mismatch concerns no single parameter.
    if (static_cast<int>(decls.size()) != instance.ParameterCount())
        return Fail(L"", "the instance has not the effect's parameters");
    for (int i = 0; i < static_cast<int>(decls.size()); ++i) {
        const Devices::ParameterDecl& decl = decls[static_cast<std::size_t>(i)];
        const std::wstring key = KeyOf(decl);
        // The steps switch on decl.kind and then call the instance's accessor for that kind, so
        // the two kinds must agree before the step runs.
        if (instance.Kind(i) != decl.kind)
            return Fail(key, "of another kind in the instance");
        // The key lives only for this turn of the loop; a step may use the reference but must not
        // keep it.
        if (const ESerializerState state = step(i, decl, key); state != kSerializerDone)
            return state;
    }
    return kSerializerDone;
}
} // namespace

ESerializerState ParameterValuesSerializer::Write(const Devices::EffectInstance& instance,
                                                  const Devices::IRenderEffect& parameters, IContainer& c,
                                                  SerializationContext& context)
{
    // The lambda captures by reference, which holds because EachParameter runs it before
    // returning. A failed write ends the walk and leaves the keys written so far in the container.
    return EachParameter(instance, parameters, [&](int i, const Devices::ParameterDecl& decl, const std::wstring& key) {
        ESerializerState state = kSerializerDone;
        switch (decl.kind) {
        case Devices::ParamKind::Float:
        case Devices::ParamKind::Float2:
        case Devices::ParamKind::Float3:
        case Devices::ParamKind::Float4: {
            // The buffer has room for the widest kind, and only the first width values are stored:
            // a Float3 writes three floats, and the fourth stays out of the document.
            float values[4] = {};
            const int width = Devices::ParamWidth(decl.kind);
            instance.GetFloats(i, values, width);
            state = GeneralSerializer::SetProperty(c, key.c_str(), values, width);
            break;
        }
        case Devices::ParamKind::Matrix: {
            Devices::mat4<float> m;
            // The matrix is fetched through the float accessor as 16 values, straight into the
            // matrix's own storage; Read passes them back the same way.
            instance.GetFloats(i, m.m.data(), 16);
            state = GeneralSerializer::SetProperty(c, key.c_str(), m);
            break;
        }
        case Devices::ParamKind::Int: {
            std::int32_t value = 0;
            instance.GetInt(i, value);
            state = GeneralSerializer::SetProperty(c, key.c_str(), static_cast<int>(value));
            break;
        }
        case Devices::ParamKind::Bool: {
            bool value = false;
            instance.GetBool(i, value);
            state = GeneralSerializer::SetProperty(c, key.c_str(), value);
            break;
        }
        case Devices::ParamKind::Texture:
            // The texture instance is linked and not written in place, so the key holds a
            // reference to it.
            state = GeneralSerializer::SerializeLink(context, c, key.c_str(), instance.GetTexture(i));
            break;
        case Devices::ParamKind::Sampler: {
            const Devices::ASamplerState* sampler = instance.GetSampler(i);
            if (!sampler) {
                // The key is written even without a sampler, because Read fails on a missing one.
                // An empty list of floats is what says "none".
                state = GeneralSerializer::SetProperty(c, key.c_str(), nullptr, 0);
                break;
            }
            float values[kSamplerFloats];
            SamplerToFloats(*sampler, values);
            state = GeneralSerializer::SetProperty(c, key.c_str(), values, kSamplerFloats);
            break;
        }
        }
        return state;
    });
}

ESerializerState ParameterValuesSerializer::Read(Devices::EffectInstance& instance,
                                                 const Devices::IRenderEffect& parameters, IContainer& c,
                                                 SerializationContext& context)
{
    // Goes through the parameters in the same order as Write and sets each one once it has been
    // read. A failure partway leaves the earlier parameters changed and the later ones as they
    // were.
    return EachParameter(instance, parameters, [&](int i, const Devices::ParameterDecl& decl, const std::wstring& key) {
        switch (decl.kind) {
        case Devices::ParamKind::Float:
        case Devices::ParamKind::Float2:
        case Devices::ParamKind::Float3:
        case Devices::ParamKind::Float4: {
            float values[4] = {};
            // The width is taken from the effect's declaration and not from the document, so
            // stored data of another width is refused and cannot overrun the four floats.
            const int width = Devices::ParamWidth(decl.kind);
            if (GeneralSerializer::GetProperty(c, key.c_str(), values, width) != kSerializerDone)
                return Fail(key, "missing, or not floats of the parameter's width");
            instance.SetFloats(i, values, width);
            break;
        }
        case Devices::ParamKind::Matrix: {
            Devices::mat4<float> m;
            // The matrix is set only after a successful read, so a failure never passes an
            // unfilled one to the instance.
            if (GeneralSerializer::GetProperty(c, key.c_str(), m) != kSerializerDone)
                return Fail(key, "missing, or not a matrix");
            instance.SetFloats(i, m.m.data(), 16);
            break;
        }
        case Devices::ParamKind::Int: {
            int value = 0;
            if (GeneralSerializer::GetProperty(c, key.c_str(), value) != kSerializerDone)
                return Fail(key, "missing, or not an int");
            instance.SetInt(i, value);
            break;
        }
        case Devices::ParamKind::Bool: {
            bool value = false;
            if (GeneralSerializer::GetProperty(c, key.c_str(), value) != kSerializerDone)
                return Fail(key, "missing, or not a bool");
            instance.SetBool(i, value);
            break;
        }
        case Devices::ParamKind::Texture: {
            // Stays null when the link says "none"; that is a valid value and clears the parameter
            // below.
            ARefCounted* object = nullptr;
            if (GeneralSerializer::DeserializeLinkContainer(context, c, key.c_str(), object) != kSerializerDone)
                return Fail(key, "missing, or a link to nothing");
            // GetInterface is asked for the TextureInstance interface, and the static_cast relies
            // on that identifier matching the type. The null test comes first because there may be
            // no object to ask.
            auto* texture = object ? static_cast<Devices::TextureInstance*>(
                                         object->GetInterface(Devices::TextureInstance::InterfaceID()))
                                   : nullptr;
            // Tells the two null cases apart: no object means no texture, while an object without
            // the interface is an error.
            if (object && !texture)
                return Fail(key, "a link to something else than a texture instance");
            instance.SetTexture(i, texture);
            break;
        }
        case Devices::ParamKind::Sampler: {
            // The value is taken directly because two lengths are valid, 0 and 8, whereas the
            // GetProperty calls in this function ask for one fixed width.
            const Value* v = c.Next(key);
            if (!v || v->kind != Value::Kind::Floats ||
                (!v->numbers.empty() && v->numbers.size() != static_cast<std::size_t>(kSamplerFloats)))
                return Fail(key, "missing, or not a sampler description");
            if (v->numbers.empty()) {
                // The empty list written for "no sampler" clears the parameter, and does not keep
                // whatever the instance had.
                instance.SetSampler(i, nullptr);
                break;
            }
            float values[kSamplerFloats];
            // Exactly eight numbers are left at this point, since the empty list has been handled
            // and other lengths refused, so the copy fills the array without overrunning it.
            std::copy(v->numbers.begin(), v->numbers.end(), values);
            const Objects::AutoPtr<Devices::ASamplerState> sampler = SamplerFromFloats(values, context);
            // Null here means a field out of range or not whole, never "no sampler", so it must
            // not reach SetSampler.
            if (!sampler)
                return Fail(key, "a sampler description out of range");
            instance.SetSampler(i, sampler.get());
            break;
        }
        }
        return kSerializerDone;
    });
}

} // namespace Nimbal::Serialization
