#pragma once
// The host's point clouds: the style a cloud is drawn with, the cloud object that hands the
// graphics back end its reality-capture engine and its drawing state, and the parameters of
// a point-cloud draw.
#include "host/GRxColor.h"
#include "host/ZqGe.h"

#include <array>
#include <cstdint>

class GRxGeometryResource;

namespace Vorandel::Depthory::SDK::Interface {
class QPEngine;
}

class GRxPointCloudStyle {
public:
    // Stylization types.
    enum EType : int {
        kSimpleColor = 0, kTrueColor, kSingleColor, kNormalRamp, kHeightRamp, kLODRamp, kIntensityRamp,
        kClassificationRamp
    };
    // Bits of the render option word: each switches one shader macro of the stylization effect.
    enum ERenderOption : std::uint32_t {
        kLimitBox = 0x1, kLighting = 0x2, kTwoSidedLighting = 0x4, kHighlightSelected = 0x8,
        kHighlightRegion = 0x10, kHighlightEdge = 0x20, kHighlightLimitBox = 0x40, kHighlightScan = 0x80,
        kLidarFormat = 0x100, kVoxelConsolidation = 0x200
    };

    int getType() const { return m_type; }
    std::uint8_t getPointSize() const { return m_pointSize; }
    std::uint8_t getMinPointSize() const { return m_minPointSize; }
    std::uint8_t getMaxPointSize() const { return m_maxPointSize; }
    std::uint32_t getRenderOption() const { return m_renderOption; }
    int getShadingMode() const { return m_shadingMode; }
    GRxColor getPointColor() const { return m_pointColor; }

    void setType(int type) { m_type = type; }
    void setPointSize(std::uint8_t size) { m_pointSize = size; }
    void setMinPointSize(std::uint8_t size) { m_minPointSize = size; }
    void setMaxPointSize(std::uint8_t size) { m_maxPointSize = size; }
    void setRenderOption(std::uint32_t option) { m_renderOption = option; }
    void setShadingMode(int mode) { m_shadingMode = mode; }
    void setPointColor(const GRxColor& colour) { m_pointColor = colour; }

private:
    int m_type = kTrueColor;
    std::uint8_t m_pointSize = 1, m_minPointSize = 1, m_maxPointSize = 8;
    std::uint32_t m_renderOption = 0;
    int m_shadingMode = 0;
    GRxColor m_pointColor{1.0f, 1.0f, 1.0f, 1.0f};
};

// A cloud of the host's model. The graphics back end borrows it between AddUser and RemoveUser.
class GRxPointCloud {
public:
    using Engine = Vorandel::Depthory::SDK::Interface::QPEngine;

    GRxPointCloud() = default;
    explicit GRxPointCloud(Engine* engine) : m_engine(engine) {}
    GRxPointCloud(const GRxPointCloud&) = delete;
    GRxPointCloud& operator=(const GRxPointCloud&) = delete;
    virtual ~GRxPointCloud() = default;

    virtual Engine* GetEngine() { return m_engine; }
    virtual const GRxPointCloudStyle* GetStyle() { return &m_style; }
    // Bit 0: the scan highlight.
    virtual std::uint32_t GetFlags() { return m_flags; }
    // Four bytes of region colour for an index 0 to 63; false for another index.
    virtual bool GetRegionColor(int index, std::uint8_t colour[4])
    {
        if (index < 0 || index >= 64)
            return false;
        for (int i = 0; i < 4; ++i)
            colour[i] = m_regionColours[static_cast<std::size_t>(index)][static_cast<std::size_t>(i)];
        return true;
    }
    // The eight corners of the limit box in model space.
    virtual void GetLimitBox(ZqGePoint3d corners[8])
    {
        for (int i = 0; i < 8; ++i)
            corners[i] = m_limitBox[static_cast<std::size_t>(i)];
    }
    virtual void AddUser() { ++m_users; }
    virtual void RemoveUser() { --m_users; }
    virtual bool HighlightIntersect() { return m_highlightIntersect; }
    virtual bool LimitBoxShowOut() { return m_limitBoxShowOut; }
    virtual bool InvertLimitBox() { return m_invertLimitBox; }
    virtual void GetLimitBoxColor(float colour[4])
    {
        for (int i = 0; i < 4; ++i)
            colour[i] = m_limitBoxColour[static_cast<std::size_t>(i)];
    }
    // What the engine hears before each visit: whether the view is being navigated, and the
    // share of the point budget to spend.
    virtual bool IsNavigating() { return m_navigating; }
    virtual float GetDensity() { return m_density; }
    // 0, 1 or 2: coarse, medium or fine.
    virtual int GetLevelOfDetail() { return m_levelOfDetail; }
    virtual void SetVisitedPointCount(std::uint32_t count) { m_visited = count; }

    // The host's side of the cloud.
    GRxPointCloudStyle& Style() { return m_style; }
    void SetEngine(Engine* engine) { m_engine = engine; }
    void SetFlags(std::uint32_t flags) { m_flags = flags; }
    void SetRegionColor(int index, std::array<std::uint8_t, 4> colour)
    {
        if (index >= 0 && index < 64)
            m_regionColours[static_cast<std::size_t>(index)] = colour;
    }
    void SetLimitBox(const std::array<ZqGePoint3d, 8>& corners) { m_limitBox = corners; }
    void SetLimitBoxFlags(bool intersect, bool showOut, bool invert)
    {
        m_highlightIntersect = intersect, m_limitBoxShowOut = showOut, m_invertLimitBox = invert;
    }
    void SetLimitBoxColor(std::array<float, 4> colour) { m_limitBoxColour = colour; }
    void SetNavigating(bool on) { m_navigating = on; }
    void SetDensity(float density) { m_density = density; }
    void SetLevelOfDetail(int level) { m_levelOfDetail = level; }
    std::uint32_t VisitedPointCount() const { return m_visited; }
    int Users() const { return m_users; }

private:
    Engine* m_engine = nullptr;
    GRxPointCloudStyle m_style;
    std::uint32_t m_flags = 0;
    std::array<std::array<std::uint8_t, 4>, 64> m_regionColours{};
    std::array<ZqGePoint3d, 8> m_limitBox{};
    bool m_highlightIntersect = false, m_limitBoxShowOut = false, m_invertLimitBox = false;
    std::array<float, 4> m_limitBoxColour{1.0f, 1.0f, 0.0f, 1.0f};
    bool m_navigating = false;
    float m_density = 1.0f;
    int m_levelOfDetail = 0;
    std::uint32_t m_visited = 0;
    int m_users = 0;
};

// What the host hands DrawPointCloudK2.
class GRxPointCloudDrawParameters {
public:
    GRxGeometryResource* resource = nullptr; // where the cloud's render geometry is kept
    GRxPointCloud* source = nullptr;
    int drawValue = 0; // the view the cloud is drawn in
};
