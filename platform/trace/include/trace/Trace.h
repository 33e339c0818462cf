#pragma once
// The ordered call log that every stand-in appends to. Tests read it; the library never does.
// It records only once switched on (the test main and the demo do): a program that draws
// for long, a benchmark say, would otherwise grow it without end.
#include <string>
#include <string_view>
#include <vector>

namespace Trace {

void Record(bool on);
bool Recording();

// Appends one line, e.g. "nimbal.Sys.CreateVirtualDevice VirtualDeviceDx12 adapter=0".
void Append(std::string line);

// printf-style convenience for stand-ins.
void Appendf(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::vector<std::string> Lines();
void Clear();

// Index of the first line starting with prefix at or after from, or -1.
int Find(std::string_view prefix, int from = 0);
// Number of lines starting with prefix.
int Count(std::string_view prefix);
// Lines starting with prefix, in order.
std::vector<std::string> Matching(std::string_view prefix);

// The stand-ins' diagnostics (the host's debug log and fatal errors, the graphics system's
// warnings), each kept in its own log, are also written to standard error as
// "channel: text" when NIMBAL_LOG=stderr. The variable is read once, at the first line.
void Diagnostic(std::string_view channel, std::string_view text);
// Reads NIMBAL_LOG again at the next diagnostic line, for tests that change it.
void RereadLogSwitch();

} // namespace Trace
