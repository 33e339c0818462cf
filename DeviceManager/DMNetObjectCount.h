#pragma once

// Live-instance counter of a class: every constructor increments it, every destructor
// decrements it. Plain, not atomic: it is a diagnostic.
template <class T>
class NetObjectCountImpl {
public:
    static int NetObjectCount() { return mNetObjectCount; }
    static void IncreaseNetObjectCount() { ++mNetObjectCount; }
    static void DecreaseNetObjectCount() { --mNetObjectCount; }

protected:
    inline static int mNetObjectCount = 0;
};
