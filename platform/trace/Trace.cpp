/*
 * Keeps an in-memory log of text lines that can be searched by prefix, and separately echoes
 * diagnostics to stderr. Append and Appendf store lines only while recording is on, which it is
 * not at the start; the readers take the same mutex and hand out copies, counts or indices.
 * Diagnostic bypasses that log and depends on the NIMBAL_LOG environment variable alone.
 */
#include "trace/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Trace {
namespace {
std::mutex gLock;
// Callers hold gLock for as long as they use the returned reference.
std::vector<std::string>& Log()
{
    static std::vector<std::string> log;
    return log;
}
// A line shorter than the prefix does not match; an empty prefix matches every line.
bool Starts(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

enum class LogSwitch { Unread, Off, Stderr };
std::atomic<LogSwitch> gLogSwitch{LogSwitch::Unread};
std::atomic<bool> gRecording{false};

bool EchoToStderr()
{
    LogSwitch state = gLogSwitch.load(std::memory_order_acquire);
    // Threads that meet Unread together may each read the environment; later calls use the stored
    // answer until RereadLogSwitch.
    if (state == LogSwitch::Unread) {
        const char* value = std::getenv("NIMBAL_LOG");
        state = value && std::string_view(value) == "stderr" ? LogSwitch::Stderr : LogSwitch::Off;
        gLogSwitch.store(state, std::memory_order_release);
    }
    return state == LogSwitch::Stderr;
}
} // namespace

void Record(bool on) { gRecording.store(on, std::memory_order_relaxed); }
bool Recording() { return gRecording.load(std::memory_order_relaxed); }

void Append(std::string line)
{
    if (!Recording())
        return;
    std::lock_guard lock(gLock);
    Log().push_back(std::move(line));
}

void Appendf(const char* format, ...)
{
    if (!Recording())
        return;
    // Longer text is cut to 1023 characters plus the terminator.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Append(buffer);
}

void Diagnostic(std::string_view channel, std::string_view text)
{
    if (!EchoToStderr())
        return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line;
    // The 3 covers the colon, the space and the newline.
    line.reserve(channel.size() + text.size() + 3);
    line.append(channel).append(": ").append(text).push_back('\n');
    // One write per line, so that lines of several threads do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void RereadLogSwitch() { gLogSwitch.store(LogSwitch::Unread, std::memory_order_release); }

std::vector<std::string> Lines()
{
    std::lock_guard lock(gLock);
    return Log();
}

void Clear()
{
    std::lock_guard lock(gLock);
    Log().clear();
}

// The search includes index from, so passing the last hit plus one finds the next match; a
// negative from starts at 0.
int Find(std::string_view prefix, int from)
{
    std::lock_guard lock(gLock);
    const auto& log = Log();
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(log.size()); ++i)
        if (Starts(log[i], prefix))
            return i;
    return -1;
}

int Count(std::string_view prefix)
{
    std::lock_guard lock(gLock);
    int n = 0;
    for (const auto& line : Log())
        n += Starts(line, prefix);
    return n;
}

std::vector<std::string> Matching(std::string_view prefix)
{
    std::lock_guard lock(gLock);
    std::vector<std::string> out;
    for (const auto& line : Log())
        if (Starts(line, prefix))
            out.push_back(line);
    return out;
}

} // namespace Trace
