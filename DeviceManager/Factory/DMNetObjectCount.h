#pragma once
#include "Factory/NimbalExport.h"

#include <atomic>

// Live-instance counter of a class: every constructor increments it, every destructor
// decrements it. A diagnostic, but objects are made on several drawing threads, so the
// count is a relaxed atomic. Exported, so that the host reads the library's counter and
// not a copy of its own.
template <class T>
class NIMBAL_EXPORT NetObjectCountImpl {
public:
    static int NetObjectCount() { return mNetObjectCount.load(std::memory_order_relaxed); }
    static void IncreaseNetObjectCount() { mNetObjectCount.fetch_add(1, std::memory_order_relaxed); }
    static void DecreaseNetObjectCount() { mNetObjectCount.fetch_sub(1, std::memory_order_relaxed); }

protected:
    inline static std::atomic<int> mNetObjectCount{0};
};
