/*
 * Keeps one process-wide switch, set from the CPU on first use; turning it on has no effect where
 * AVX2 is unsupported.
 */
#include "platform/KernelTarget.h"

namespace kernelTarget {
namespace {
bool& inForce() {
  static bool on = avx2Supported();
  return on;
}
}  // namespace

bool avx2Supported() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool avx2() { return inForce(); }

void setAvx2(bool on) { inForce() = on && avx2Supported(); }
}  // namespace kernelTarget
