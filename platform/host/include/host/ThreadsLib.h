#pragma once

namespace Calbrix::Graphics {
class ThreadsLib {
public:
    // Whether drawing runs on several threads; the arguments select the host's query.
    static bool IsMultiThreadingEnabled(int kind, void* context);
    static int GetThreadCount();
};
} // namespace Calbrix::Graphics
