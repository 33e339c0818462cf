#pragma once
// The ordered call log that every stand-in appends to. Tests read it; the library never does.
#include <string>
#include <string_view>
#include <vector>

namespace Trace {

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

} // namespace Trace
