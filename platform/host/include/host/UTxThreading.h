#pragma once
#include <mutex>

namespace UTxThreading {

// The host's mutex: recursive, so that a thread holding it may re-enter.
class UTxMutex {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    void Lock() { lock(); }
    void Unlock() { unlock(); }

private:
    std::recursive_mutex m_mutex;
};

struct SingleThreaded {};
struct MultiThreaded {};

// The host's singleton base; its own part is only a virtual destructor.
template <class T, class Policy>
class Singleton {
public:
    virtual ~Singleton() = default;
};

} // namespace UTxThreading
