#pragma once
#include "win/Windows.h"

#include <mutex>

namespace Win::Detail {
// One lock for the stand-in's tables; the calls are cheap and rare.
std::recursive_mutex& Lock();
} // namespace Win::Detail
