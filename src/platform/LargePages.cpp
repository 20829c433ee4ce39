#include "platform/LargePages.h"

#include <cstdlib>

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {
namespace {
constexpr std::size_t kLargePage = std::size_t{2} << 20;
}

void* allocateLarge(std::size_t bytes) {
  if (bytes < kLargePageThreshold) return ::operator new(bytes);
  // Whole large pages, so that the last one is not shared with other data.
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* p = std::aligned_alloc(kLargePage, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice only: where the system declines, the pages are the usual ones.
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void releaseLarge(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kLargePageThreshold) ::operator delete(p);
  else std::free(p);
}

void dropPages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  if (p && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace platform
