#pragma once
// Known closed meshes for the silhouette tests and benchmark: positions and normals (6 floats a
// vertex) with an index list wound counter-clockwise seen from outside.
#include <cmath>
#include <cstdint>
#include <vector>

struct TestMesh {
    std::vector<float> vertices; // x, y, z, nx, ny, nz
    std::vector<std::uint32_t> indices;
    int VertexCount() const { return static_cast<int>(vertices.size() / 6); }
    std::uint32_t Add(float x, float y, float z, float nx, float ny, float nz)
    {
        vertices.insert(vertices.end(), {x, y, z, nx, ny, nz});
        return static_cast<std::uint32_t>(VertexCount() - 1);
    }
    // A quad a b c d, counter-clockwise from outside, as two triangles.
    void Quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
    {
        indices.insert(indices.end(), {a, b, c, a, c, d});
    }
};

// The cube [-1, 1]^3 with four vertices of its own per face (split normals), so that its edges
// pair by position only.
inline TestMesh Cube()
{
    TestMesh m;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& f : n) {
        // Two axes across the face, so that u x v = the normal.
        float u[3];
        if (f[0] != 0)
            u[0] = 0, u[1] = 1, u[2] = 0;
        else if (f[1] != 0)
            u[0] = 0, u[1] = 0, u[2] = 1;
        else
            u[0] = 1, u[1] = 0, u[2] = 0;
        const float v[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]};
        std::uint32_t c[4];
        const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i)
            c[i] = m.Add(f[0] + s[i][0] * u[0] + s[i][1] * v[0], f[1] + s[i][0] * u[1] + s[i][1] * v[1],
                         f[2] + s[i][0] * u[2] + s[i][1] * v[2], f[0], f[1], f[2]);
        m.Quad(c[0], c[1], c[2], c[3]);
    }
    return m;
}

// A closed cylinder of radius 1 about the z axis from z = 0 to z = height, with sides segments
// around; rings * sides quads on its side (rings grows the triangle count).
inline TestMesh Cylinder(int sides, float height = 2.0f, int rings = 1)
{
    TestMesh m;
    const double step = 2.0 * 3.14159265358979323846 / sides;
    std::vector<std::uint32_t> grid;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < sides; ++s) {
            const float x = static_cast<float>(std::cos(s * step)), y = static_cast<float>(std::sin(s * step));
            grid.push_back(m.Add(x, y, height * r / rings, x, y, 0));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < sides; ++s) {
            const int t = (s + 1) % sides;
            m.Quad(grid[r * sides + s], grid[r * sides + t], grid[(r + 1) * sides + t], grid[(r + 1) * sides + s]);
        }
    const std::uint32_t top = m.Add(0, 0, height, 0, 0, 1), bottom = m.Add(0, 0, 0, 0, 0, -1);
    for (int s = 0; s < sides; ++s) {
        const int t = (s + 1) % sides;
        m.indices.insert(m.indices.end(), {top, grid[rings * sides + s], grid[rings * sides + t]});
        m.indices.insert(m.indices.end(), {bottom, grid[t], grid[s]});
    }
    return m;
}
