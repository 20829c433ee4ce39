#pragma once
// Derivative lists of several outputs that are linear combinations of the
// same few inputs, as the property kernels produce them (partials taken as
// numbers, chain rule applied once at the end). The inputs, derivative lists
// or unit columns, are gathered once into a dense table over the union of
// their blocks; each output is then one pass over that table. The storage
// only grows: once warm, nothing allocates.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/DerivList.h"

class DerivCombiner {
 public:
  // Forgets the inputs.
  void clear() {
    inputs_.clear();
    gathered_ = false;
  }
  // Input k (the return value) is the list; it is read by gather(), not copied
  // before.
  int addList(const DerivList& list) {
    inputs_.push_back({&list, -1, 0, 0});
    return static_cast<int>(inputs_.size()) - 1;
  }
  // Input k is a unit derivative in the column; a negative column is no
  // derivative at all.
  int addColumn(int64_t column) {
    inputs_.push_back({nullptr, column, 0, 0});
    return static_cast<int>(inputs_.size()) - 1;
  }
  // Reads the inputs into the table; call after the last add.
  void gather();
  // After gather(): no input has a derivative (every output is a constant).
  bool empty() const { return blocks_.empty(); }
  // out := sum over k of c[k] * input k (one coefficient per input). The
  // blocks are the union of all inputs', explicit zeros included; without any
  // the list is emptied. out may be one of the input lists.
  void combine(const double* c, DerivList& out);

 private:
  struct Input {
    const DerivList* list;
    int64_t column;
    std::size_t first = 0, count = 0;  // the union blocks the input spans
  };
  // blocks_ := the ascending union of the inputs' blocks.
  void unionOfBlocks();
  std::vector<Input> inputs_;
  std::vector<int64_t> blocks_;  // ascending union of the inputs' blocks
  std::vector<double> table_;    // input k, block b, slot s at (k * nb + b) * 4 + s
  bool gathered_ = false;
};
