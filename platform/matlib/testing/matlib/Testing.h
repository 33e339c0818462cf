#pragma once
// Knobs of the material-library stand-in. The library never includes this header.
namespace MatLib::Testing {
void Reset();
int UninitializeCount();
} // namespace MatLib::Testing
