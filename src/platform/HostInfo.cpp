/*
 * Asks the system for the host name, the physical memory and the local time; a failed host or
 * memory query gives an empty string or 0.
 */
#include "platform/HostInfo.h"

#include <unistd.h>

#include <ctime>

namespace platform {
std::string hostName() {
  char buf[128];
  if (gethostname(buf, sizeof(buf)) != 0) return std::string();
  buf[sizeof(buf) - 1] = '\0';  // truncated names need not be terminated
  return std::string(buf);
}

unsigned long long physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for an unknown value; widening before the product keeps it from overflowing a
  // 32-bit long.
  return pages > 0 && size > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size) : 0;
}

std::string localTimeString() {
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  char buf[80];
  size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d.%X", &tmv);
  return std::string(buf, n);
}
}  // namespace platform
