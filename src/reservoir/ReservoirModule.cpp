#include "reservoir/ReservoirModule.h"

void ReservoirModule::buildStatusPhasePresence(const std::vector<std::vector<int>>& statusPhases, int np) {
  presenceWidth = np;
  const size_t S = statusPhases.size();
  statusPhasePresence.resize(S > 0 ? (S - 1) * static_cast<size_t>(np) : 0, false);
  for (size_t s = 0; s + 1 < S; ++s)
    for (int p : statusPhases[s])
      if (p >= 0 && p < np) statusPhasePresence[s * np + p] = true;
}
