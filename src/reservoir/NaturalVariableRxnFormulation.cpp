#include "reservoir/NaturalVariableRxnFormulation.h"

#include <algorithm>
#include <cmath>

#include "input/GlobalData.h"
#include "model/PhaseIndexes.h"
#include "model/PropertyLayout.h"

namespace {
constexpr int kFirstSpecies = 2;           // components 0 and 1 follow the equation of state
constexpr double kSumScale = 1e-6;         // scale of a phase's mole-fraction sum row
constexpr double kSpeciesFractionFloor = 1e-300;
constexpr double kLogCeiling = 0.1;        // a species above this from its logarithm has diverged
constexpr double kDivergedSpecies = 1e-15;

bool holds(const std::vector<int>& phases, int p) {
  return p >= 0 && std::find(phases.begin(), phases.end(), p) != phases.end();
}

// The species live in the liquid: the gas admits none of them (the
// equation of state has no fugacity for them). Returns the admitted
// (component, phase) pairs.
int keepSpeciesOutOfGas() {
  const PropertyLayout& L = propertyLayout();
  StatusSet& set = getGlobalData().statusSet;
  const int G = gasPhaseIndex;
  int pairs = 0;
  for (int c = 0; c < L.nc; ++c) {
    std::vector<bool>& mask = set.componentPhaseMask[c];
    if (c >= kFirstSpecies && G >= 0 && static_cast<size_t>(G) < mask.size()) mask[G] = false;
    for (int p = 0; p < L.np; ++p)
      if (set.admits(c, p)) ++pairs;
  }
  return pairs;
}

// Solid k is an unknown with a row in status s unless an equilibrium
// reaction holds it and s does not: the columns the reaction input gives
// the solids.
bool solidInStatus(int s, int k) {
  const GlobalData& g = getGlobalData();
  const ReactionData& r = g.reactions;
  const PropertyLayout& L = propertyLayout();
  if (r.nElems <= 0 || r.neqr <= 0) return true;
  const std::vector<int>& members = g.statusSet.statuses[s];
  if (std::find(members.begin(), members.end(), L.np + k) != members.end()) return true;
  const size_t j = static_cast<size_t>(L.np) * L.nc + k;
  for (int q = 0; q < r.neqr && static_cast<size_t>(q) < r.stoichiometricMatrix.size(); ++q) {
    const std::vector<double>& row = r.stoichiometricMatrix[q];
    if (j < row.size() && row[j] != 0.0) return false;
  }
  return true;
}

// First row after the solid rows of status s: the local rows follow the
// solids that have a row, without a gap.
int solidRowsEnd(int s, bool thermal) {
  const PropertyLayout& L = propertyLayout();
  int end = L.nc + (thermal ? 1 : 0);
  for (int k = 0; k < L.ns; ++k)
    if (getGlobalData().reactions.solidEra.solidColumn(s, k) >= 0) ++end;
  return end;
}

// The liquid's mole fraction of c is carried as its logarithm: the first
// log mode of RXNPARAMS and c flagged (every species when LOGXCPTABLE is
// not given), where the formulation takes logarithms at all.
bool logged(int c, bool logsAllowed) {
  const ReactionData& r = getGlobalData().reactions;
  if (!logsAllowed || !r.rxnMode1) return false;
  return static_cast<size_t>(c) < r.logXcp.size() ? r.logXcp[c] : c >= kFirstSpecies;
}

// The property entry that carries the liquid's mole fraction of c.
int liquidUnknown(int c, bool logsAllowed) {
  const PropertyLayout& L = propertyLayout();
  return logged(c, logsAllowed) ? L.COMPONENT_BLOCK + c : L.xcp(oilPhaseIndex, c);
}

// The liquid's species unknowns (entries and whether each is a logarithm)
// into the work lists: each moves by at most one decade in one Newton update.
// From a trace amount Newton overshoots below zero (the floor 1e-300 then
// makes the mineral rates and their derivatives overflow) or, in the
// logarithm, far up.
void speciesUnknowns(bool logsAllowed, std::vector<int>& entries, std::vector<bool>& logarithms) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  entries.clear();
  logarithms.clear();
  for (int c = kFirstSpecies; c < L.nc; ++c)
    if (set.admits(c, oilPhaseIndex)) {
      entries.push_back(liquidUnknown(c, logsAllowed));
      logarithms.push_back(logged(c, logsAllowed));
    }
}

