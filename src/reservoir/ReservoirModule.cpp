#include "reservoir/ReservoirModule.h"

void ReservoirModule::buildStatusPhasePresence(const std::vector<std::vector<int>>& statusPhases, int np,
                                               int statusCount) {
  presenceWidth = np;
  // The last status (pressure only) has no phases, whether or not its list is
  // given: a catalogue may list only the statuses before it.
  const size_t S = statusCount > 0 ? static_cast<size_t>(statusCount) - 1 : 0;
  statusPhasePresence.assign(S * static_cast<size_t>(np), false);
  for (size_t s = 0; s < S && s < statusPhases.size(); ++s)
    for (int p : statusPhases[s])
      if (p >= 0 && p < np) statusPhasePresence[s * np + p] = true;
}
