#include "reservoir/StatusSet.h"

void StatusSet::reset() {
  componentOrder.clear();
  // Masks read from the deck survive a reset of a catalogue never built.
  if (!statuses.empty() && !componentPhaseMasks.empty()) componentPhaseMasks.clear();
  firstComponentOfPhase.clear();
  requiredPhases.clear();
  statuses.clear();
  statusPhases.clear();
}
