#pragma once
// Counts every heap allocation of the process (malloc, realloc and calloc;
// operator new comes through malloc; glibc's own entry points do the work),
// so that a benchmark can show its hot loops allocate nothing. Include in one
// translation unit of a benchmark program only.
#include <atomic>
#include <cstddef>

namespace alloccount {
inline std::atomic<long long> allocations{0};
}

extern "C" {
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void* __libc_calloc(size_t, size_t);
void* malloc(size_t n) {
  alloccount::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* realloc(void* p, size_t n) {
  alloccount::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* calloc(size_t n, size_t s) {
  alloccount::allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, s);
}
}
