#pragma once
// Meshes and outlines for the section slicer and capper: indexed triangle meshes made in the
// graphics system's buffers and read back, and polygon outlines as cut-segment lists.
#include "RayTracing/SKTCapper.h"

#include "nimbal/Buffers.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace SectionMeshes {

using Point = std::array<float, 3>;
using Nimbal::Devices::SimpleMesh;
using Nimbal::Objects::AutoPtr;

// A position-only (format 1) indexed triangle list with its box; 32-bit indices unless
// `narrow`.
inline AutoPtr<SimpleMesh> MakeMesh(const std::vector<Point>& points, const std::vector<std::uint32_t>& indices,
                                    bool narrow = false)
{
    using namespace Nimbal::Devices;
    AutoPtr<AVertexBuffer> vertices = BufferCache::Acquire(AVertexFormat::Acquire(1), static_cast<unsigned>(points.size()),
                                                           0, points.data(), 0, 1, 2, false);
    std::vector<std::uint16_t> shorts(indices.begin(), indices.end());
    AutoPtr<AIndexBuffer> buffer =
        BufferCache::Acquire(narrow ? 0 : 1, static_cast<unsigned>(indices.size()),
                             narrow ? static_cast<const void*>(shorts.data()) : indices.data(), 0, 1, 2, false);
    MeshBox box;
    for (int k = 0; k < 3; ++k)
        box.minimum[k] = 1e30, box.maximum[k] = -1e30;
    for (const Point& p : points)
        for (int k = 0; k < 3; ++k)
            box.minimum[k] = std::fmin(box.minimum[k], p[k]), box.maximum[k] = std::fmax(box.maximum[k], p[k]);
    return new SimpleMesh(4, vertices.get(), buffer.get(), box);
}

struct Triangles {
    std::vector<std::array<Point, 3>> corners;
};

// The triangles of an indexed mesh, by their corner positions (the first three floats of a
// vertex).
inline Triangles Read(SimpleMesh* mesh)
{
    Triangles out;
    if (!mesh || !mesh->VertexBuffer() || !mesh->IndexBuffer())
        return out;
    const auto& bytes = mesh->VertexBuffer()->Bytes();
    const unsigned stride = mesh->VertexBuffer()->Format()->Stride();
    const auto& indexBytes = mesh->IndexBuffer()->Bytes();
    const unsigned size = mesh->IndexBuffer()->ElementBytes();
    const std::size_t count = indexBytes.size() / size;
    auto index = [&](std::size_t i) {
        std::uint32_t v = 0;
        std::memcpy(&v, indexBytes.data() + i * size, size);
        return v;
    };
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        std::array<Point, 3> tri{};
        for (int k = 0; k < 3; ++k)
            std::memcpy(tri[k].data(), bytes.data() + static_cast<std::size_t>(index(t + k)) * stride, 12);
        out.corners.push_back(tri);
    }
    return out;
}

// Signed area of a triangle seen from +z, and of all of them.
inline double Area(const std::array<Point, 3>& t)
{
    return 0.5 * ((double(t[1][0]) - t[0][0]) * (double(t[2][1]) - t[0][1]) -
                  (double(t[1][1]) - t[0][1]) * (double(t[2][0]) - t[0][0]));
}
inline double Area(const Triangles& triangles)
{
    double area = 0;
    for (const auto& t : triangles.corners)
        area += Area(t);
    return area;
}

// A closed polygon in the plane z = 0, added to an outline as cut segments, in its own order
// or reversed.
struct Outline {
    CalbrixSkelta::SKTPointList points;
    CalbrixSkelta::SKTSegmentList segments;

    void Add(const std::vector<std::array<float, 2>>& polygon, bool reversed = false)
    {
        const auto first = static_cast<std::uint32_t>(points.size() / 3);
        for (const auto& p : polygon)
            points.insert(points.end(), {p[0], p[1], 0.0f});
        const auto n = static_cast<std::uint32_t>(polygon.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            CalbrixSkelta::SKTSegment s;
            s.from = first + (reversed ? (i + 1) % n : i);
            s.to = first + (reversed ? i : (i + 1) % n);
            segments.push_back(s);
        }
    }
};

inline std::vector<std::array<float, 2>> Rectangle(float x0, float y0, float x1, float y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A star of `points` tips (2 * points vertices) round (cx, cy), counter-clockwise.
inline std::vector<std::array<float, 2>> Star(int points, float cx, float cy, float outer, float inner)
{
    std::vector<std::array<float, 2>> star;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = std::numbers::pi * i / points;
        const float r = i % 2 ? inner : outer;
        star.push_back({cx + r * static_cast<float>(std::cos(a)), cy + r * static_cast<float>(std::sin(a))});
    }
    return star;
}

// Twice the signed area of a polygon.
inline double PolygonArea(const std::vector<std::array<float, 2>>& p)
{
    double a = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const auto& u = p[i];
        const auto& v = p[(i + 1) % p.size()];
        a += double(u[0]) * v[1] - double(u[1]) * v[0];
    }
    return 0.5 * a;
}

// Whether (x, y) lies inside the polygon (even-odd).
inline bool Inside(const std::vector<std::array<float, 2>>& p, double x, double y)
{
    bool inside = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const double xi = p[i][0], yi = p[i][1], xj = p[j][0], yj = p[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

// A wavy square sheet over [0,1]^2 of n by n quads, each split into two triangles; its height
// is amplitude * sin(fx * x) * cos(fy * y).
inline void Sheet(int n, float amplitude, double fx, double fy, std::vector<Point>& points,
                  std::vector<std::uint32_t>& indices)
{
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            points.push_back({static_cast<float>(i) / n, static_cast<float>(j) / n,
                              amplitude * static_cast<float>(std::sin(fx * i / n) * std::cos(fy * j / n))});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
}

// A closed unit cube [0,1]^3 as 12 triangles facing outwards.
inline void Cube(std::vector<Point>& points, std::vector<std::uint32_t>& indices, float size = 1.0f)
{
    points.clear();
    for (int i = 0; i < 8; ++i)
        points.push_back({i & 1 ? size : 0.0f, i & 2 ? size : 0.0f, i & 4 ? size : 0.0f});
    indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
               2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
}

} // namespace SectionMeshes
