/*
 * Builds one dense matrix per phase and solid presence status, from element compositions and unit
 * rows for species outside the equilibrium reactions. SolidERAMatrix::build first sums the
 * absolute reaction coefficients per species and per element, then chooses each status's columns
 * and fills its matrix. The sums and row counts are members shared by these steps, so the balance
 * must run before the columns, and the columns before the filling. Status t stands for the bit
 * mask t + 1, phases in the low bits and solids above them. Matrices are stored column by column.
 */
#include "model/ERAMatrix.h"

#include <algorithm>
#include <string>

#include "core/DenseBlockKernels.h"
#include "core/Fatal.h"
#include "core/Logger.h"
#include "model/ReactionData.h"

namespace {
// A species or element whose summed absolute coefficients lie below this counts as taking part in
// no reaction.
constexpr double kInvolved = 1e-6;
// 20 members already mean 2^20 = 1048576 statuses.
constexpr int kMaxStatusMembers = 20;

// Entry j of reaction row r; a short or missing row reads as zeros.
double coefficient(const ReactionData& d, int r, long j) {
  if (r < 0 || static_cast<size_t>(r) >= d.stoichiometricMatrix.size()) return 0.0;
  const std::vector<double>& row = d.stoichiometricMatrix[r];
  return j >= 0 && static_cast<size_t>(j) < row.size() ? row[j] : 0.0;
}
}  // namespace

// Bit i of t + 1 tells whether member i is present: t = 4 gives mask 5, so items 0 and 2. The
// empty combination, mask 0, therefore has no status number.
void ERAMatrix::presentItems(int t, int members, std::vector<int>& items) {
  items.clear();
  const unsigned mask = static_cast<unsigned>(t) + 1u;
  for (int i = 0; i < members; ++i)
    if (mask & (1u << i)) items.push_back(i);
}

// Fills the involvement sums and counts that the matrix steps rely on. The product of composition
// and stoichiometry, B, is only logged: a reaction that conserves an element shows 0 in that
// element's row.
void ERAMatrix::ensureElementBalance(const ReactionData& d, int NC, int np) {
  const int ns = std::max(d.ns, 0), S = NC + ns, E = std::max(d.nElems, 0);
  const int neqr = std::max(d.neqr, 0), R = neqr + std::max(d.nkr, 0);
  // The printed balance takes the fluid coefficients of the second phase
  // block; a one-phase run has only the first.
  const long fluidBlock = np >= 2 ? NC : 0;
  // A reaction row holds np blocks of NC fluid coefficients, then the solids. With np = 2 and NC =
  // 3 the first solid is entry 6.
  const long solidBlock = static_cast<long>(np) * NC;
  std::vector<double> Y(static_cast<size_t>(S) * R, 0.0);
  speciesInvolvement.assign(S, 0.0);
  kineticInvolvement.assign(S, 0.0);
  equilibriumInvolvement.assign(S, 0.0);
  for (int r = 0; r < R; ++r) {
    // Reactions are numbered with the neqr equilibrium ones first and the kinetic ones after them.
    std::vector<double>& sum = r < neqr ? equilibriumInvolvement : kineticInvolvement;
    for (int l = 0; l < S; ++l) {
      const bool fluid = l < NC;
      Y[l + static_cast<size_t>(S) * r] = coefficient(d, r, fluid ? fluidBlock + l : solidBlock + l - NC);
      // Absolute values keep opposite signs from cancelling: a species with -1 in one reaction and
      // +1 in another sums to 2, not to 0, and so stays involved.
      const double a = std::abs(fluid ? d.stoichiometry(r, l, NC, np) : coefficient(d, r, solidBlock + l - NC));
      speciesInvolvement[l] += a;
      sum[l] += a;
    }
  }
  // A composition shorter than nElems x S (no COMPELEMMATRIX) counts as zeros.
  std::vector<double> composition(static_cast<size_t>(E) * S, 0.0);
  std::copy_n(d.elementComposition.begin(), std::min(composition.size(), d.elementComposition.size()),
              composition.begin());
  std::vector<double> B(static_cast<size_t>(E) * R, 0.0);
  elementInvolvement.assign(E, 0.0);
  if (E > 0 && S > 0) {
    if (R > 0) blockMatMul(E, R, S, B.data(), E, composition.data(), E, Y.data(), S);
    // Weights each species' sum by its element content, so an element counts as involved once a
    // species containing it reacts.
    blockMatMul(E, 1, S, elementInvolvement.data(), E, composition.data(), E, speciesInvolvement.data(), S);
  }
  involvedElementCount = E - static_cast<int>(std::count_if(elementInvolvement.begin(), elementInvolvement.end(),
                                                            [](double v) { return v < kInvolved; }));
  uninvolvedSpeciesCount = static_cast<int>(
      std::count_if(speciesInvolvement.begin(), speciesInvolvement.end(), [](double v) { return v < kInvolved; }));
  LogTee& log = logMsg(2);
  log << "Ensuring Element balanced reactions: \n";
  for (int e = 0; e < E; ++e) {
    log << e << ":\t";
    for (int r = 0; r < R; ++r) log << B[e + static_cast<size_t>(E) * r] << " ";
    log << "\n";
  }
  log << std::flush;
}

