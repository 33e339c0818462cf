#pragma once
// Vectors whose resize leaves new elements as they are: for stores that every pass writes
// before it reads them, where filling them first would double the memory traffic (and, for
// fresh memory, fault every page in on one thread).
#include <memory>
#include <utility>
#include <vector>

template <class T>
struct DMUnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DMUnfilledAllocator<U>;
    };
    DMUnfilledAllocator() = default;
    template <class U>
    DMUnfilledAllocator(const DMUnfilledAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

template <class T>
using DMUnfilledStore = std::vector<T, DMUnfilledAllocator<T>>;
