#pragma once
// The block kernels' loops built twice: as the rest of the program (SSE2,
// any x86-64) and for AVX2, the one taken chosen once at run time from the
// CPU. The AVX2 build inlines the whole call tree of a loop into one
// function compiled for AVX2 alone: no FMA and no reassociation (the
// program is built without either), so each lane does the IEEE operations
// of the scalar code in its order and both builds give the same bits.

namespace kernelTarget {
// True when the CPU (and its operating system) run AVX2.
bool avx2Supported();
// The build in force: AVX2 where supported, unless a test turned it off.
bool avx2();
// Turns the AVX2 build on (where supported) or off; for tests that compare
// the two.
void setAvx2(bool on);

#if defined(__x86_64__) && defined(__GNUC__)
template <class F>
__attribute__((target("avx2"), flatten)) inline auto callAvx2(F& f) {
  return f();
}
#endif

// f(), run in the build in force.
template <class F>
inline auto run(F&& f) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2()) return callAvx2(f);
#endif
  return f();
}

// The builds as tags, for kernels that spell out their vector steps in each
// (the AVX2 one in functions marked target("avx2")).
struct Sse2 {};
struct Avx2 {};

// f(tag) in the build in force.
template <class F>
inline auto runTagged(F&& f) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2()) {
    auto wide = [&] { return f(Avx2{}); };
    return callAvx2(wide);
  }
#endif
  return f(Sse2{});
}
}  // namespace kernelTarget