// The plain layout: in each status every solid has its own column after the fluids, so NC = 3 and
// two solids give columns 3 and 4.
void ERAMatrix::allocateStatusArrays(const ReactionData& d, int NC, int np) {
  const int ns = std::max(d.ns, 0);
  const size_t M = size_t{1} << (np + ns);
  std::vector<int> columns(ns);
  for (int s = 0; s < ns; ++s) columns[s] = NC + s;
  m_pSolidColIndex.assign(M, columns);
}

void SolidERAMatrix::ensureElementBalance(const ReactionData& d, int NC, int np) {
  ERAMatrix::ensureElementBalance(d, NC, np);
  const int ns = std::max(d.ns, 0);
  const long solidBlock = static_cast<long>(np) * NC;
  // -1 marks a solid that no equilibrium reaction touches; buildStatusColumns keeps a column for
  // such a solid even when it is absent.
  firstEquilibriumReaction.assign(ns, -1);
  for (int s = 0; s < ns; ++s)
    for (int r = 0; r < d.neqr; ++r)
      if (!(coefficient(d, r, solidBlock + s) == 0.0)) {  // a NaN counts as involved
        firstEquilibriumReaction[s] = r;
        break;
      }
}

void SolidERAMatrix::build(const ReactionData& d, int NC, int np) {
  // Cleared before the early return below, so that no matrices from a previous build survive it.
  m_pStatusMatrix.clear();
  m_pColumnCount.clear();
  m_pbEQRInPlace.clear();
  // One entry per presence mask: the count doubles with every solid.
  if (np + std::max(d.ns, 0) > kMaxStatusMembers)
    fatalError(1, "ERROR! " + std::to_string(np) + " phases and " + std::to_string(d.ns) +
                      " solids (MODEL) would need 2^" + std::to_string(np + d.ns) +
                      " phase statuses, each with its own matrices; at most " + std::to_string(kMaxStatusMembers) +
                      " phases and solids together can be run. Exit...\n");
  // Without elements or equilibrium reactions no matrices are made, and only the solid column
  // numbers are filled.
  if (d.nElems <= 0 || d.neqr <= 0) {
    allocateStatusArrays(d, NC, np);
    return;
  }
  ensureElementBalance(d, NC, np);
  const int members = np + std::max(d.ns, 0);
  const size_t M = size_t{1} << members;
  m_pStatusMatrix.assign(M, {});
  m_pColumnCount.assign(M, 0);
  m_pbEQRInPlace.assign(M, {});
  m_pSolidColIndex.assign(M, {});
  std::vector<int> items;
  // Stops one short of M because the mask is t + 1: with 3 members M is 8, and t = 0 to 6 covers
  // masks 1 to 7. The last entry stays empty.
  for (size_t t = 0; t + 1 < M; ++t) {
    presentItems(static_cast<int>(t), members, items);
    buildStatusMatrix(d, NC, np, static_cast<int>(t), items);
  }
}

