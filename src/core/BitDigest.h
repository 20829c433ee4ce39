#pragma once
// A digest of the exact bits of arrays of doubles (and of integers beside
// them): four independent lanes of a multiply-xor hash, so that a pass over
// tens of megabytes runs at memory speed. It tells whether values changed,
// never how much.
#include <cstddef>
#include <cstdint>
#include <cstring>

class BitDigest {
 public:
  void add(const double* v, size_t n) {
    size_t t = 0;
    for (; t + 4 <= n; t += 4)
      for (int l = 0; l < 4; ++l) mixInto(l, bitsOf(v[t + l]));
    for (; t < n; ++t) mixInto(0, bitsOf(v[t]));
  }
  // An integer into lane l (0 to 3).
  void addInteger(int l, uint64_t value) { mixInto(l, value); }
  uint64_t value() const { return h_[0] ^ (h_[1] * 3) ^ (h_[2] * 5) ^ (h_[3] * 7); }

 private:
  static uint64_t bitsOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  }
  void mixInto(int l, uint64_t bits) { h_[l] = (h_[l] ^ bits) * 0x100000001b3ull; }
  uint64_t h_[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull};
};
