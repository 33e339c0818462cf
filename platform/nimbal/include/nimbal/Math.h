#pragma once
// The device library's small vector and matrix types (floats in the row-vector convention).
#include <array>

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
};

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
