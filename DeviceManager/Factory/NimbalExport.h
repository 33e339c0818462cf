#pragma once
// What the host can reach: the library is built with hidden visibility.
#define NIMBAL_EXPORT __attribute__((visibility("default")))
