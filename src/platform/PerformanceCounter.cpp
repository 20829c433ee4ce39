/*
 * Exposes the steady clock's ticks and tick rate, so a tick difference over the rate gives
 * seconds.
 */
#include "platform/PerformanceCounter.h"

#include <chrono>

namespace platform {
int64_t queryPerformanceCounter() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}
int64_t queryPerformanceFrequency() {
  using period = std::chrono::steady_clock::period;
  return period::den / period::num;
}
}  // namespace platform
