#pragma once
// The phase-status catalogue of the run. The deck (COMPONENTTABLE) fills the
// per-component phase masks; the catalogue itself is built by the formulations.
#include <vector>

class StatusSet {
 public:
  // Empties the catalogue so that a later set-up builds it anew.
  void reset();

  // One bitset of np bits per component: bit j set when the component may
  // occupy phase j.
  std::vector<std::vector<bool>> componentPhaseMasks;
  std::vector<int> firstComponentOfPhase;
  std::vector<bool> requiredPhases;
  std::vector<std::vector<int>> statuses;
  std::vector<std::vector<int>> statusPhases;
  std::vector<int> componentOrder;
};

class ADScalar;
// Status index of np phase fractions (-1 when none is present). Fractions
// below 1e-12 become 0 and the others are divided by 1 minus the removed sum.
int statusFromPhaseFractions(double* fractions, int np);
// The same on the values only: derivative lists are left as they are.
int statusFromPhaseFractionsAD(ADScalar* fractions, int np);