int nextSolids(int* row, int n, int s) {
  const PropertyLayout& L = propertyLayout();
  for (int k = 0; k < L.ns; ++k)
    if (solidInStatus(s, k)) row[L.SOLIDS + k] = n++;
  return n;
}
}  // namespace

NaturalVariableRxnFormulation::NaturalVariableRxnFormulation() {
  name = "NaturalVariableRxnFormulation";
  PropertyLayout& L = propertyLayout();
  const int pairs = keepSpeciesOutOfGas();
  L.cellRowCount = L.ns + (thermal ? 1 : 0) + L.np + pairs;
  useConservationRows(L.conservationRowCount + L.ns);
}

void NaturalVariableRxnFormulation::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  for (int s = 0; s + 1 < L.statusCount; ++s) {
    int counter = 0;
    fillStatusTableRow(table, counter, s);
  }
}

void NaturalVariableRxnFormulation::fillStatusTableRow(std::vector<int>& table, int& counter, int s) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  const std::vector<int>& P = phasesOf(s);
  if (!set.isAllowed(P)) return;
  int* row = table.data() + static_cast<size_t>(s) * L.totalWorking;
  const int O = oilPhaseIndex, G = gasPhaseIndex;
  row[L.PRES] = counter++;
  if (thermal) row[L.TEMP] = counter++;
  for (size_t i = 0; i + 1 < P.size(); ++i) row[L.SAT + P[i]] = counter++;
  // The species' liquid fractions are unknowns with or without the liquid:
  // their balances hold them where the brine has gone.
  for (int c = kFirstSpecies; c < L.nc; ++c)
    if (set.admits(c, O)) row[liquidUnknown(c, true)] = counter++;
  counter = nextSolids(row, counter, s);
  if (holds(P, O))
    for (int c = 0; c < kFirstSpecies && c < L.nc; ++c)
      if (set.admits(c, O)) row[liquidUnknown(c, true)] = counter++;
  if (holds(P, G))
    for (int c = 0; c < L.nc; ++c)
      if (set.admits(c, G)) row[L.xcp(G, c)] = counter++;
}

void NaturalVariableRxnFormulation::computeSecondaryVariables(ADScalar* row, int status) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  closeSaturations(row, status);
  const std::vector<int>& P = phasesOf(status);
  const int O = oilPhaseIndex;
  const bool logs = getGlobalData().reactions.rxnMode1 && holds(P, O);
  if (logs)
    for (int c = 0; c < L.nc; ++c) {
      if (!set.admits(c, O) || !logged(c, true)) continue;
      ADScalar& x = row[L.xcp(O, c)];
      x = exp(row[L.COMPONENT_BLOCK + c]);
      if (x.val > kLogCeiling) x.val = kDivergedSpecies;
    }
  for (int p : P) {
    double sum = 0.0;
    for (int c = 0; c < L.nc; ++c) {
      ADScalar& x = row[L.xcp(p, c)];
      if (!set.admits(c, p)) {
        x = 0.0;
        continue;
      }
      x.val = std::clamp(x.val, kSpeciesFractionFloor, 1.0);
      sum += x.val;
    }
    for (int c = 0; c < L.nc; ++c)
      if (set.admits(c, p)) row[L.xcp(p, c)].val /= sum;
  }
  if (logs)
    for (int c = 0; c < L.nc; ++c) {
      if (!set.admits(c, O) || !logged(c, true)) continue;
      ADScalar& y = row[L.COMPONENT_BLOCK + c];
      y.val = std::log(row[L.xcp(O, c)].val);
      row[L.xcp(O, c)] = exp(y);
    }
}

