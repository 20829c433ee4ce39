/*
 * Gives each property of a cell its place in one long row. The layout is built by handing out
 * consecutive slot ranges sized from the component, phase, ion and reaction counts, and slotName
 * turns a slot number back into a readable name. The program shares one layout through
 * propertyLayout(), which must be computed before its offsets are read; new counts shift the
 * offsets, so rows filled under the old counts no longer match.
 */
#include "simulation/PropertyLayout.h"

#include <algorithm>

PropertyLayout& propertyLayout() {
  static PropertyLayout layout;
  return layout;
}

void computePropertyLayout(int nc, int np, int nb, int nElems, int nIons, int ns, int nkr, int neqr) {
  computePropertyLayout(propertyLayout(), nc, np, nb, nElems, nIons, ns, nkr, neqr);
}

void computePropertyLayout(PropertyLayout& L, int nc, int np, int nb, int nElems, int nIons, int ns, int nkr,
                           int neqr) {
  const int P = np;
  const int N = nc + nIons;  // ions enter unclamped
  L.nb = nb;
  L.np = P;
  L.nc = N;
  L.ncUnknowns = N;
  // Negative counts become zero, since a negative block size would move the running offset back
  // and let later blocks overlap.
  L.nIons = std::max(nIons, 0);
  L.nElems = std::max(nElems, 0);
  L.ns = std::max(ns, 0);
  L.nkr = std::max(nkr, 0);
  L.neqr = std::max(neqr, 0);
  L.ncWithSolids = N + L.ns;
  L.unknownBlockKinds = 2;
  L.statusPhaseSlots = std::max(P + 1, 3);
  L.wellEntryOne = 1;
  L.wellEntryZero = 0;
  L.geomechanicsEntry = 0;

  int at = 0;
  // Call order is slot order. With nc = 2, np = 2 and no ions, PRES is 0, TEMP 1, DENSITY 2 to 3,
  // COMP_MOLES 8 to 9 and XCP 10 to 13.
  auto block = [&at](int count) {
    const int first = at;
    at += count;
    return first;
  };
  L.PRES = block(1);
  L.TEMP = block(1);
  L.DENSITY = block(P);
  L.MASS_DENSITY = block(P);
  L.MOBILITY = block(P);
  L.COMP_MOLES = block(N);
  L.XCP = block(P * N);
  L.COMPONENT_BLOCK = block(N);
  L.SAT = block(P);
  L.FUG = block(P * N);
  L.ZC = block(N);
  L.NU = block(P);
  L.GAMMA = block((P - 1) * N);
  L.PV = block(1);
  L.PC_COEF = block(P);
  L.PC = block(P);
  L.DENSITY_TOT = block(1);
  L.ENTHALPY = block(P);
  L.ENERGY_TOT = block(1);
  L.VISCOSITY = block(P);
  L.VSTRAIN = block(1);
  L.VSTRAINP = block(1);
  L.VSTRESS = block(1);
  L.COUPLING = block(2);
  L.EQUIL_PRES = block(1);
  L.SOLIDS = block(L.ns);
  L.KINETIC_RATES = block(L.nkr);
  L.EQUIL_REACTIONS = block(L.neqr);
  L.total = at;
  L.totalWorking = at;
}

std::string PropertyLayout::slotName(int s) const {
  struct Named {
    int first;
    int count;
    const char* name;
    bool numbered;
  };
  const int P = np, N = nc;
  const Named blocks[] = {
      {PRES, 1, "PRES", false},          {TEMP, 1, "TEMP", false},
      {DENSITY, P, "DENSITY_", true},    {MASS_DENSITY, P, "MASS_DENSITY_", true},
      {MOBILITY, P, "MOBILITY_", true},  {COMP_MOLES, N, "COMP_MOLES_", true},
      {SAT, P, "SAT_", true},            {FUG, N, "FUG_", true},
      {ZC, N, "ZC_", true},              {NU, P, "NU_", true},
      {GAMMA, (P - 1) * N, "GAMMA_", true}, {PV, 1, "PV", false},
      {PC_COEF, P, "PC_COEF_", true},    {PC, P, "PC_", true},
      {DENSITY_TOT, 1, "DENSITY_TOT", false}, {ENTHALPY, P, "ENTHALPY_", true},
      {ENERGY_TOT, 1, "ENERGY_TOT", false},   {VISCOSITY, P, "VISCOSITY_", true},
      {VSTRAIN, 1, "VSTRAIN", false},    {VSTRAINP, 1, "VSTRAINP", false},
      {VSTRESS, 1, "VSTRESS", false},    {EQUIL_PRES, 1, "EQUIL_PRES", false},
  };
  for (const Named& b : blocks) {
    // The range is half-open, so an empty block, such as GAMMA with one phase, matches no slot.
    if (s < b.first || s >= b.first + b.count) continue;
    return b.numbered ? b.name + std::to_string(s - b.first + 1) : std::string(b.name);
  }
  // XCP runs phase by phase with the components inside. With N = 2 and XCP = 10, slot 12 gives k =
  // 2, hence XCP_p2_c1.
  if (N > 0 && s >= XCP && s < XCP + P * N) {
    const int k = s - XCP;
    return "XCP_p" + std::to_string(k / N + 1) + "_c" + std::to_string(k % N + 1);
  }
  // Slots in neither group, such as COUPLING or SOLIDS, have no name.
  return std::string();
}
