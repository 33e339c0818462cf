#pragma once
// The device library's small vector and matrix types (floats in the row-vector convention).
#include <array>
#include <cmath>

namespace Nimbal::Devices {

template <class T>
struct vec2 {
    T x{}, y{};
    bool operator==(const vec2&) const = default;
};

template <class T>
struct vec3 {
    T x{}, y{}, z{};
    bool operator==(const vec3&) const = default;
};

template <class T>
struct vec4 {
    T x{}, y{}, z{}, w{};
    bool operator==(const vec4&) const = default;
};

template <class T>
struct mat4 {
    std::array<T, 16> m{};
    static mat4 Identity()
    {
        mat4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = T(1);
        return r;
    }
    bool operator==(const mat4&) const = default;

    // The view from eye looking along direction with the given up: eye goes to the origin,
    // direction to +z, and the component of up across direction to +y. A direction of zero
    // length, or up along it, gives a matrix of NaNs.
    static mat4 ComputeViewMatrix(const vec3<T>& eye, const vec3<T>& direction, const vec3<T>& up);
};

template <class T>
mat4<T> mat4<T>::ComputeViewMatrix(const vec3<T>& eye, const vec3<T>& direction, const vec3<T>& up)
{
    auto unit = [](vec3<T> v) {
        const T length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return vec3<T>{v.x / length, v.y / length, v.z / length};
    };
    auto cross = [](const vec3<T>& u, const vec3<T>& v) {
        return vec3<T>{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    };
    auto dot = [](const vec3<T>& u, const vec3<T>& v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    const vec3<T> z = unit(direction);
    const vec3<T> x = unit(cross(up, z));
    const vec3<T> y = cross(z, x);
    mat4 r;
    r.m = {x.x, y.x, z.x, T(0), x.y, y.y, z.y, T(0), x.z, y.z, z.z, T(0), -dot(x, eye), -dot(y, eye), -dot(z, eye), T(1)};
    return r;
}

} // namespace Nimbal::Devices

#include "nimbal/Objects.h"

namespace Nimbal::Objects {

// An axis-aligned box; empty (min above max) until a point is added.
struct SBox3 {
    Devices::vec3<float> min{1.0f, 1.0f, 1.0f}, max{-1.0f, -1.0f, -1.0f};
    bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void Add(const Devices::vec3<float>& p)
    {
        if (IsEmpty()) {
            min = max = p;
            return;
        }
        min = {p.x < min.x ? p.x : min.x, p.y < min.y ? p.y : min.y, p.z < min.z ? p.z : min.z};
        max = {p.x > max.x ? p.x : max.x, p.y > max.y ? p.y : max.y, p.z > max.z ? p.z : max.z};
    }
    bool operator==(const SBox3&) const = default;
    // The eight corners: bit 0 of the index picks max x, bit 1 max y, bit 2 max z.
    std::array<Devices::vec3<float>, 8> ToPoints() const
    {
        std::array<Devices::vec3<float>, 8> corners{};
        for (int i = 0; i < 8; ++i)
            corners[i] = {(i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z};
        return corners;
    }
    // The box of the eight corners moved by a row-vector matrix; empty stays empty.
    SBox3 TransformAndRebox(const Devices::mat4<float>& m) const
    {
        SBox3 out;
        if (IsEmpty())
            return out;
        for (const Devices::vec3<float>& p : ToPoints())
            out.Add({p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                     p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                     p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]});
        return out;
    }
};

// A matrix shared by reference between items and instances.
class SharedMatrix : public ARefCounted {
public:
    explicit SharedMatrix(const Devices::mat4<float>& value = Devices::mat4<float>::Identity()) : m_value(value) {}
    const Devices::mat4<float>& Value() const { return m_value; }
    void Value(const Devices::mat4<float>& value) { m_value = value; }
    // The one shared identity matrix of the process; objects are compared, not values.
    static SharedMatrix* Identity();

private:
    Devices::mat4<float> m_value;
};

} // namespace Nimbal::Objects
