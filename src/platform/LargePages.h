#pragma once
// Storage for the few arrays of a run that grow with the grid to tens or
// hundreds of megabytes. A page's first touch costs far more than the
// writes on it (tens of microseconds per 4 kB page on a virtual machine):
// such arrays are placed on 2 MB boundaries and the system is asked for
// large pages there, which serve the same bytes with a few hundred faults in
// place of a few hundred thousand. Smaller ones come from the usual heap.
// (A run restarted with the heap settings of HeapReuse.h has large pages
// on its whole heap; these arrays keep them in runs that were not.)
#include <cstddef>
#include <new>
#include <vector>

namespace platform {

// Sizes from which the large-page placement is asked for.
constexpr std::size_t kLargePageThreshold = std::size_t{4} << 20;

// Allocation of `bytes` with the placement above when large enough; freed by
// releaseLarge with the same size. Throws std::bad_alloc when out of memory.
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* p, std::size_t bytes) noexcept;

// Gives the whole pages within [p, p + bytes) back to the system; they read
// as zeros when next touched. For storage that stays allocated but dead, or
// is about to be freed into a heap that keeps its pages.
void dropPages(void* p, std::size_t bytes) noexcept;

template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace platform
