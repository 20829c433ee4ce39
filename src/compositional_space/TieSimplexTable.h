#pragma once
// The tabulation record of one overall composition: the equilibrium phase
// compositions at every node of the CSAT pressure-temperature grid (a
// tie-simplex with three phases, a tie-line with two), the pressure per
// temperature at which the multiphase region closes (the MCP), the refined
// band of the two-phase tables below it and, for three phases, the
// phase-fraction grid and the status table of every node. Node arrays are
// contiguous: node (p, t) at p * nTemperatures + t, np * nc doubles each,
// phase-major (component i of phase k at k * nc + i).
#include <map>
#include <vector>

#include "compositional_space/CSATFlashHelper.h"

class TieSimplexTable {
 public:
  TieSimplexTable(int np, int nc, int nPressures, int nTemperatures, int refinedLevels, int nuGridSize);

  double* tieLine(int p, int t) { return &tieLines[nodeOffset(p, t)]; }
  const double* tieLine(int p, int t) const { return &tieLines[nodeOffset(p, t)]; }
  double* refinedTieLine(int level, int t) { return &refinedTieLines[(static_cast<std::size_t>(level) * nTemperatures + t) * width]; }
  const double* refinedTieLine(int level, int t) const {
    return &refinedTieLines[(static_cast<std::size_t>(level) * nTemperatures + t) * width];
  }
  std::size_t node(int p, int t) const { return static_cast<std::size_t>(p) * nTemperatures + t; }

  int hits = 0;  // super-critical hits of the two-phase look-up
  int np, nc;
  int nPressures, nTemperatures;
  std::size_t width;  // np * nc
  std::vector<double> tieLines;
  std::vector<double> refinedTieLines;
  std::vector<double> mcpPressure;  // -1 where none was found
  std::vector<int> mcpIndex;
  // Per temperature: the tie-line shrank to a point at mcpPressure. Where it
  // did not, the gamma flash lost the tie-line there (the gamma point leaves
  // the compositions a tie-line can reach): no critical point, and nothing
  // tabulated above it.
  std::vector<char> mcpCritical;
  std::vector<int> refinedStart;
  std::vector<char> refinedFailed;
  // Three phases with a phase-fraction grid only.
  std::vector<NuGridRecord> nuGrids;
  std::vector<char> nuGridDefined;
  std::vector<std::map<int, int>> statusTables;
  int lastKey = -1;
  int keyWidth;

 private:
  std::size_t nodeOffset(int p, int t) const { return node(p, t) * width; }
};
