// The host's worker pool on oneTBB: one parallel_for per loop, the caller waiting in it.
#include "host/Testing.h"
#include "host/UTxThreading.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace UTxThreading {
namespace {
// The pool limited to a test's thread count: one arena per count, made on first use and
// kept, as a pool keeps its threads, rather than one made and torn down per loop.
oneapi::tbb::task_arena& ArenaOf(int threads)
{
    static std::mutex lock;
    static std::map<int, std::unique_ptr<oneapi::tbb::task_arena>> arenas;
    std::lock_guard guard(lock);
    std::unique_ptr<oneapi::tbb::task_arena>& arena = arenas[threads];
    if (!arena)
        arena = std::make_unique<oneapi::tbb::task_arena>(threads);
    return *arena;
}
} // namespace

void ParallelForWorkerImplement_IntType::Run(bool autoPartition, int grainSize)
{
    if (m_end <= m_begin)
        return;
    const int throwAt = Host::Testing::Settings().workerThrowsAt;
    const auto body = [this, throwAt](const oneapi::tbb::blocked_range<int>& range) {
        for (int i = range.begin(); i != range.end(); ++i) {
            if (i == throwAt)
                throw std::runtime_error("worker failed");
            m_worker.Execute(i);
        }
    };
    const oneapi::tbb::blocked_range<int> range(m_begin, m_end, static_cast<std::size_t>(grainSize));
    auto loop = [&] {
        if (autoPartition)
            oneapi::tbb::parallel_for(range, body, oneapi::tbb::auto_partitioner());
        else
            oneapi::tbb::parallel_for(range, body, oneapi::tbb::simple_partitioner());
    };
    if (const int threads = Host::Testing::Settings().workerThreads; threads > 0) {
        ArenaOf(threads).execute(loop);
    } else {
        loop();
    }
}

bool UTxParallelForWorker::ParallelExecute()
{
    if (!m_implement)
        return false;
    try {
        m_implement->Run(m_autoPartition, m_grainSize);
    } catch (...) {
        return false; // the pool's callers are not written for exceptions
    }
    return true;
}

int UTxViewInteraction::GetState() const { return Host::Testing::Settings().interactionState; }
bool UTxViewInteraction::ShouldAbortDraw() const { return Host::Testing::Settings().interactionAborts; }
unsigned UTxViewInteraction::GetFlags() const { return Host::Testing::Settings().interactionFlags; }
void UTxViewInteraction::SetFlags(unsigned flags) { Host::Testing::Settings().interactionFlags = flags; }

bool UTxInteractionModeMonitor::IsAbortable() const { return Host::Testing::Settings().interactionAbortable; }

UTxViewInteraction* UTxInteractionModeMonitor::GetCurrentViewInteraction()
{
    static UTxViewInteraction interaction;
    return Host::Testing::Settings().interactionPresent ? &interaction : nullptr;
}

UTxWorkerManager* UTxWorkerManager::Instance()
{
    static UTxWorkerManager manager;
    return &manager;
}

UTxInteractionModeMonitor* UTxWorkerManager::GetInteractionModeMonitor()
{
    static UTxInteractionModeMonitor monitor;
    return &monitor;
}

} // namespace UTxThreading
