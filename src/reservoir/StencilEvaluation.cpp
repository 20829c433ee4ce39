/*
 * Grows the working vectors that the stencil evaluation shares, one per number type, and finds the
 * cell count to size them by.
 */
#include "reservoir/StencilEvaluation.h"

#include <algorithm>

void reserveStencilWork(int maxCells) {
  // Clamped before the cast, which would turn -1 into a huge size.
  const size_t n = static_cast<size_t>(std::max(maxCells, 0));
  auto& ad = stencil_detail::stencilWork<ADScalar>();
  if (ad.u.size() < n) ad.u.resize(n);
  auto& plain = stencil_detail::stencilWork<double>();
  if (plain.u.size() < n) plain.u.resize(n);
}

int largestStencil(const std::vector<ConnectionFluxStencil>& connections) {
  int n = 0;
  for (const ConnectionFluxStencil& c : connections) n = std::max(n, c.cellCount);
  return n;
}
