#pragma once
// Equilibrium Rate Annihilation matrices: per phase status, the combination of
// a cell's species rows that cancels the rates of the equilibrium reactions
// (element rows, unit rows of species in no reaction, one unit row per kinetic
// reaction), so that the freed rows can hold the equilibrium residuals. Built
// once per set-up for every status; the cell loop only looks its status up.
// Storage grows as 2^(np + ns): one matrix per presence mask.
#include <cstddef>
#include <vector>

class ReactionData;

class ERAMatrix {
 public:
  ERAMatrix() = default;
  ERAMatrix(const ERAMatrix&) = default;
  ERAMatrix& operator=(const ERAMatrix&) = default;
  virtual ~ERAMatrix() = default;

  // All statuses of NC fluid species and np phases (the solid count, the
  // elements and the reactions come from data).
  virtual void build(const ReactionData& data, int NC, int np) = 0;
  // Involvement sums, element and species counts, and the level-2 print of
  // the element balance of every reaction.
  virtual void ensureElementBalance(const ReactionData& data, int NC, int np);
  // Every solid has its own column in every status: NC, NC + 1, ...
  virtual void allocateStatusArrays(const ReactionData& data, int NC, int np);
  // Columns and in-place equilibrium reactions of status t, whose present
  // items (phases, then np + solid) are given.
  virtual void buildStatusColumns(const ReactionData& data, int NC, int np, int t, const std::vector<int>& items) = 0;

  // Column of solid s in status t; -1 when it has none or the status has no entry.
  int solidColumn(int t, int s) const {
    if (t < 0 || static_cast<size_t>(t) >= m_pSolidColIndex.size()) return -1;
    const std::vector<int>& c = m_pSolidColIndex[t];
    return static_cast<size_t>(s) < c.size() ? c[s] : -1;
  }
  // No ERA matrices exist (no elements or no equilibrium reaction).
  bool empty() const { return m_pColumnCount.empty(); }

  // Per status (presence mask t + 1); empty containers stand for null arrays.
  std::vector<std::vector<double>> m_pStatusMatrix;  // (row, column) at row + rowCount * column
  std::vector<std::vector<bool>> m_pbEQRInPlace;     // one bit per equilibrium reaction
  std::vector<std::vector<int>> m_pSolidColIndex;    // column of each solid, -1 for none
  std::vector<int> m_pColumnCount;                   // NC plus the solids with a column

  std::vector<double> speciesInvolvement;      // S: sum of |coefficient| over all reactions
  std::vector<double> elementInvolvement;      // nElems
  std::vector<double> kineticInvolvement;      // S: kinetic reactions only
  std::vector<double> equilibriumInvolvement;  // S: equilibrium reactions only
  int rowCount = 0;
  int uninvolvedSpeciesCount = 0;
  int involvedElementCount = 0;
  int unitRowCount = 0;

 protected:
  // Present items of status t: the set bits of mask t + 1 over np phases and ns solids.
  static void presentItems(int t, int members, std::vector<int>& items);
};

class SolidERAMatrix : public ERAMatrix {
 public:
  void build(const ReactionData& data, int NC, int np) override;
  void ensureElementBalance(const ReactionData& data, int NC, int np) override;
  void buildStatusColumns(const ReactionData& data, int NC, int np, int t, const std::vector<int>& items) override;
  // Builds and prints the matrix of status t.
  void buildStatusMatrix(const ReactionData& data, int NC, int np, int t, const std::vector<int>& items);

  // Per solid: the first equilibrium reaction that involves it, -1 for none.
  std::vector<int> firstEquilibriumReaction;
};