void SolidERAMatrix::buildStatusColumns(const ReactionData& d, int NC, int np, int t, const std::vector<int>& items) {
  const int ns = std::max(d.ns, 0);
  // The row count is the same for every status; only the number of columns changes. Rows run in
  // the order involved elements, uninvolved species, kinetic reactions.
  unitRowCount = uninvolvedSpeciesCount + std::max(d.nkr, 0);
  rowCount = involvedElementCount + unitRowCount;
  int& count = m_pColumnCount[t];
  count = NC;
  std::vector<int>& columns = m_pSolidColIndex[t];
  // Solids that keep a column are numbered without gaps after the fluids. With NC = 3 and two
  // solids in equilibrium reactions, of which only the second is present, the columns are -1 and 3
  // and the count is 4.
  columns.assign(ns, -1);
  for (int s = 0; s < ns; ++s)
    if (firstEquilibriumReaction[s] == -1 || std::find(items.begin(), items.end(), np + s) != items.end())
      columns[s] = count++;
  std::vector<bool>& inPlace = m_pbEQRInPlace[t];
  // An equilibrium reaction is marked false when it is the first one of a solid that has no column
  // in this status.
  inPlace.assign(std::max(d.neqr, 0), true);
  for (int s = 0; s < ns; ++s)
    if (firstEquilibriumReaction[s] >= 0 && columns[s] < 0) inPlace[firstEquilibriumReaction[s]] = false;
  LogTee& log = logMsg(2);
  log << "\nPrinting the m_pSolidColIndex Matrix:   ";
  for (int c : columns) log << c << "  ,  ";
  log << "\n\nPrinting the m_pbEQRInPlace Matrix:   ";
  for (bool b : inPlace) log << b << "  ,  ";
  log << std::endl;
}

void SolidERAMatrix::buildStatusMatrix(const ReactionData& d, int NC, int np, int t, const std::vector<int>& items) {
  {
    LogTee& log = logMsg(2);
    log << "status:" << t << "\ninds:    ";
    for (int i : items) log << i << ",   ";
    log << std::endl;
  }
  buildStatusColumns(d, NC, np, t, items);
  const int S = NC + std::max(d.ns, 0), E = std::max(d.nElems, 0), rows = rowCount, cols = m_pColumnCount[t];
  const std::vector<int>& solidColumns = m_pSolidColIndex[t];
  // Gives -1 for a solid without a column, so each use must test the result before indexing the
  // matrix.
  auto column = [&](int l) { return l < NC ? l : solidColumns[l - NC]; };
  std::vector<double>& m = m_pStatusMatrix[t];
  m.assign(static_cast<size_t>(rows) * cols, 0.0);
  auto at = [&](int row, int col) -> double& { return m[row + static_cast<size_t>(rows) * col]; };
  // Moves on only for involved elements, which keeps their rows packed at the top of the matrix.
  int i = -1;
  for (int e = 0; e < E; ++e) {
    if (!(elementInvolvement[e] > kInvolved)) continue;
    ++i;
    for (int l = 0; l < S; ++l) {
      const size_t k = e + static_cast<size_t>(E) * l;
      if (column(l) >= 0 && speciesInvolvement[l] > kInvolved && k < d.elementComposition.size())
        at(i, column(l)) = d.elementComposition[k];
    }
  }
  // Each uninvolved species with a column gets a row of its own, below the element rows, with a
  // single 1.
  int u = 0;
  for (int l = 0; l < S; ++l)
    if (column(l) >= 0 && u < unitRowCount && speciesInvolvement[l] < kInvolved) at(involvedElementCount + u++, column(l)) = 1.0;
  std::vector<bool> taken(S, false);
  // Each kinetic row takes the highest-numbered free species that occurs in kinetic but not in
  // equilibrium reactions, so solids are chosen before fluids. If species 1 and 3 qualify, the
  // first row takes 3 and the second 1; a row that finds none stays zero.
  for (int q = 0; q < std::max(d.nkr, 0); ++q)
    for (int l = S - 1; l >= 0; --l) {
      if (column(l) < 0 || !(kineticInvolvement[l] > kInvolved) || !(equilibriumInvolvement[l] < kInvolved) || taken[l])
        continue;
      taken[l] = true;
      at(involvedElementCount + uninvolvedSpeciesCount + q, column(l)) = 1.0;
      break;
    }
  LogTee& log = logMsg(2);
  log << "\nPrinting the Equilibrium Rate Annihilation Matrix: (" << rows << "x" << cols << "), status = " << t
      << "\n";
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) log << at(r, c) << "  ";
  log << std::endl;
}
