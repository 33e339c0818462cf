#pragma once
// What tests share: one reset of every fake back to the default script.
namespace Platform::Testing {

// Every stand-in back to a healthy machine: one hardware adapter, a ready Direct3D 12
// capable device, a visible main window of this process; empty logs; exits intercepted.
void ResetAll();

} // namespace Platform::Testing
