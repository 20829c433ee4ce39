// Flow transmissibilities of the fracture connections (type 3 of the
// transmissibility-update records) from the current apertures: the product of
// the first two weighted mean apertures over the sum of the others, times the
// Darcy constant. Late in a step a connection is frozen unless it fell to
// about half its previous value, and from the eleventh iteration always.
#include <cmath>

#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/ContactMechanics.h"

namespace {
constexpr double kDarcy = 0.00852702;  // Darcy constant, metric units
}  // namespace

void ContactMechanics::updateTransmissibilities() {
  const int newton = Statistics::instance().newtonIterations;
  if (newton == 0) transmissibilityValues.assign(transmissibilityConnectionCount, 0.0);
  ADScalar& T = transmissibilityWork_;
  for (int i = 0; i < transmissibilityConnectionCount; ++i) {
    if (!connectionTransmissibility(i, T)) continue;
    ADScalar& held = heldTransmissibilities[i];
    held = T;
    const double previous = transmissibilityValues[i], t = T.val;
    // Percentage change minus 100: below 0.1 unless the value fell to about half.
    const double change = 100.0 * (previous - t) / (t + 1e-12) - 100.0;
    if ((newton > 5 && change < 0.1) || newton > 10) held = previous;
    transmissibilityValues[i] = held.val;
  }
}

bool ContactMechanics::connectionTransmissibility(int i, ADScalar& out) {
  const std::vector<int>& L = dataSet.transUpdateIndices[i];
  const std::vector<double>& W = dataSet.transUpdateWeights[i];
  const std::size_t n = W.size();
  if (n == 0 || L.size() < n + 2 || L[1] != 3) return false;
  for (std::size_t e = 0; e < n; ++e) {
    const int cell = L[e + 2];
    const int k = cell >= 0 && cell < int(flowCellFractureFace.size()) ? flowCellFractureFace[cell] : -999;
    if (k < 0 || k >= fractureFaceCount) return false;
    const int m = dataSet.fractureFaces[k].gaussCount;
    ADScalar& a = apertureWork[e];
    a = 0.0;
    for (int q = 0; q < m; ++q) {
      pointAperture(k, q, out);
      a += out;
    }
    a *= W[e] / m;
  }
  if (n <= 2) return false;
  const ADScalar& a0 = apertureWork[0];
  const ADScalar& a1 = apertureWork[1];
  ADScalar& sum = apertureWork[2];  // the denominator collects in the third slot
  for (std::size_t e = 3; e < n; ++e) sum += apertureWork[e];
  if (sum.val == 0.0) return false;
  out = kDarcy * (a0 * a1 / sum);
  return true;
}

void ContactMechanics::pointAperture(int k, int q, ADScalar& out) {
  const FractureFace& f = dataSet.fractureFaces[k];
  const int p = f.gaussPoints[q];
  out = 0.0;
  if (!tabulatedValues) return;
  const ADScalar& x = pointTractions[p];
  // Column 4 once the point has slipped or opened (in an earlier step or now), else column 3.
  const bool moved = slipState[p] == 3 || status[p] != CONTACT_STICK;
  tabulatedValues->lookup(f.table, 1, moved ? 4 : 3, x, out);
  if (out.val < 0.0) out = 0.0;
}
