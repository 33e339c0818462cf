#pragma once
// The host's typed context object, carried into a draw target by ApplyLogicalContext. Types 1
// to 20; what the data points to depends on the type (a wide string, an interned name, a
// 32-bit word, a float, a list of 32-bit values).
#include "host/ZqGe.h"

#include <string>
#include <vector>

class GRxLogicalContext {
public:
    GRxLogicalContext() = default;
    GRxLogicalContext(int type, void* data) : m_type(type), m_data(data) {}
    virtual ~GRxLogicalContext() = default;

    // Types; 3 and any type not listed mean nothing to a draw target.
    enum EType : int {
        kNameText = 1,                   // data: a wide string, interned into the context-name set
        kName = 2,                       // data: an interned name
        kMaterialAsset = 4,              // the record: asset name, appearance object, opacity override
        kImmediateCurves = 5,            // curve caches draw themselves, even while a list is recorded
        kRetainedFlags = 6,              // data: the 32-bit retained-context flags word
        kItemFlagsOrRetainedContext = 7, // item flags, or with retained flags a 2D retained context
        kMultiPassNumber = 8,            // data: the pass number itself
        kConstantAlpha = 9,              // data: a float
        kTransparencyOverride = 10,
        // Either one puts lines and curves into owned-geometry mode.
        kOwnedGeometry = 11,
        kOwnedGeometryAlternate = 12,
        kSilhouette = 13,
        kTextureMapData = 14,  // data: the texture-map data
        kItemIds = 15,         // data: a list of item ids
        kTexturesOn = 16,      // recorded faces keep texturing on
        kDeferRealized = 17,   // data: a list of 32-bit values, one deferred item each
        kFixedDepth = 18,      // immediate lines take the fixed-depth variant
        kCustomEffect = 19,    // the record's string: the custom effect name
        kResetEnvironment = 20,
    };
    // The 2D retained contexts, by m_kind.
    enum EKind : unsigned { kNonScalable = 0x400, kBillboard = 0x20000, kViewPlacement = 0x80000 };

    virtual int GetType() const { return m_type; }
    virtual void* GetData() const { return m_data; }

    // The record of kMaterialAsset and kCustomEffect.
    std::wstring m_string;
    void* m_hostObject = nullptr;
    float m_value = -1.0f;
    bool m_invert = false;

    // The 2D retained context of kItemFlagsOrRetainedContext: the kind (EKind) and its fields.
    unsigned m_kind = 0;
    double m_screenExtent = 0.0, m_modelSize = 0.0, m_initialScale = 0.0; // of a non-scalable context
    ZqGePoint3d m_point;
    ZqGePoint2d m_point2d;
    unsigned m_word = 0;
    bool m_flag = false;
    virtual ZqGePoint2d GetFirstPoint() const { return m_point2d; }
    virtual ZqGePoint3d GetSecondPoint() const { return m_point; }

private:
    int m_type = 0;
    void* m_data = nullptr;
};
