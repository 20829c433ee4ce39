#include "platform/HeapReuse.h"

#include <malloc.h>

namespace platform {

void keepFreedHeapMemory() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)done;
}

}  // namespace platform
