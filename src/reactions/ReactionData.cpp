/*
 * Logs the reaction counts and flags each solid that takes part in at least one kinetic reaction,
 * which needs the stoichiometry to be filled first.
 */
#include "reactions/ReactionData.h"

#include "core/Logger.h"

void ReactionData::print() const {
  logMsg(2) << "nElems = " << nElems << "\n";
  logMsg(2) << "ns     = " << ns << "\n";
  logMsg(2) << "nkr    = " << nkr << "\n";
  logMsg(2) << "neqr   = " << neqr << std::endl;
}

void ReactionData::markStoichiometryColumns(int nc, int np) {
  kineticMinerals.assign(ns > 0 ? ns : 0, false);
  // Solid columns follow np blocks of nc + ionCount species: np = 3, nc = 2, ionCount = 4 puts the
  // first at 18.
  const long first = static_cast<long>(np) * (nc + ionCount);
  const int rows = static_cast<int>(stoichiometry.size());
  for (int r = neqr; r < neqr + nkr && r < rows; ++r) {
    if (r < 0) continue;
    const std::vector<double>& row = stoichiometry[r];
    for (int i = 0; i < ns; ++i) {
      const long col = first + i;
      if (col >= 0 && col < static_cast<long>(row.size()) && row[col] != 0.0) kineticMinerals[i] = true;
    }
  }
}