void NaturalVariableRxnFormulation::chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) {
  speciesUnknowns(true, speciesEntries_, speciesLogs_);
  limitSpeciesToDecade(newRow, oldRow, speciesEntries_, speciesLogs_);
  NaturalVariableFormulation::chopNewtonUpdate(newRow, oldRow, status);
}

int NaturalVariableRxnFormulation::checkVariables(ADScalar* row) {
  const int result = NaturalVariableFormulation::checkVariables(row);
  clampSolids(row);
  return result;
}

void NaturalVariableRxnFormulation::assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status,
                                                             double* scales, int cell, const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  reactions.assembleSolidAccumulation(rows, row, status, scales, cell, oldRow);
  const std::vector<int>& P = phasesOf(status);
  int k = solidRowsEnd(status, thermal);
  for (int p : P) {
    ADScalar& sum = rows[k];
    sum = -1.0;
    for (int c = 0; c < L.nc; ++c)
      if (set.admits(c, p)) sum += row[L.xcp(p, c)];
    scales[k++] = kSumScale;
  }
  k = addFugacityRows(rows, scales, row, status, k, std::min(kFirstSpecies, L.nc));
  for (; k < L.cellRowCount; ++k) rows[k] = 0.0;
}

NaturalVariableRxnFormulationT::NaturalVariableRxnFormulationT() {
  name = "NaturalVariableRxnFormulationT";
  PropertyLayout& L = propertyLayout();
  const int pairs = keepSpeciesOutOfGas();
  L.cellRowCount = L.ns + (thermal ? 1 : 0) + L.np + pairs;
  useConservationRows(L.conservationRowCount + L.ns);
}

void NaturalVariableRxnFormulationT::fillStatusTable(std::vector<int>& table) {
  const PropertyLayout& L = propertyLayout();
  const StatusSet& set = getGlobalData().statusSet;
  for (int s = 0; s + 1 < L.statusCount; ++s) {
    const std::vector<int>& P = phasesOf(s);
    int* row = table.data() + static_cast<size_t>(s) * L.totalWorking;
    int n = 0;
    row[L.PRES] = n++;
    if (thermal) row[L.TEMP] = n++;
    for (size_t i = 0; i + 1 < P.size(); ++i) row[L.SAT + P[i]] = n++;
    n = nextSolids(row, n, s);
    for (auto it = P.rbegin(); it != P.rend(); ++it)
      for (int c = set.firstComponentOfPhase[*it]; c < L.nc; ++c)
        if (set.admits(c, *it)) row[L.xcp(*it, c)] = n++;
  }
}

void NaturalVariableRxnFormulationT::chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) {
  speciesUnknowns(false, speciesEntries_, speciesLogs_);
  limitSpeciesToDecade(newRow, oldRow, speciesEntries_, speciesLogs_);
  NaturalVariableFormulationT::chopNewtonUpdate(newRow, oldRow, status);
}

int NaturalVariableRxnFormulationT::checkVariables(ADScalar* row) {
  const int result = NaturalVariableFormulationT::checkVariables(row);
  clampSolids(row);
  return result;
}

void NaturalVariableRxnFormulationT::assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status,
                                                              double* scales, int cell, const double* oldRow) {
  const PropertyLayout& L = propertyLayout();
  reactions.assembleSolidAccumulation(rows, row, status, scales, cell, oldRow);
  NaturalVariableFormulationT::assembleLocalConstraints(rows, row, status, scales, cell, oldRow);
  // The base writes its rows after every solid row; those of solids the
  // status does not hold close up.
  const int gap = L.conservationRowCount - solidRowsEnd(status, thermal);
  if (gap <= 0) return;
  for (int k = L.conservationRowCount; k < L.cellRowCount; ++k) {
    rows[k - gap] = rows[k];
    scales[k - gap] = scales[k];
  }
  for (int k = L.cellRowCount - gap; k < L.cellRowCount; ++k) rows[k] = 0.0;
}
