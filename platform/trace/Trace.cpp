#include "trace/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Trace {
namespace {
std::mutex gLock;
std::vector<std::string>& Log()
{
    static std::vector<std::string> log;
    return log;
}
bool Starts(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
} // namespace

void Append(std::string line)
{
    std::lock_guard lock(gLock);
    Log().push_back(std::move(line));
}

void Appendf(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Append(buffer);
}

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
