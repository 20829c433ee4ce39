#pragma once
// The built-in component library of the equation of state: critical data,
// thermal coefficients and the binary interaction matrix of 29 components,
// and the saturated-steam table of the thermal properties.
// The matrix is symmetric, so the deck's component order never changes a pair.

struct LibraryComponent {
  const char* name;
  double tc, pc, acentric, mw, vc, tb;
  int compId;
  double enthA, enthB, enthC, enthD, enthE, enthF;  // as stored; C..F are scaled on lookup
  double hvr;
  double cpg1, cpg2, cpg3, cpg4;
};

#include <vector>

constexpr int kLibraryComponentCount = 29;
constexpr int kSteamTableRows = 68;

// Entry of a name (exact, case-sensitive), -1 when absent.
int findLibraryComponent(const char* name);
const LibraryComponent& libraryComponent(int entry);
// Appends the rows of the saturated-steam table to its six columns.
void appendSteamTable(std::vector<std::vector<double>>& columns);
// k_ij of the library matrix (k_ij = k_ji).
double libraryInteraction(int rowEntry, int columnEntry);
