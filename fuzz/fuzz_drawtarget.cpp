// The host's values into the draw target's setters and conversions: viewports, cameras
// (with their viewing matrices), modelling matrices, depth settings, clip regions, the state stack
// and the conversions between model, world and device coordinates. The input is a list of
// operations, each a byte followed by the values it takes, on a draw target attached to the
// started display of 64 by 48 pixels; every input starts on a new draw target.
//
// Values are finite and moderate (floats 0 or within 1e-300 and 1e4, ints within 2^16) unless
// NIMBAL_FUZZ_EXTREME says otherwise: then they are the raw bytes (NaN, infinities, the
// whole int range), and the integer conversions get every point.
#include "FuzzInput.h"

#include "DrawTarget/DMdrawtarget.h"
#include "host/GRxGeometryTypes.h"
#include "Factory/DMdisplay.h"
#include "Factory/DMfactory.h"

#include "host/GRxCamera.h"
#include "trace/Trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// NIMBAL_FUZZ_EXTREME=floats, =ints, =cameras or =1 (all three) lets those values through raw.
enum Extremes : unsigned { kExtremeFloats = 1, kExtremeInts = 2, kExtremeCameras = 4 };
bool Extreme(unsigned kind)
{
    static const unsigned extremes = [] {
        const std::string value = std::getenv("NIMBAL_FUZZ_EXTREME") ? std::getenv("NIMBAL_FUZZ_EXTREME") : "";
        if (value == "1")
            return kExtremeFloats | kExtremeInts | kExtremeCameras;
        return (value.find("floats") != std::string::npos ? kExtremeFloats : 0u) |
               (value.find("ints") != std::string::npos ? kExtremeInts : 0u) |
               (value.find("cameras") != std::string::npos ? kExtremeCameras : 0u);
    }();
    return (extremes & kind) != 0;
}

class Values {
public:
    Values(const std::uint8_t* data, std::size_t size) : m_reader(data, size) {}
    bool Empty() const { return m_reader.Empty(); }
    std::uint8_t Byte() { return m_reader.Take<std::uint8_t>(); }
    double Double()
    {
        const double value = m_reader.Take<double>();
        if (Extreme(kExtremeFloats))
            return value;
        if (!std::isfinite(value) || std::fabs(value) < kTiny)
            return 0.0;
        return std::clamp(value, -kLimit, kLimit);
    }
    float Float() { return static_cast<float>(Double()); }
    int Int()
    {
        const int value = m_reader.Take<int>();
        return Extreme(kExtremeInts) ? value : value % kIntLimit;
    }
    ZqGePoint3d Point() { return {Double(), Double(), Double()}; }
    CRect Rect() { return CRect(Int(), Int(), Int(), Int()); }
    CPoint DevicePoint() { return CPoint(Int(), Int()); }
    ZqGeMatrix3d Matrix()
    {
        ZqGeMatrix3d m;
        for (auto& row : m.entry)
            for (double& value : row)
                value = Double();
        return m;
    }
    // A moderate perspective camera keeps its near and far values and its focal depth off
    // zero: its projection divides by them, and a far value of 0 puts a pole at depth 0.
    GRxDirectCamera Camera()
    {
        GRxDirectCamera camera;
        const bool perspective = Byte() & 1;
        const bool offZero = perspective && !Extreme(kExtremeCameras);
        const auto awayFromZero = [&](double v) { return offZero && std::fabs(v) < 1e-3 ? std::copysign(1e-3, v) : v; };
        camera.SetProjectionType(perspective ? 1 : 0);
        const double left = Double(), right = Double(), bottom = Double(), top = Double();
        camera.SetFieldOfView(left, right, bottom, top);
        const double nearValue = awayFromZero(Double()), farValue = awayFromZero(Double());
        camera.SetNearFar(nearValue, farValue);
        camera.SetFocalDepth(awayFromZero(Double()));
        camera.SetDepthValue(Double());
        camera.SetReferenceDepth(Double());
        if (Byte() & 1)
            camera.SetViewingMatrix(Matrix());
        return camera;
    }

private:
    static constexpr double kLimit = 1e4, kTiny = 1e-300;
    static constexpr int kIntLimit = 1 << 16;
    Fuzz::Reader m_reader;
};

