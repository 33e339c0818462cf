#pragma once
// Model-space polylines into graphics-system line meshes: solid line lists and strips, and
// dashed lines cut on the CPU from the line style's dash pattern.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMCurveLineContext.h"

#include "host/ZqGe.h"
#include "nimbal/Buffers.h"

#include <cstdint>
#include <vector>

class NIMBAL_EXPORT DMCurveLineUtil {
public:
    DMCurveLineUtil() = delete;

    // Vertex formats: position, or position and (u, v) with u the running arc length.
    static constexpr unsigned kPositionFormat = 0x1;
    static constexpr unsigned kPositionArcLengthFormat = 0x10001;
    static constexpr int kLineList = 2;
    static constexpr int kLineStrip = 3;

    // New meshes the caller owns (one reference), or null.
    static Nimbal::Devices::SimpleMesh* GenerateSolidLineRenderGeometry(int primitiveType, const float* values,
                                                                        unsigned vertexCount, unsigned stride,
                                                                        bool withU);
    static Nimbal::Devices::SimpleMesh*
    GenerateSolidLineRenderGeometry(int primitiveType, const std::vector<ZqGePoint3d>& points, bool withU);
    static Nimbal::Devices::SimpleMesh* GenerateSolidLineStripRenderGeometry(const std::vector<ZqGePoint3d>& points,
                                                                             const std::vector<std::uint32_t>& counts,
                                                                             bool withU);
    static Nimbal::Devices::SimpleMesh*
    GenerateLineAndLineStripRenderGeometry(const std::vector<ZqGePoint3d>& linePoints,
                                           const std::vector<ZqGePoint3d>& stripPoints,
                                           const std::vector<std::uint32_t>& counts, bool withU);
    static Nimbal::Devices::SimpleMesh* GenerateDashLineRenderGeometry(const DMCurveLineContext& context,
                                                                       const std::vector<ZqGePoint3d>& points,
                                                                       const std::vector<std::uint32_t>& counts,
                                                                       bool isStrip, bool fat, bool withU);

    // Cuts one segment into dashes appended to the line list; false for a segment of no length.
    static bool GenerateDashLine(const DMCurveLineContext& context, const ZqGePoint3d& start, const ZqGePoint3d& end,
                                 std::vector<ZqGePoint3d>& lines);
    // Cuts one strip: dashes within a segment go to the line list, dashes that pass vertices
    // go to the strips with their counts.
    static bool GenerateDashLineStrip(const DMCurveLineContext& context, const std::vector<ZqGePoint3d>& strip,
                                      std::vector<ZqGePoint3d>& lines, std::vector<ZqGePoint3d>& strips,
                                      std::vector<std::uint32_t>& counts);
    // The scaled pattern's period and number of entries.
    static void ComputeDashPatternLineAndSegs(const DMCurveLineContext& context, double& length, int& count);
    // The pattern measures under 2 device pixels, so its dashes would merge.
    static bool GetDrawDashAsSolidLine(const DMCurveLineContext& context);
    static double WorldLengthToDevicePixels(const GRxDirectCamera& camera, const CRect& viewport,
                                            const ZqGeMatrix3d& device, const ZqGeMatrix3d& projection, double length,
                                            double depth);
    // A length in device pixels at a view-space depth, as a length in model units.
    static double DevicePixelsToModelLength(const DMCurveLineContext& context, double pixels, double depth);

    static void SET_V(std::size_t index, float* values, std::size_t stride, const ZqGePoint3d& point);
    static ZqGePoint3d GET_V(std::size_t index, const float* values, std::size_t stride);

    // View geometry shared with the curve caches.
    static double ModelScale(const ZqGeMatrix3d& matrix);
    static double PixelsPerViewUnit(const GRxDirectCamera& camera, const CRect& viewport);
    // Homogeneous application (M p, divided by w when w is not 0).
    static ZqGePoint3d Apply(const ZqGeMatrix3d& matrix, const ZqGePoint3d& point);
    // False for a singular matrix, which leaves the result as identity.
    static bool Invert(const ZqGeMatrix3d& matrix, ZqGeMatrix3d& inverse);

private:
    struct ScaledPattern {
        std::vector<double> entries;
        double offset = 0.0;
        double length = 0.0;
        int count = 0;
        int info = 0;
    };
    static ScaledPattern ScalePattern(const DMCurveLineContext& context);
    static bool PatternTooSmall(const DMCurveLineContext& context, double length);
};
