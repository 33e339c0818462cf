/*
 * Goes through the draw records of the factory's virtual device, reduces them to distinct effect
 * instances with a draw count each, and asks the effect family for each instance's material. Each
 * material found is updated before its shader handle is read. Value then looks up the printed
 * uniforms by name on that handle.
 */
#include "RayTracingMaterials.h"

#include "Factory/DMfactory.h"
#include "Materials/DMEffectFactory.h"
#include "RayTracing/DMSkeltaMaterial.h"

#include "nimbal/Devices.h"
#include "nimbal/Testing.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Answers "-" when the shader has no uniform of that name. Floats get three decimals, and more
// than one are bracketed: 1, 0.5 and 0 give "(1.000 0.500 0.000)", a lone 0.5 gives "0.500".
std::string Value(std::int32_t shader, const char* name)
{
    const Nimbal::Testing::SkeltaUniform* u = Nimbal::Testing::SkeltaUniformOf(shader, name);
    if (!u)
        return "-";
    using Type = Nimbal::Testing::SkeltaUniform::Type;
    if (u->type == Type::Bool)
        return u->boolean ? "true" : "false";
    if (u->type == Type::Int)
        return std::to_string(u->integer);
    std::string text;
    char number[32];
    for (float f : u->floats) {
        std::snprintf(number, sizeof number, "%.3f", static_cast<double>(f));
        text += (text.empty() ? "" : " ") + std::string(number);
    }
    return u->floats.size() > 1 ? "(" + text + ")" : text;
}

} // namespace

int PrintRayTracingMaterials(GRxDMFactory* factory)
{
    GRxDMEffectFactory* family = factory && factory->GetVirtualDevice() ? factory->GetEffectFactory() : nullptr;
    if (!family)
        return 0;
    // Parallel arrays in order of first use: draws of A, B, A leave A with 2 and B with 1. A null
    // instance also takes an entry, listed below as having no material.
    std::vector<Nimbal::Devices::EffectInstance*> instances;
    std::vector<int> draws;
    for (const Nimbal::Devices::DrawRecord& record : factory->GetVirtualDevice()->Draws()) {
        Nimbal::Devices::EffectInstance* instance = record.instance.get();
        std::size_t i = 0;
        while (i < instances.size() && instances[i] != instance)
            ++i;
        if (i == instances.size()) {
            instances.push_back(instance);
            draws.push_back(0);
        }
        ++draws[i];
    }
    std::printf("\nray-tracing materials of the scene's %zu effect instances:\n", instances.size());
    int printed = 0;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        GRxSkeltaMaterial* material =
            instances[i] ? family->GetSkeltaEffect(instances[i], static_cast<_DMSemantic>(0), nullptr) : nullptr;
        if (!material) {
            std::printf("  %2zu no ray-tracing material (%d draws)\n", i + 1, draws[i]);
            continue;
        }
        // A failed update is only marked in the line; the material is still printed and counted.
        const bool updated = material->update();
        const std::int32_t shader = material->getShaderHandle();
        std::printf("  %2zu %s%s (%d draw%s): emissive %s diffuse %s specular %s opacity %s roughness %s\n", i + 1,
                    Nimbal::Testing::SkeltaShaderName(shader).c_str(), updated ? "" : ", update failed", draws[i],
                    draws[i] == 1 ? "" : "s", Value(shader, "emissive").c_str(), Value(shader, "diffuse").c_str(),
                    Value(shader, "specular").c_str(), Value(shader, "opacity").c_str(),
                    Value(shader, "roughness").c_str());
        ++printed;
    }
    return printed;
}
