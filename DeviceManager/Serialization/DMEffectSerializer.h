#pragma once
// Serializers of the library's own effects and effect instances, and of the graphics system's
// material instances as the library uses them.
#include "Factory/NimbalExport.h"
#include "Serialization/DMSerializerFrame.h"

#include <map>
#include <utility>

class GRxDMFactory;
namespace Nimbal::Devices {
class EffectInstance;
}

// Effects keep no keys of their own: an instance's container holds its effect's part.
class NIMBAL_EXPORT CBXSpecializationEffectSerializer : public Nimbal::Serialization::Serializer {
public:
    GRX_DM_SERIALIZER_FRAME(CBXSpecializationEffectSerializer)
};

class NIMBAL_EXPORT CalbrixAdvancedEffectSerializer : public CBXSpecializationEffectSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(CalbrixAdvancedEffectSerializer)
};

class NIMBAL_EXPORT CalbrixAdvancedEffectInstanceSerializer : public Nimbal::Serialization::EffectInstanceSerializer {
public:
    GRX_DM_SERIALIZER_FRAME(CalbrixAdvancedEffectInstanceSerializer)
    // Null without a factory: the instance's effect comes from the factory's effect manager.
    GRX_DM_SERIALIZER_CREATES

    static void SetFactory(GRxDMFactory* factory);
    static GRxDMFactory* Factory();
};

class NIMBAL_EXPORT GRxNimbalEffectInstanceSerializer : public Nimbal::Serialization::EffectInstanceSerializer {
public:
    GRxNimbalEffectInstanceSerializer() = default;
    // A copy starts with no replacements of its own.
    GRxNimbalEffectInstanceSerializer(const GRxNimbalEffectInstanceSerializer&) : EffectInstanceSerializer() {}
    GRxNimbalEffectInstanceSerializer& operator=(const GRxNimbalEffectInstanceSerializer&) { return *this; }
    GRxNimbalEffectInstanceSerializer(GRxNimbalEffectInstanceSerializer&& other) noexcept
        : EffectInstanceSerializer(), m_replacements(std::move(other.m_replacements))
    {
    }
    GRxNimbalEffectInstanceSerializer& operator=(GRxNimbalEffectInstanceSerializer&& other) noexcept
    {
        m_replacements = std::move(other.m_replacements);
        return *this;
    }

    GRX_DM_SERIALIZER_FRAME(GRxNimbalEffectInstanceSerializer)
    // A new instance of the effect named in the container, from the device's effect cache.
    GRX_DM_SERIALIZER_CREATES

    static void SetFactory(GRxDMFactory* factory);
    static GRxDMFactory* Factory();

    // The instance that took the place of one read (itself when it was kept); null when that
    // instance was not read by this serializer.
    Nimbal::Devices::EffectInstance* ReplacementOf(const Nimbal::Devices::EffectInstance* read) const;
    std::size_t ReplacementCount() const { return m_replacements.size(); }

private:
    using InstancePtr = Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance>;
    // Both held: a key must not be reused by another instance while the map lives.
    std::map<const Nimbal::Devices::EffectInstance*, std::pair<InstancePtr, InstancePtr>> m_replacements;
};
