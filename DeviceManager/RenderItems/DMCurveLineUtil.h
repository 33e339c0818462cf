#pragma once
// Model-space polylines into graphics-system line meshes: solid line lists and strips, and
// dashed lines cut on the CPU from the line style's dash pattern.
#include "Factory/NimbalExport.h"
#include "RenderItems/DMCurveLineContext.h"

#include "host/GRxColor.h"
#include "host/ZqGe.h"
#include "nimbal/Buffers.h"
#include "nimbal/Devices.h"

#include <cstdint>
#include <vector>

class GRxDrawTarget;
class GRxEffectInstance;
class GRxRenderItem;

class NIMBAL_EXPORT DMCurveLineUtil {
public:
    DMCurveLineUtil() = delete;

    // Vertex formats: position, or position and (u, v) with u the running arc length.
    static constexpr unsigned kPositionFormat = 0x1;
    static constexpr unsigned kPositionArcLengthFormat = 0x10001;
    static constexpr int kLineList = 2;
    static constexpr int kLineStrip = 3;
    // The box every line mesh is made with: empty (minimum +2e30, maximum -2e30 per axis).
    static const Nimbal::Devices::MeshBox& EmptyMeshBox();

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
    // Lines drawn at once pass the view's world-to-clip matrix: then the pattern is measured
    // where the line is on the screen and drawn solid when its period shows under 2 pixels,
    // and whole periods outside the view (widened by half on every side) are passed over, so
    // that the dashes are bounded by what the view shows. Items, whose geometry outlives the
    // view, pass none.
    static bool GenerateDashLine(const DMCurveLineContext& context, const ZqGePoint3d& start, const ZqGePoint3d& end,
                                 std::vector<ZqGePoint3d>& lines, const ZqGeMatrix3d* worldToClip = nullptr);
    // Cuts one strip: dashes within a segment go to the line list, dashes that pass vertices
    // go to the strips with their counts. The view as for GenerateDashLine.
    static bool GenerateDashLineStrip(const DMCurveLineContext& context, const std::vector<ZqGePoint3d>& strip,
                                      std::vector<ZqGePoint3d>& lines, std::vector<ZqGePoint3d>& strips,
                                      std::vector<std::uint32_t>& counts, const ZqGeMatrix3d* worldToClip = nullptr);
    // The scaled pattern's period and number of entries.
    static void ComputeDashPatternLineAndSegs(const DMCurveLineContext& context, double& length, int& count);
    // A model- or world-unit style with a custom dash pattern, cut into dashes on the CPU.
    static bool IsCPUDashedStyle(const GRxLineStyle& style);
    // The pattern measures under 2 device pixels, so its dashes would merge.
    static bool GetDrawDashAsSolidLine(const DMCurveLineContext& context);
    static double WorldLengthToDevicePixels(const GRxDirectCamera& camera, const CRect& viewport,
                                            const ZqGeMatrix3d& device, const ZqGeMatrix3d& projection, double length,
                                            double depth);
    // A length in device pixels at a view-space depth, as a length in model units.
    static double DevicePixelsToModelLength(const DMCurveLineContext& context, double pixels, double depth);

    // Fat lines: per view, whether a line is outlined as triangles, and the outline itself.
    // Without driver settings the native limit is 4 pixels and the dash comparison 1e6.
    static bool GetDrawAsFatLine(const DMCurveLineContext& context, GRxDrawTarget* target, float& deviceWidth);
    // The item's integer device width: 1 when fat, rounded from 2 pixels up, truncated below.
    static int IntegerLineWidth(bool fat, float deviceWidth);
    // A device line width in whole pixels, rounded half up after it is clamped to 0..most; a
    // width that is not finite is 1 pixel.
    static int WholeLinePixels(float deviceWidth, int most);
    // The outline's width in model units and the normal it faces (towards the viewer).
    static void SetUpFatLineGeneration(const DMCurveLineContext& context, float& width, ZqGeVector3d& normal);
    // Three points per triangle are appended; pairs of a line list are outlined one by one.
    static void GenerateFatLine(const DMCurveLineContext& context, const std::vector<ZqGePoint3d>& points,
                                std::vector<ZqGePoint3d>& triangles, bool isStrip);
    static Nimbal::Devices::SimpleMesh* GenerateFatLineGeometry(const DMCurveLineContext& context,
                                                                const std::vector<ZqGePoint3d>& points, bool isStrip,
                                                                bool withU);
    static Nimbal::Devices::SimpleMesh*
    GenerateFatLineAndLineStripRenderGeometry(const DMCurveLineContext& context,
                                              const std::vector<ZqGePoint3d>& linePoints,
                                              const std::vector<ZqGePoint3d>& stripPoints,
                                              const std::vector<std::uint32_t>& counts, bool withU);
    // The item's native instance for the integer width; false leaves it as it was.
    static bool UpdateLineWidth(Nimbal::Devices::ADrawContext* context, GRxRenderItem* item, int width);
    // In the curve-line manager's hidden-line pass: the dimmed colour and its instance, when
    // the colour moved.
    static bool CheckLineColor(Nimbal::Devices::ADrawContext* context, GRxRenderItem* item, const GRxColor& current,
                               GRxColor& colour, Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance>& normal,
                               Nimbal::Objects::AutoPtr<Nimbal::Devices::EffectInstance>& hidden);
    static bool UpdateLineColor(GRxRenderItem* item, Nimbal::Devices::EffectInstance* normal,
                                Nimbal::Devices::EffectInstance* hidden);
    // The manager's background dimmed by its dim alpha, before the instance's colour is blended in.
    static GRxColor HiddenLineBaseColor();
    static GRxColor GetHiddenLineColor(Nimbal::Devices::ADrawContext* context, Nimbal::Devices::EffectInstance* instance);
    // A new instance (one reference for the caller), or null.
    static Nimbal::Devices::EffectInstance* GetHiddenLineEI(Nimbal::Devices::ADrawContext* context,
                                                            Nimbal::Devices::EffectInstance* instance,
                                                            const GRxColor& colour);
    // Makes a new solid-polyline instance of the colour and width the item's native one, its
    // own wrapper kept in `saved`; a transparent polyline blends over with the saved wrapper's
    // alpha and an opaque one drops the overrides. False when no polyline instance is made.
    static bool UseSolidPolyline(GRxRenderItem* item, const GRxColor& colour, int width, bool transparent,
                                 Nimbal::Objects::AutoPtr<GRxEffectInstance>& saved);
    static bool IsLineRenderItem(const GRxRenderItem* item);
    static bool IsTextRenderItem(const GRxRenderItem* item);

    static void SET_V(std::size_t index, float* values, std::size_t stride, const ZqGePoint3d& point);
    static ZqGePoint3d GET_V(std::size_t index, const float* values, std::size_t stride);

    // View geometry shared with the curve caches.
    static double ModelScale(const ZqGeMatrix3d& matrix);
    static double PixelsPerViewUnit(const GRxDirectCamera& camera, const CRect& viewport);
    // Homogeneous application (M p, divided by w when w is not 0).
    static ZqGePoint3d Apply(const ZqGeMatrix3d& matrix, const ZqGePoint3d& point);
    // False for a singular matrix, which leaves the result as identity.
    static bool Invert(const ZqGeMatrix3d& matrix, ZqGeMatrix3d& inverse);
    // The inverse, or identity for a singular matrix, so that conversions stay finite.
    static ZqGeMatrix3d Inverse(const ZqGeMatrix3d& matrix);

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
