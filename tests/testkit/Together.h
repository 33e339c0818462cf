#pragma once
// Concurrent test bodies: threads that start their work at the same moment.
#include <atomic>
#include <thread>
#include <vector>

// Runs body(i) for every i below count, each on a thread of its own; the threads spin until
// all have started, then run together; returns once all have ended.
template <class F>
void RunTogether(int count, F&& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < count) {
            }
            body(i);
        });
    for (std::thread& thread : threads)
        thread.join();
}
