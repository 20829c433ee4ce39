#pragma once
#include <cstdint>

// High-resolution tick counter used by every timer.
namespace platform {
int64_t queryPerformanceCounter();    // current tick count
int64_t queryPerformanceFrequency();  // ticks per second
}  // namespace platform
