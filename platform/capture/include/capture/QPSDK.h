#pragma once
// Stand-in for the reality-capture SDK: scans of points kept in an octree of nodes, camera
// views with a level-of-detail reduction, and the visit of the points a view sees, node by
// node and block by block, within a point budget.
//
// Choices of this stand-in, which the host and the library see:
// - The point budget is counted in thousands of points.
// - Plain packed points (4 words): a 64-bit word of three 21-bit offsets from the node's
//   lower-left corner in units of the scan's root edge / 2^21 (x in bits 0-20, y 21-41,
//   z 42-62); the colour as 0xAARRGGBB; a word of the node depth (bits 0-4), the normal index
//   (5-18), the intensity (19-26) and the classification (27-31).
// - LiDAR packed points (5 words): three floats of offset from the node's lower-left corner,
//   the colour, and a word of the intensity (bits 0-15), classification (16-23) and depth (24-31).
// - Normal indices address the normal table of GetNormalBuffer: 16 rows of polar angle by
//   1014 columns of azimuth, three floats each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vorandel::Depthory::SDK::Interface {

// A 4 x 4 matrix for column vectors, element (row, column) at m[row * 4 + column].
template <class T>
struct QPMatrix4x4T {
    T m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // From 16 values stored column after column (translation in elements 12 to 14).
    template <class U>
    static QPMatrix4x4T fromColumnMajor(const U* values)
    {
        QPMatrix4x4T r;
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                r.m[row * 4 + column] = static_cast<T>(values[column * 4 + row]);
        return r;
    }
    void toColumnMajor(T* out) const
    {
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row)
                out[column * 4 + row] = m[row * 4 + column];
    }
    T operator()(int row, int column) const { return m[row * 4 + column]; }
    QPMatrix4x4T operator*(const QPMatrix4x4T& b) const
    {
        QPMatrix4x4T r;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) {
                T s = 0;
                for (int k = 0; k < 4; ++k)
                    s += m[row * 4 + k] * b.m[k * 4 + column];
                r.m[row * 4 + column] = s;
            }
        return r;
    }
};
using QPMatrix4x4d = QPMatrix4x4T<double>;

// A rigid or affine placement (scan to model, model to view).
struct QPTransform {
    QPMatrix4x4d matrix;
    static QPTransform fromColumnMajor(const QPMatrix4x4d& columnMajorValues);
    static QPTransform fromColumnMajor(const double* values) { return {QPMatrix4x4d::fromColumnMajor(values)}; }
    // The 16 values column after column.
    QPMatrix4x4d toColumnMajor() const;
};
struct QPProjection {
    QPMatrix4x4d matrix;
    static QPProjection fromColumnMajor(const QPMatrix4x4d& columnMajorValues);
    static QPProjection fromColumnMajor(const double* values) { return {QPMatrix4x4d::fromColumnMajor(values)}; }
};
// Every element within the tolerance.
bool equals(const QPTransform& a, const QPTransform& b, double tolerance);
bool equals(const QPProjection& a, const QPProjection& b, double tolerance);

// What a scan tells a visitor when its points begin. The offsets are the SDK's own.
struct QPScanRecord {
    float color[3] = {1, 1, 1};        // the scan's own colour
    std::uint32_t scanIndex = 0;
    float rootRadius = 0;              // half the edge of the root node
    std::uint32_t reserved0 = 0;
    QPTransform transform;             // scan to model
    char name[480] = {};
    std::uint32_t pointFormat = 1;     // 0 LiDAR packed points, 1 plain packed points
    std::uint32_t maxDepth = 0;        // deepest node level
    std::uint64_t pointCount = 0;
    std::uint32_t nodeCount = 0;
    std::uint8_t hasIntensity = 1;     // the points carry intensities
    std::uint8_t reserved1[3] = {};
};
static_assert(offsetof(QPScanRecord, rootRadius) == 16 && offsetof(QPScanRecord, transform) == 24);
static_assert(offsetof(QPScanRecord, pointFormat) == 632 && offsetof(QPScanRecord, maxDepth) == 636);
static_assert(offsetof(QPScanRecord, hasIntensity) == 652);

struct QPNodeRecord {
    double lowerLeft[3] = {0, 0, 0};   // in scan space
    double size = 0;                   // edge of the node
    std::uint32_t depth = 0;
    std::uint32_t pointCount = 0;      // points the visit delivers for the node
    std::uint64_t nodeIndex = 0;
    std::uint32_t childMask = 0;
    std::uint32_t regionIndex = 0;     // 0 to 63
    std::uint32_t scanIndex = 0;
    std::uint32_t reserved = 0;
};
static_assert(offsetof(QPNodeRecord, regionIndex) == 52);

