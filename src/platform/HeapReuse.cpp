#include "platform/HeapReuse.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Huge pages cut the first touch of a gigabyte from a quarter of a million
// page faults to a few hundred, and the address translations of every sweep
// over the large matrices with them.
constexpr const char* kHeapSettings =
    "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736:glibc.malloc.hugetlb=1";

// Whether the environment already names heap settings: the user's own, or
// ours after the restart.
bool heapSettingsGiven() {
  const char* given = std::getenv("GLIBC_TUNABLES");
  return given != nullptr && std::strstr(given, "glibc.malloc.") != nullptr;
}

bool heapReplaced() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  // Valgrind's tools preload their own start-up library; a restart would
  // also leave the tool behind.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
#endif
}

}  // namespace

void restartWithHeapSettings(char** argv) {
#ifdef __GLIBC__
  if (heapSettingsGiven() || heapReplaced()) return;
  const char* given = std::getenv("GLIBC_TUNABLES");
  const std::string before = given != nullptr ? given : "";
  const std::string settings = before.empty() ? kHeapSettings : before + ":" + kHeapSettings;
  if (setenv("GLIBC_TUNABLES", settings.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No restart: run on with the defaults and leave the environment as it was.
  if (given != nullptr)
    setenv("GLIBC_TUNABLES", before.c_str(), 1);
  else
    unsetenv("GLIBC_TUNABLES");
#else
  (void)argv;
#endif
}

void keepFreedHeapMemory() {
  static const bool done = [] {
    if (heapSettingsGiven()) return true;  // set at start-up
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)done;
}

void releaseFreedHeapPages() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace platform
