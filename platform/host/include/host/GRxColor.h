#pragma once
// The host's colour and material values.
#include "host/ZqGe.h"

#include <vector>

namespace Nimbal::Devices {
class EffectInstance;
}

struct GRxColor {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
    // The "no colour" value: every component -1.
    static const GRxColor notAColor;
    bool operator==(const GRxColor&) const = default;
};

// A host material: four colours and a shininess (68 bytes). Its transparency is an opacity
// (1.0 opaque) kept in the diffuse colour's alpha.
struct GRxMaterial {
    GRxColor ambient, diffuse, specular, emissive;
    float shininess = 0.0f;
    static const GRxMaterial notAMaterial;

    const GRxColor& Ambient() const { return ambient; }
    const GRxColor& Diffuse() const { return diffuse; }
    const GRxColor& Specular() const { return specular; }
    const GRxColor& Emissive() const { return emissive; }
    float Shininess() const { return shininess; }
    float Transparency() const { return diffuse.a; }
    bool operator==(const GRxMaterial&) const = default;
};
static_assert(sizeof(GRxMaterial) == 68);

// Where a line takes its colour: a colour kind (-1: the effect instance's colour), or an
// effect instance's values; the colour given with it and whether a related colour is asked.
struct GRxColorSource {
    int colorIndex = -1;
    Nimbal::Devices::EffectInstance* effectInstance = nullptr;
    GRxColor color;
    bool relatedColor = false;
};

// A recolouring request of the host (selection, highlighting, illustration).
struct GRxColorChangeData {
    GRxColor emissive, ambient, diffuse, specular;
    float shininess = 0.0f;
    float transparency = 1.0f; // an opacity: 1.0 is opaque
    GRxColor edgeColor;         // what edge colouring gives line items
    float Transparency() const { return transparency; }
    const GRxColor& EdgeColor() const { return edgeColor; }
};

// An opacity override of the host (ghosting, see-through views).
struct GRxOpacityChangeData {
    float opacity = 1.0f;
    float Opacity() const { return opacity; }
};

// A host change record: one operation per kind (0 none, 1 apply or push, 2 remove or pop,
// other values as the receiver defines them) and the records they carry.
struct GRxChangeData {
    int opacityOp = 0, colorOp = 0, slicingOp = 0;
    GRxOpacityChangeData opacityData;
    GRxColorChangeData colorData;
    int OpacityOverrideOp() const { return opacityOp; }
    int ColorOverrideOp() const { return colorOp; }
    int SlicingOverrideOp() const { return slicingOp; }
    const GRxOpacityChangeData& OpacityChangeData() const { return opacityData; }
    const GRxColorChangeData& ColorChangeData() const { return colorData; }
    void ColorChangeData(const GRxColorChangeData& data) { colorData = data; }

    // What a realization-list edit works on: the host's realization list and the compiled list
    // that phantoms and back faces go into; whether the list's instances cut holes.
    int modifyListHandle = 0, newListHandle = 0;
    bool hasPerforatedEI = false;
    int ModifyListHandle() const { return modifyListHandle; }
    int NewListHandle() const { return newListHandle; }
    bool HasPerforatedEI() const { return hasPerforatedEI; }
    void HasPerforatedEI(bool on) { hasPerforatedEI = on; }
};

// A host slicing (clip-plane) change: the planes an item is cut by, and whether the section
// it brings cuts with a set of clip planes.
struct GRxBridgeChangeData {
    int operation = 0;
    std::vector<ZqGePlane> planes;
    bool clipPlaneSet = false;
    bool HasClipPlaneSet() const { return clipPlaneSet; }
};

// What a selection clone is to look like.
struct GRxCloneState {
    bool overrideOpacity = false;
    float opacity = 1.0f;
    bool overrideColor = false;
    GRxColor color;
    bool OverrideOpacity() const { return overrideOpacity; }
    float Opacity() const { return opacity; }
    // True with the colour when a colour override is set.
    bool OverrideColor(GRxColor& out) const
    {
        if (overrideColor)
            out = color;
        return overrideColor;
    }
};

namespace Calbrix::Graphics::Utility {
// The five option bits of a material status: diffuse 1, environment 2, reflection 4,
// bump 8, fixed depth 16.
class BitStatus {
public:
    BitStatus() = default;
    explicit BitStatus(unsigned bits) : m_bits(bits) {}
    unsigned Bits() const { return m_bits; }
    bool IsSet(unsigned bit) const { return (m_bits & bit) == bit && bit != 0; }
    void Set(unsigned bit, bool on = true) { m_bits = on ? m_bits | bit : m_bits & ~bit; }
    bool operator==(const BitStatus&) const = default;

private:
    unsigned m_bits = 0;
};
} // namespace Calbrix::Graphics::Utility
