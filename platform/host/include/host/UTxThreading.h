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

// The host's worker pool. A stock worker is what the pool runs; a parallel worker is given
// one index at a time and answers false when it has nothing to do for it.
class UTxStockWorker {
public:
    virtual ~UTxStockWorker() = default;
};

template <class T>
class UTxParallelWorker : public UTxStockWorker {
public:
    virtual bool Execute(T index) = 0;
};

// How a parallel-for walks its range; the pool keeps the implement it is given.
class UTxParallelForWorkerImplement {
public:
    virtual ~UTxParallelForWorkerImplement() = default;
    virtual void Run(bool autoPartition, int grainSize) = 0;
};

// The integer-range loop: Execute(i) for every i of [begin, end), on the pool's threads.
class ParallelForWorkerImplement_IntType : public UTxParallelForWorkerImplement {
public:
    ParallelForWorkerImplement_IntType(UTxParallelWorker<int>& worker, int begin, int end)
        : m_worker(worker), m_begin(begin), m_end(end)
    {
    }
    void Run(bool autoPartition, int grainSize) override;

private:
    UTxParallelWorker<int>& m_worker;
    int m_begin, m_end;
};

class UTxParallelForWorker {
public:
    // Takes the implement over.
    explicit UTxParallelForWorker(UTxParallelForWorkerImplement* implement) : m_implement(implement) {}
    ~UTxParallelForWorker() { delete m_implement; }
    UTxParallelForWorker(const UTxParallelForWorker&) = delete;
    UTxParallelForWorker& operator=(const UTxParallelForWorker&) = delete;
    void SetAutoPartition(bool on) { m_autoPartition = on; }
    void SetGrainSize(int grain) { m_grainSize = grain < 1 ? 1 : grain; }
    // Returns when every index has run; false when a worker threw (the rest may not have run).
    bool ParallelExecute();

private:
    UTxParallelForWorkerImplement* m_implement;
    bool m_autoPartition = false;
    int m_grainSize = 1;
};

// A view interaction the host is running (orbit, zoom, ...); state 3 is finished.
class UTxViewInteraction {
public:
    int GetState() const;
    // Whether a draw under way should stop so that the interaction stays fluid.
    bool ShouldAbortDraw() const;
    unsigned GetFlags() const;
    void SetFlags(unsigned flags);
};

class UTxInteractionModeMonitor {
public:
    bool IsAbortable() const;
    // Null when no view interaction is under way.
    UTxViewInteraction* GetCurrentViewInteraction();
};

class UTxWorkerManager {
public:
    static UTxWorkerManager* Instance();
    UTxInteractionModeMonitor* GetInteractionModeMonitor();
};

} // namespace UTxThreading
