#pragma once
// Plain storage for the statuses and values of one block kind, used for
// state snapshots. Buffer contents are not initialised when created.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

// Stops the run: a snapshot buffer that cannot be allocated is fatal.
[[noreturn]] void reportBufferAllocationFailure(int64_t bytes);

template <class T>
struct MallocBuffer {
  MallocBuffer() = default;
  explicit MallocBuffer(int64_t n) : data(allocate(n)), count(n) {}
  MallocBuffer(const MallocBuffer& other) : data(allocate(other.count)), count(other.count) {
    if (count > 0) std::memcpy(data, other.data, static_cast<size_t>(count) * sizeof(T));
  }
  MallocBuffer(MallocBuffer&& other) noexcept
      : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0)) {}
  MallocBuffer& operator=(MallocBuffer other) noexcept {
    std::swap(data, other.data);
    std::swap(count, other.count);
    return *this;
  }
  ~MallocBuffer() { std::free(data); }

  T& operator[](int64_t i) { return data[i]; }
  const T& operator[](int64_t i) const { return data[i]; }

  T* data = nullptr;
  int64_t count = 0;

 private:
  static T* allocate(int64_t n) {
    if (n <= 0) return nullptr;
    void* p = std::malloc(static_cast<size_t>(n) * sizeof(T));
    if (!p) reportBufferAllocationFailure(n * static_cast<int64_t>(sizeof(T)));
    return static_cast<T*>(p);
  }
};

using IntBuffer = MallocBuffer<int>;
using DoubleBuffer = MallocBuffer<double>;

struct DenseBlockBuffer {
  DenseBlockBuffer() = default;
  DenseBlockBuffer(int r, int c) : rows(r), cols(c), ints(r), values(static_cast<int64_t>(r) * c) {}

  int rows = 0;
  int cols = 0;
  IntBuffer ints;       // rows entries (block statuses)
  DoubleBuffer values;  // rows * cols entries (variable values, row-major)
};

// Shape of one block kind: its block count and its variables per block.
struct BlockShape {
  int rows;
  int cols;
};

// Empties buffers and appends one buffer per block kind, in kind order.
inline void allocateBlockBuffers(std::vector<DenseBlockBuffer>& buffers, const std::vector<BlockShape>& kinds) {
  buffers.clear();
  buffers.reserve(kinds.size());
  for (const BlockShape& k : kinds) buffers.emplace_back(k.rows, k.cols);
}