// Callbacks of a visit, in the order the SDK declares them.
class IQPVisiblePointVisitor {
public:
    virtual ~IQPVisiblePointVisitor() = default;
    virtual void OnVisitBegin() = 0;
    virtual void OnVisitEnd() = 0;
    virtual void OnScanBegin(const QPScanRecord& scan) = 0;
    virtual void OnScanEnd(const QPScanRecord& scan) = 0;
    virtual void OnNodeBegin(const QPNodeRecord& node) = 0;
    virtual void OnNodeEnd(const QPNodeRecord& node) = 0;
    // A block of packed points in the scan's format; false ends the visit.
    virtual bool OnPoints(const void* points, std::uint32_t count) = 0;
};

class IQPView {
public:
    virtual ~IQPView() = default;
    // 0 (full detail) to 10; each step coarsens the points by a factor of the square root of 2.
    void SetLODReduction(int reduction) { m_reduction = reduction < 0 ? 0 : reduction > 10 ? 10 : reduction; }
    int GetLODReduction() const { return m_reduction; }

private:
    int m_reduction = 0;
};

class QPCameraView : public IQPView {
public:
    // pixelSpacing: the on-screen distance between points, in pixels, at full detail.
    QPCameraView(const QPTransform& modelView, const QPProjection& projection, int width, int height,
                 double pixelSpacing, int id, int lodReduction);
    // How much finer than wanted a node's points are on screen: above 1 the node is refined.
    virtual double CalcLOD(double screenSizePixels, std::uint64_t nodePoints) const;
    virtual int GetId() const { return m_id; }
    virtual bool HasCameraParameters() const { return true; }
    virtual bool GetCameraParameters(QPTransform& modelView, QPProjection& projection, int& width, int& height) const;
    const QPTransform& GetModelViewMatrix() const { return m_modelView; }
    const QPProjection& GetProjectionMatrix() const { return m_projection; }
    int GetViewportWidth() const { return m_width; }
    int GetViewportHeight() const { return m_height; }
    double GetPixelSpacing() const { return m_spacing; }

private:
    QPTransform m_modelView;
    QPProjection m_projection;
    int m_width, m_height;
    double m_spacing;
    int m_id;
};

struct QPPoint {
    double x = 0, y = 0, z = 0;
    std::uint32_t argb = 0xFFFFFFFF;
    float normal[3] = {0, 0, 1};
    std::uint16_t intensity = 0;
    std::uint8_t classification = 0;
};

class QPScan;

// The SDK engine: the scans of a project and the views drawn of them.
class QPEngine {
public:
    QPEngine();
    ~QPEngine();
    QPEngine(const QPEngine&) = delete;
    QPEngine& operator=(const QPEngine&) = delete;

    // A scan of the given points (points with a non-finite coordinate are left out); -1 when
    // none is left.
    int AddPointScan(std::vector<QPPoint> points, const QPTransform& scanToModel, bool lidarFormat = false);
    // A procedural terrain of pointCount points over a square of that edge, coloured by
    // height; -1 for no points or an edge that is not a finite number of at least 2^21 times
    // the smallest normal double.
    int AddTerrainScan(std::uint64_t pointCount, double edge, std::uint32_t seed, const QPTransform& scanToModel,
                       bool lidarFormat = false);
    int GetScanCount() const;
    const QPScanRecord* GetScanRecord(int scan) const;
    // Points left out of the last AddPointScan for a non-finite coordinate.
    std::uint64_t RejectedPoints() const { return m_rejected; }

    // Views are the caller's until they are added; the engine deletes those still added when it
    // is destroyed, and a view removed is the caller's again.
    bool AddView(QPCameraView* view);
    bool RemoveView(QPCameraView* view);
    // Switches a view's drawing on for a scan (-1: all), with a layer; the SDK keeps them.
    void ConfigureView(int enable, int scan, int reserved, int layer);
    int GetViewCount() const;
    QPCameraView* GetView(int index) const;
    // Visits the points a view sees, for one scan or all (-1); false for a view not added.
    bool VisitVisiblePoints(QPCameraView* view, IQPVisiblePointVisitor* visitor, int scan);
    // In thousands of points; a negative budget is refused (false) and the old one kept.
    bool SetPointBudget(int thousands);
    int GetPointBudget() const { return m_budget; }
    // Releases what the last visit kept.
    void EndVisit();
    // While navigating, the visit takes half the budget; the density scales it (0 < d <= 1).
    void SetNavigating(bool on) { m_navigating = on; }
    void SetDensity(float density) { m_density = density; }

    // The normal table: 16 rows of 12168 bytes.
    static const void* GetNormalBuffer();
    static constexpr int kNormalRows = 16, kNormalColumns = 1014;
    static std::uint32_t NormalIndex(const float normal[3]);

private:
    std::vector<std::unique_ptr<QPScan>> m_scans;
    std::vector<QPCameraView*> m_views;
    int m_budget = 1000;
    bool m_navigating = false;
    float m_density = 1.0f;
    std::uint64_t m_rejected = 0;
    std::vector<std::uint8_t> m_block;
    std::vector<QPPoint> m_points; // of the block being packed
};

} // namespace Vorandel::Depthory::SDK::Interface
