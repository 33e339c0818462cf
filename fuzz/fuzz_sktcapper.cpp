// The section capper on segment soups: whatever the slicer could hand it. The input is a list
// of records; each byte pair is a command and its value:
//   polygon: 3 to 18 corners on a 16 x 16 grid (so that corners, edges and loops coincide,
//   touch and cross), closed, in either direction;
//   stray segment between two points already made;
//   nudge: the last point moved by a few millionths (within the tolerance) or a little more;
//   a NaN or infinite coordinate on the last point; a copy of the last segment, reversed or not.
// The capper must end, and a cap it makes must have triangles that turn counter-clockwise and,
// unless its loops cross or touch along an edge, lie inside the outline it built.
#include "FuzzInput.h"

#include "RayTracing/SKTCapper.h"

#include "host/Testing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using CalbrixSkelta::SKTCapper;
using CalbrixSkelta::SKTSegment;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Reader in(data, size);
    CalbrixSkelta::SKTPointList points;
    CalbrixSkelta::SKTSegmentList segments;
    auto point = [&](float x, float y) {
        points.insert(points.end(), {x, y, 0.0f});
        return static_cast<std::uint32_t>(points.size() / 3 - 1);
    };
    while (!in.Empty() && segments.size() < 4096) {
        const std::uint8_t command = in.Take<std::uint8_t>();
        const std::uint8_t value = in.Take<std::uint8_t>();
        const std::size_t count = points.size() / 3;
        switch (command % 6) {
        case 0:
        case 1: {
            const int corners = 3 + value % 16;
            const bool reversed = value & 0x80;
            const std::uint32_t first = static_cast<std::uint32_t>(count);
            for (int k = 0; k < corners; ++k) {
                const std::uint8_t at = in.Take<std::uint8_t>();
                point(static_cast<float>(at & 15), static_cast<float>(at >> 4));
            }
            for (int k = 0; k < corners; ++k) {
                SKTSegment s;
                s.from = first + (reversed ? (k + 1) % corners : k);
                s.to = first + (reversed ? k : (k + 1) % corners);
                segments.push_back(s);
            }
            break;
        }
        case 2:
            if (count > 0) {
                SKTSegment s;
                s.from = value % count;
                s.to = in.Take<std::uint8_t>() % count;
                segments.push_back(s);
            }
            break;
        case 3:
            if (count > 0)
                points[3 * (count - 1) + (value & 1)] += (value & 2 ? 4e-6f : 3e-5f) * (value & 4 ? -1.0f : 1.0f);
            break;
        case 4:
            if (count > 0)
                points[3 * (count - 1) + (value & 1)] = value & 2 ? std::numeric_limits<float>::quiet_NaN()
                                                                  : std::numeric_limits<float>::infinity();
            break;
        case 5:
            if (!segments.empty()) {
                SKTSegment s = segments.back();
                if (value & 1)
                    std::swap(s.from, s.to);
                segments.push_back(s);
            }
            break;
        }
    }

    SKTCapper capper({0, 0, 1, 0});
    capper.Triangulate(points, segments);
    const auto& edges = capper.EdgeList();
    // The winding number of the capper's own outline (outer loops counter-clockwise, holes
    // clockwise) round a point: zero outside the outline and in its holes.
    auto winding = [&](double x, double y) {
        int w = 0;
        for (const auto* e : edges) {
            if (e->y0 <= y) {
                if (e->y1 > y && (e->x1 - e->x0) * (y - e->y0) - (x - e->x0) * (e->y1 - e->y0) > 0)
                    ++w;
            } else if (e->y1 <= y && (e->x1 - e->x0) * (y - e->y0) - (x - e->x0) * (e->y1 - e->y0) < 0) {
                --w;
            }
        }
        return w;
    };
    // Loops that cross, or touch along an edge, leave the trapezoidation without a clean
    // inside; there only the turn of the triangles is held to.
    auto degenerate = [&] {
        auto cross = [](double ax, double ay, double bx, double by, double cx, double cy) {
            return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        };
        for (const auto* e : edges) {
            const double length = std::hypot(double(e->x1) - e->x0, double(e->y1) - e->y0);
            for (const auto* f : edges) {
                if (f == e)
                    continue;
                const double d0 = cross(e->x0, e->y0, e->x1, e->y1, f->x0, f->y0);
                const double d1 = cross(e->x0, e->y0, e->x1, e->y1, f->x1, f->y1);
                const double d2 = cross(f->x0, f->y0, f->x1, f->y1, e->x0, e->y0);
                const double d3 = cross(f->x0, f->y0, f->x1, f->y1, e->x1, e->y1);
                if (((d0 > 0 && d1 < 0) || (d0 < 0 && d1 > 0)) && ((d2 > 0 && d3 < 0) || (d2 < 0 && d3 > 0)))
                    return true;
                // f's start on e, away from e's ends.
                const double along = ((double(f->x0) - e->x0) * (double(e->x1) - e->x0) +
                                      (double(f->y0) - e->y0) * (double(e->y1) - e->y0)) /
                                     (length * length);
                if (std::fabs(d0) <= 1e-4 * length && along > 1e-4 && along < 1 - 1e-4)
                    return true;
            }
        }
        return false;
    };
    const bool checkInside = !degenerate();
    const auto& t = capper.Triangles();
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
        const auto *a = edges[t[i]], *b = edges[t[i + 1]], *c = edges[t[i + 2]];
        const double area2 =
            (double(b->x0) - a->x0) * (double(c->y0) - a->y0) - (double(b->y0) - a->y0) * (double(c->x0) - a->x0);
        if (area2 < -1e-3) {
            std::fprintf(stderr, "a cap triangle turns clockwise (twice its area %g)\n", area2);
            std::abort();
        }
        const double cx = (double(a->x0) + b->x0 + c->x0) / 3, cy = (double(a->y0) + b->y0 + c->y0) / 3;
        if (checkInside && area2 > 1e-6 && winding(cx, cy) <= 0) {
            std::fprintf(stderr, "a cap triangle centred at (%g, %g) lies outside the outline\n", cx, cy);
            std::abort();
        }
    }
    Host::Testing::Reset();
    return 0;
}
