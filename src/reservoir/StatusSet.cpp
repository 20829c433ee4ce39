/*
 * Empties the status catalogue, and turns phase fractions into a status index while rescaling them
 * in place, through one template for plain and AD numbers.
 */
#include "reservoir/StatusSet.h"

#include "core/ADScalar.h"

void StatusSet::reset() {
  componentOrder.clear();
  // Masks read from the deck survive a reset of a catalogue never built.
  if (!statuses.empty() && !componentPhaseMasks.empty()) componentPhaseMasks.clear();
  firstComponentOfPhase.clear();
  requiredPhases.clear();
  statuses.clear();
  statusPhases.clear();
}

namespace {
double& fractionValue(double& x) { return x; }
double& fractionValue(ADScalar& x) { return x.val; }

template <class Value>
int statusFromFractions(Value* f, int np) {
  // The index is the bit mask of present phases minus 1: phases 0 and 2 give -1 + 1 + 4 = 4.
  int status = -1;
  double d = 1.0;
  for (int p = 0; p < np; ++p) {
    double& v = fractionValue(f[p]);
    if (v < 1e-12) {
      // Negative fractions land here too: removing -0.02 makes the divisor 1.02.
      d -= v;
      v = 0.0;
    } else {
      status += 1 << p;
    }
  }
  const double inv = 1.0 / d;
  for (int p = 0; p < np; ++p) fractionValue(f[p]) *= inv;
  return status;
}
}  // namespace

int statusFromPhaseFractions(double* fractions, int np) { return statusFromFractions(fractions, np); }

int statusFromPhaseFractionsAD(ADScalar* fractions, int np) { return statusFromFractions(fractions, np); }
