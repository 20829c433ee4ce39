#include "model/PropertyLayout.h"

#include <algorithm>
#include <climits>
#include <string>

#include "core/Fatal.h"

constinit PropertyLayout theRunPropertyLayout{};

void computePropertyLayout(int nc, int np, int nb, int nElems, int nIons, int ns, int nkr, int neqr,
                           unsigned omitted) {
  computePropertyLayout(propertyLayout(), nc, np, nb, nElems, nIons, ns, nkr, neqr, omitted);
}

void computePropertyLayout(PropertyLayout& L, int nc, int np, int nb, int nElems, int nIons, int ns, int nkr,
                           int neqr, unsigned omitted) {
  // Counts and slots are summed and multiplied in 64 bits; a row that no int
  // can index ends the run instead of wrapping.
  const long long P = np;
  const long long N = static_cast<long long>(nc) + nIons;  // ions enter unclamped
  const long long S = std::max(ns, 0), R = std::max(nkr, 0), Q = std::max(neqr, 0);
  const long long total = 3 * P * N + 9 * P + 3 * N + 11 + S + R + Q;
  if (P < 0 || N < 0 || N + S > INT_MAX || total > INT_MAX)
    fatalError(1, "ERROR! The property row of a cell would hold " + std::to_string(total) + " values for " +
                      std::to_string(N) + " components and ions and " + std::to_string(P) +
                      " phases: these counts are too large. Exit...\n");
  L.nb = nb;
  L.np = np;
  L.nc = static_cast<int>(N);
  L.ncUnknowns = L.nc;
  L.nIons = std::max(nIons, 0);
  L.nElems = std::max(nElems, 0);
  L.ns = static_cast<int>(S);
  L.nkr = static_cast<int>(R);
  L.neqr = static_cast<int>(Q);
  L.ncWithSolids = static_cast<int>(N + S);
  L.unknownBlockKinds = 2;
  L.statusPhaseSlots = std::max(np + 1, 3);
  L.wellEntryOne = 1;
  L.wellEntryZero = 0;
  L.geomechanicsEntry = 0;
  L.omitted = omitted;
  L.rowSlotOfStored.clear();
  if (omitted) L.rowSlotOfStored.reserve(static_cast<size_t>(total));

  // at: the row's next slot; stored: the same in a row of every block.
  long long at = 0, stored = 0;
  auto block = [&](long long count, unsigned kind = 0) {
    const int first = static_cast<int>(at);
    const bool kept = (omitted & kind) == 0;
    if (omitted)
      for (long long k = 0; k < count; ++k) L.rowSlotOfStored.push_back(kept ? static_cast<int>(at + k) : -1);
    stored += count;
    if (kept) at += count;
    return first;
  };
  L.PRES = block(1);
  L.TEMP = block(1);
  L.DENSITY = block(P);
  L.MASS_DENSITY = block(P);
  L.MOBILITY = block(P);
  L.COMP_MOLES = block(N);
  L.XCP = block(P * N);
  L.COMPONENT_BLOCK = block(N, kOmitComponentBlock);
  L.SAT = block(P);
  L.FUG = block(P * N);
  L.ZC = block(N);
  L.NU = block(P);
  L.GAMMA = block((P - 1) * N, kOmitGamma);
  L.PV = block(1);
  L.PC_COEF = block(P);
  L.PC = block(P);
  L.DENSITY_TOT = block(1);
  L.ENTHALPY = block(P, kOmitHeat);
  L.ENERGY_TOT = block(1, kOmitHeat);
  L.VISCOSITY = block(P);
  L.VSTRAIN = block(1, kOmitMechanics);
  L.VSTRAINP = block(1, kOmitMechanics);
  L.VSTRESS = block(1, kOmitMechanics);
  L.COUPLING = block(2, kOmitMechanics);
  L.EQUIL_PRES = block(1, kOmitEquilibrium);
  L.CARRIED = block(N);
  L.SOLIDS = block(L.ns);
  L.KINETIC_RATES = block(L.nkr);
  L.EQUIL_REACTIONS = block(L.neqr);
  L.total = static_cast<int>(at);
  L.totalWorking = L.total;
  L.storedTotal = static_cast<int>(stored);
}

std::string PropertyLayout::slotName(int s) const {
  struct Named {
    int first;
    int count;
    const char* name;
    bool numbered;
  };
  const int P = np, N = nc;
  const int G = holds(kOmitGamma) ? (P - 1) * N : 0, H = holds(kOmitHeat) ? P : 0, E = holds(kOmitHeat) ? 1 : 0;
  const int M = holds(kOmitMechanics) ? 1 : 0, Q = holds(kOmitEquilibrium) ? 1 : 0;
  const Named blocks[] = {
      {PRES, 1, "PRES", false},          {TEMP, 1, "TEMP", false},
      {DENSITY, P, "DENSITY_", true},    {MASS_DENSITY, P, "MASS_DENSITY_", true},
      {MOBILITY, P, "MOBILITY_", true},  {COMP_MOLES, N, "COMP_MOLES_", true},
      {SAT, P, "SAT_", true},            {FUG, N, "FUG_", true},
      {ZC, N, "ZC_", true},              {NU, P, "NU_", true},
      {GAMMA, G, "GAMMA_", true},        {PV, 1, "PV", false},
      {PC_COEF, P, "PC_COEF_", true},    {PC, P, "PC_", true},
      {DENSITY_TOT, 1, "DENSITY_TOT", false}, {ENTHALPY, H, "ENTHALPY_", true},
      {ENERGY_TOT, E, "ENERGY_TOT", false},   {VISCOSITY, P, "VISCOSITY_", true},
      {VSTRAIN, M, "VSTRAIN", false},    {VSTRAINP, M, "VSTRAINP", false},
      {VSTRESS, M, "VSTRESS", false},    {EQUIL_PRES, Q, "EQUIL_PRES", false},
      {CARRIED, N, "CARRIED_", true},
  };
  for (const Named& b : blocks) {
    if (s < b.first || s >= b.first + b.count) continue;
    return b.numbered ? b.name + std::to_string(s - b.first + 1) : std::string(b.name);
  }
  if (N > 0 && s >= XCP && s < XCP + P * N) {
    const int k = s - XCP;
    return "XCP_p" + std::to_string(k / N + 1) + "_c" + std::to_string(k % N + 1);
  }
  return std::string();
}