// Device points that fit an int: the integer conversions cast unchecked, and a fix of its
// own will make them clamp. Until then the moderate run leaves the other points out.
bool FitsInt(const ZqGePoint3d& d)
{
    const auto fits = [](double v) { return v > static_cast<double>(INT_MIN) && v < static_cast<double>(INT_MAX); };
    return Extreme(kExtremeFloats) || (fits(d.x) && fits(d.y));
}

template <class T, class F>
std::vector<T> Some(Values& in, unsigned most, F&& make)
{
    std::vector<T> values(in.Byte() % (most + 1));
    for (T& v : values)
        v = make();
    return values;
}

void DrawMesh(GRxDMDrawTarget& target, Values& in)
{
    const auto f = [&] { return static_cast<float>(in.Double()); };
    const auto points = Some<GRxPoint3f>(in, 8, [&] { return GRxPoint3f{f(), f(), f()}; });
    const auto doubles = Some<ZqGePoint3d>(in, 8, [&] { return in.Point(); });
    const auto indices = Some<unsigned>(in, 12, [&] { return static_cast<unsigned>(in.Byte() % 10); });
    const auto other = Some<unsigned>(in, 12, [&] { return static_cast<unsigned>(in.Byte() % 10); });
    const auto normals = Some<GRxVector3f>(in, 4, [&] { return GRxVector3f{f(), f(), f()}; });
    const auto colours = Some<GRxColor>(in, 4, [&] { return GRxColor{f(), f(), f(), f()}; });
    const auto uvs = Some<GRxTexCoord2>(in, 8, [&] { return GRxTexCoord2{f(), f()}; });
    const auto lengths = Some<int>(in, 3, [&] { return static_cast<int>(in.Byte() % 8) - 1; });
    const int word = (in.Byte() % 8) | ((in.Byte() % 4) << 8);
    const int first = static_cast<int>(in.Byte() % 6) - 1, count = static_cast<int>(in.Byte() % 16) - 2;
    const auto normalBinding = static_cast<GRxDrawTarget::ENormalBinding>(in.Byte() % 5);
    const auto colourBinding = static_cast<GRxDrawTarget::EColorBinding>(in.Byte() % 5);
    const bool listed = in.Byte() & 1;
    const int list = listed ? target.BeginList() : 0;
    switch (in.Byte() % 6) {
    case 0: target.DrawIndexedMesh(word, points, indices, &normals, &colours, &uvs, first, count, nullptr); break;
    case 1:
        target.DrawIndexedMesh(word, points, &indices, &normals, &other, normalBinding, &colours, &other,
                               colourBinding, &uvs, &other, static_cast<int>(in.Byte() % 4), first, count, nullptr);
        break;
    case 2:
        target.DrawIndexedMesh(word, doubles, &indices, &normals, &other, normalBinding, &colours, nullptr,
                               colourBinding, &uvs, nullptr, 0, first, count, nullptr);
        break;
    case 3: target.DrawTriFan(points, &normals, &colours, &uvs, lengths.empty() ? nullptr : &lengths, nullptr); break;
    case 4: target.DrawTriStrip(doubles, &normals, &colours, &uvs, lengths.empty() ? nullptr : &lengths, nullptr); break;
    default: target.DrawLineMesh(doubles, indices, &normals, &colours, &uvs, first, count, nullptr); break;
    }
    if (listed) {
        target.EndList();
        target.DeleteList(list);
    }
}

