#pragma once
// The host's GUID: two 64-bit halves; all zero is the null GUID.
#include <compare>
#include <cstdint>
#include <random>

struct UTxGUID {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    bool IsNull() const { return first == 0 && second == 0; }
    void Randomize()
    {
        static thread_local std::mt19937_64 engine{std::random_device{}()};
        do {
            first = engine();
            second = engine();
        } while (IsNull());
    }
    // -1, 0 or 1 by the first half, then the second.
    int Compare(const UTxGUID& other) const
    {
        if (first != other.first)
            return first < other.first ? -1 : 1;
        if (second != other.second)
            return second < other.second ? -1 : 1;
        return 0;
    }
    bool operator==(const UTxGUID&) const = default;
};
