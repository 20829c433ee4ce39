/*
 * Sizes and copies the record of one connection's flux stencil. Every resize goes through one
 * routine that fixes the kind, the cell count and the lengths of the three arrays together. Copy
 * assignment first sizes the target by the source's kind and group sizes, then transfers what the
 * source holds, so both coefficient arrays end up equally long.
 */
#include "input/ConnectionFluxStencil.h"

#include <algorithm>

// A record per connection, millions of them in a large grid.
static_assert(sizeof(ConnectionFluxStencil) == 136, "a connection record is 136 bytes");

int ConnectionFluxStencil::fixedCoefficientCount(int kind) {
  static const int counts[6] = {0, 8, 4, 5, 2, 1};
  return kind >= 0 && kind <= 5 ? counts[kind] : 0;
}

// The index list holds n cells, then the group sizes, then the local indices. Kind 2 with 6 cells
// and groups of 3 and 2 gets 6 + 2 + 5 = 13 indices and 4 + 5 = 9 coefficients. The group sizes
// are not stored here; whoever fills the record must write them right after the cells, where copy
// assignment reads them back.
void ConnectionFluxStencil::sizeArrays(int k, int n, int groupTotal, int groupCount) {
  kind = static_cast<int16_t>(k);
  cellCount = std::max(n, 0);
  const int g = std::max(groupTotal, 0);
  if (k == 0) {
    indices.resize(cellCount, 0);
    coefficients.resize(cellCount);
    conductionCoefficients.resize(cellCount);
    return;
  }
  indices.resize(static_cast<std::size_t>(cellCount) + g + groupCount, 0);
  const std::size_t coeffs = static_cast<std::size_t>(g) + fixedCoefficientCount(k);
  coefficients.resize(coeffs);
  conductionCoefficients.resize(coeffs);
}

void ConnectionFluxStencil::resize(int n) { sizeArrays(0, n, 0, 0); }
void ConnectionFluxStencil::resizeKind1(int n, int g1, int g2, int g3, int g4) {
  sizeArrays(1, n, g1 + g2 + g3 + g4, 4);
}
void ConnectionFluxStencil::resizeKind2(int n, int g1, int g2) { sizeArrays(2, n, g1 + g2, 2); }
void ConnectionFluxStencil::resizeKind3(int n, int g1, int g2) { sizeArrays(3, n, g1 + g2, 2); }
void ConnectionFluxStencil::resizeKind4(int n, int g1, int g2) { sizeArrays(4, n, g1 + g2, 2); }
void ConnectionFluxStencil::resizeKind5(int n, int g1, int g2) { sizeArrays(5, n, g1 + g2, 2); }

ConnectionFluxStencil::ConnectionFluxStencil(const ConnectionFluxStencil& other) { *this = other; }

ConnectionFluxStencil& ConnectionFluxStencil::operator=(const ConnectionFluxStencil& o) {
  if (this == &o) return *this;
  // Size by the source's kind, with the group sizes read from its cell list
  // (a missing group size counts as 0).
  const int n = std::max(o.cellCount, 0);
  auto group = [&](int i) {
    const std::size_t at = static_cast<std::size_t>(n) + i;
    return at < o.indices.size() ? o.indices[at] : 0;
  };
  switch (o.kind) {
    case 1: resizeKind1(n, group(0), group(1), group(2), group(3)); break;
    case 2: resizeKind2(n, group(0), group(1)); break;
    case 3: resizeKind3(n, group(0), group(1)); break;
    case 4: resizeKind4(n, group(0), group(1)); break;
    case 5: resizeKind5(n, group(0), group(1)); break;
    // resize sets kind 0, so the source's kind is put back afterwards; an unknown kind survives
    // the copy with the linear layout.
    default: resize(n); kind = o.kind; break;
  }
  // Copy what the source holds of the sized lengths; the rest stays zero.
  const std::size_t nc = std::min(indices.size(), o.indices.size());
  std::copy_n(o.indices.begin(), nc, indices.begin());
  // A reused target may still hold its old indices beyond the copied part, so they are cleared.
  std::fill(indices.begin() + nc, indices.end(), 0);
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    coefficients[i] = i < o.coefficients.size() ? o.coefficients[i] : ADScalar();
    conductionCoefficients[i] = i < o.conductionCoefficients.size() ? o.conductionCoefficients[i] : 0.0;
  }
  direction = o.direction;
  area = o.area;
  multiplier = o.multiplier;
  return *this;
}
