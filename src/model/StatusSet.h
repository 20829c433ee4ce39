#pragma once
// The phase-status catalogue of the run. A status is the bit mask of the
// present members (phases 0 .. np-1, then solids) minus one; the last status
// carries the pressure alone. The deck (COMPONENTTABLE) may fill the
// per-component phase masks; the catalogue itself is built by the formulations.
#include <cstddef>
#include <vector>

class ADScalar;

// A required phase never leaves a cell or a well node: its saturation is held
// at this floor, where it is no longer there to move.
inline constexpr double kRequiredPhaseFloor = 1e-10;

class StatusSet {
 public:
  // Fills statuses, statusPhases, requiredPhases and componentPhaseMask for np
  // phases, ns solids, nc components and statusCount statuses; logs one line
  // per status at level 2. Building again gives the same lists.
  void build(int np, int ns, int nc, int statusCount, bool thermal);
  // Black oil (gas 0, oil 1, water 2): oil and water required, water alone in
  // the water phase, component rows written in reverse order.
  void setBlackOilMasks();
  // Dead oil (water 0, oil 1): both phases required, each component in its own phase.
  void setDeadOilMasks();
  // True when the phase list holds every required phase.
  bool isAllowed(const std::vector<int>& phases) const;
  // The saturation a phase cannot fall below: the floor when it is required, else 0.
  double saturationFloor(int p) const {
    return p >= 0 && static_cast<size_t>(p) < requiredPhases.size() && requiredPhases[p] ? kRequiredPhaseFloor : 0.0;
  }
  // Empties the catalogue so that a later set-up builds it anew.
  void reset();

  // One bitset of np bits per component: bit j set when the component may
  // occupy phase j.
  std::vector<std::vector<bool>> componentPhaseMask;
  // Whether component c may occupy phase p (true where the mask has no entry).
  bool mayOccupy(int c, int p) const {
    return c < 0 || static_cast<size_t>(c) >= componentPhaseMask.size() ||
           static_cast<size_t>(p) >= componentPhaseMask[c].size() || componentPhaseMask[c][p];
  }
  // Whether component c's mask lets it into phase p (false past the mask's end).
  bool admits(int c, int p) const {
    const std::vector<bool>& mask = componentPhaseMask[c];
    return p >= 0 && static_cast<size_t>(p) < mask.size() && mask[p];
  }
  std::vector<int> firstComponentOfPhase;
  std::vector<bool> requiredPhases;
  std::vector<std::vector<int>> statuses;      // members of each status, ascending
  std::vector<std::vector<int>> statusPhases;  // the phases among them
  // Residual row, within a cell, of conservation row k.
  std::vector<int> componentOrder;
};

// Status index of np phase fractions (-1 when none is present). Fractions
// below 1e-12 become 0 and the others are divided by 1 minus the removed sum.
int statusFromPhaseFractions(double* fractions, int np);
// The same on the values only: derivative lists are left as they are.
int statusFromPhaseFractionsAD(ADScalar* fractions, int np);