void Run(GRxDMDrawTarget& target, Values& in)
{
    double z = 0.0;
    int pushed = 0;
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const int op = in.Byte() % 17;
        switch (op) {
        case 0:
            target.SetViewport(in.Rect());
            break;
        case 1:
            target.SetCamera(in.Camera());
            break;
        case 2:
            target.SetModelingMatrix(in.Matrix());
            break;
        case 3: // world (3) or model (4) points to device
        case 4: {
            const bool model = op == 4;
            const ZqGePoint3d p = in.Point();
            if (FitsInt(model ? target.ModelToDevice(p) : target.WorldToDevice(p)))
                model ? target.ModelToDevice(p, z) : target.WorldToDevice(p, z);
            model ? target.ModelToDevice(p.x, p.y) : target.WorldToDevice(p.x, p.y);
            break;
        }
        case 5: // device points to world (5) or model (6)
        case 6: {
            const bool model = op == 6;
            const CPoint p = in.DevicePoint();
            const double depth = in.Double();
            const ZqGePoint3d q{static_cast<double>(p.x), static_cast<double>(p.y), depth};
            model ? target.DeviceToModel(p, depth) : target.DeviceToWorld(p, depth);
            model ? target.DeviceToModel(q) : target.DeviceToWorld(q);
            model ? target.DeviceToModel(q.x, depth) : target.DeviceToWorld(q.x, depth);
            break;
        }
        case 7: {
            const CPoint p = in.DevicePoint();
            ZqGePlane plane;
            plane.origin = in.Point();
            plane.normal = {in.Double(), in.Double(), in.Double()};
            ZqGePoint3d result;
            target.DeviceToWorldPlane(p, plane, result);
            break;
        }
        case 8: {
            const double length = in.Double(), depth = in.Double();
            target.WorldToDevice(length, depth);
            target.ModelToDevice(length, depth);
            target.DeviceToWorld(length, depth);
            target.DeviceToModel(length, depth);
            break;
        }
        case 9: { // a projective modelling: only the bottom row differs from identity
            ZqGeMatrix3d m;
            for (double& value : m.entry[3])
                value = in.Double();
            target.SetModelingMatrix(m);
            break;
        }
        case 10:
            if (in.Byte() & 1) {
                target.SetDeviceCamera();
            } else {
                const double nearValue = in.Double();
                target.SetDeviceCamera(nearValue, in.Double());
            }
            break;
        case 11: {
            const float a = in.Float(), b = in.Float();
            target.SetDepthRange(a, b);
            target.SetDepthOffset(b, a);
            target.SetDepthPriority(in.Int());
            target.SetInitialDepthValue(in.Float());
            break;
        }
        case 12:
            target.SetClipRegion(in.Rect());
            target.EnableClipping(in.Byte() & 1);
            break;
        case 13:
            target.SetProjectionScale(in.Float());
            target.SetScreenDoorTransparency(in.Float());
            break;
        case 14:
            if (in.Byte() & 1) {
                target.Push(in.Int(), 0);
                ++pushed;
            } else if (pushed > 0) {
                int second = 0;
                target.Pop(&second);
                --pushed;
            }
            break;
        case 15: // meshes: type words, ranges, indices and attribute arrays as they come
            DrawMesh(target, in);
            break;
        default: {
            target.WorldToDeviceMatrix();
            target.GetViewport();
            const ZqGePoint3d from = in.Point();
            target.DrawLine(from, in.Point(), nullptr);
            break;
        }
        }
    }
    for (int second = 0; pushed > 0; --pushed)
        target.Pop(&second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GRxDMDisplay* display = Fuzz::StartedDisplay();
    if (!display)
        return 0;
    std::unique_ptr<GRxDMDrawTarget> target(static_cast<GRxDMDrawTarget*>(Fuzz::StartedFactory()->CreateDrawTarget()));
    if (!target || !target->Attach(display))
        return 0;
    Values in(data, size);
    target->BeginDraw();
    Run(*target, in);
    target->EndDraw();
    target.reset();
    Trace::Clear();
    return 0;
}
