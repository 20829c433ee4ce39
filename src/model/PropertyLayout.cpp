/*
 * Assigns each block of a cell's property row its first slot and turns slots back into names.
 * computePropertyLayout checks the counts, then walks the blocks in a fixed order with two running
 * positions, one for the run's row and one for the stored row that keeps every block. slotName
 * searches the run's row, while storedSlotNames rebuilds a layout with nothing omitted and labels
 * that. A block added, resized or moved has to be changed in the size formula, the walk and both
 * naming functions together.
 */
#include "model/PropertyLayout.h"

#include <algorithm>
#include <climits>
#include <string>

#include "core/Fatal.h"

// constinit makes the compiler reject any initialiser that would have to run at start-up, so the
// layout can be read even from the constructors of other globals.
constinit PropertyLayout theRunPropertyLayout{};

void computePropertyLayout(int nc, int np, int nb, int nElems, int nIons, int ns, int nkr, int neqr,
                           unsigned omitted) {
  computePropertyLayout(propertyLayout(), nc, np, nb, nElems, nIons, ns, nkr, neqr, omitted);
}

// Leaves statusCount, conservationRowCount, cellRowCount and pressureOnlyStatus untouched, but
// resets ncUnknowns, ncWithSolids and totalWorking to their plain values. A formulation that
// raises those three has to do so after this call.
void computePropertyLayout(PropertyLayout& L, int nc, int np, int nb, int nElems, int nIons, int ns, int nkr,
                           int neqr, unsigned omitted) {
  // Counts and slots are summed and multiplied in 64 bits; a row that no int
  // can index ends the run instead of wrapping.
  const long long P = np;
  const long long N = static_cast<long long>(nc) + nIons;  // ions enter unclamped
  const long long S = std::max(ns, 0), R = std::max(nkr, 0), Q = std::max(neqr, 0);
  // Sum of all blocks before omission, so it must match the block calls below. XCP, FUG and GAMMA
  // give 3PN - N, and the four per-component blocks turn that into 3PN + 3N. Nine blocks hold one
  // value per phase, and the single values with the coupling pair make 11. For P = 2 and N = 3
  // without solids or reactions this is 18 + 18 + 9 + 11 = 56.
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
  // The map is filled by appending, so a repeated computation must start from an empty one.
  L.rowSlotOfStored.clear();
  if (omitted) L.rowSlotOfStored.reserve(static_cast<size_t>(total));

  // at: the row's next slot; stored: the same in a row of every block.
  long long at = 0, stored = 0;
  // Returns the first slot of a block and moves on by its length; an omitted block advances only
  // the stored position. With P = 2 and N = 3, XCP ends at slot 16. If COMPONENT_BLOCK is omitted,
  // it and SAT both start at 17, stored slots 17 to 19 map to -1 and stored slot 20 maps to row
  // slot 17.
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
  // Omitted blocks get count 0 here because their first slot is also that of the next kept block.
  // Without heat, ENTHALPY, ENERGY_TOT and VISCOSITY are the same number, and a non-zero count
  // would give a viscosity slot the name of an enthalpy.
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
    // Inverts the phase-major order of xcp: with N = 3, offset 4 is phase 4 / 3 + 1 = 2 and
    // component 4 % 3 + 1 = 2. The test on N above keeps this from dividing by zero.
    const int k = s - XCP;
    return "XCP_p" + std::to_string(k / N + 1) + "_c" + std::to_string(k % N + 1);
  }
  return std::string();
}

std::vector<std::string> storedSlotNames(const PropertyLayout& layout, const std::vector<std::string>& phases,
                                         const std::vector<std::string>& components) {
  // The stored row is the row of a run that omits nothing.
  PropertyLayout L;
  // layout.nc already includes the ions, so they are taken off before the computation adds them
  // again. With nothing omitted, the first slots of L are positions in the stored row.
  computePropertyLayout(L, layout.nc - layout.nIons, layout.np, layout.nb, layout.nElems, layout.nIons, layout.ns,
                        layout.nkr, layout.neqr, 0);
  const int P = L.np, N = L.nc;
  // An empty name falls back to the number just as a missing one does, so a label never ends in a
  // bare underscore.
  auto named = [](const std::vector<std::string>& names, int k) {
    return static_cast<std::size_t>(k) < names.size() && !names[static_cast<std::size_t>(k)].empty()
               ? names[static_cast<std::size_t>(k)]
               : std::to_string(k + 1);
  };
  std::vector<std::string> out(static_cast<std::size_t>(L.storedTotal));
  // The kind picks the suffix: '1' none, 'p' phase, 'c' component, 'x' phase and component in
  // phase-major order, and otherwise a number from 1.
  auto put = [&](int first, int count, const std::string& name, char kind) {
    for (int k = 0; k < count; ++k) {
      std::string& slot = out[static_cast<std::size_t>(first + k)];
      if (kind == '1') slot = name;
      else if (kind == 'p') slot = name + named(phases, k);
      else if (kind == 'c') slot = name + named(components, k);
      else if (kind == 'x') slot = name + named(phases, k / N) + "_" + named(components, k % N);
      else slot = name + std::to_string(k + 1);
    }
  };
  put(L.PRES, 1, "PRES", '1');
  put(L.TEMP, 1, "TEMP", '1');
  put(L.DENSITY, P, "DENSITY_", 'p');
  put(L.MASS_DENSITY, P, "MASS_DENSITY_", 'p');
  put(L.MOBILITY, P, "MOBILITY_", 'p');
  put(L.COMP_MOLES, N, "COMP_MOLES_", 'c');
  put(L.XCP, P * N, "XCP_", 'x');
  put(L.COMPONENT_BLOCK, N, "COMPONENT_BLOCK_", 'c');
  put(L.SAT, P, "SAT_", 'p');
  put(L.FUG, P * N, "FUG_", 'x');
  put(L.ZC, N, "ZC_", 'c');
  put(L.NU, P, "NU_", 'p');
  put(L.GAMMA, (P - 1) * N, "GAMMA_", 'n');
  put(L.PV, 1, "PV", '1');
  put(L.PC_COEF, P, "PC_COEF_", 'p');
  put(L.PC, P, "PC_", 'p');
  put(L.DENSITY_TOT, 1, "DENSITY_TOT", '1');
  put(L.ENTHALPY, P, "ENTHALPY_", 'p');
  put(L.ENERGY_TOT, 1, "ENERGY_TOT", '1');
  put(L.VISCOSITY, P, "VISCOSITY_", 'p');
  put(L.VSTRAIN, 1, "VSTRAIN", '1');
  put(L.VSTRAINP, 1, "VSTRAINP", '1');
  put(L.VSTRESS, 1, "VSTRESS", '1');
  // The two coupling slots have one first slot in the layout but different meanings, so they are
  // labelled one by one.
  put(L.COUPLING, 1, "COUPLING_PRES", '1');
  put(L.COUPLING + 1, 1, "COUPLING_TEMP", '1');
  put(L.EQUIL_PRES, 1, "EQUIL_PRES", '1');
  put(L.CARRIED, N, "CARRIED_", 'c');
  put(L.SOLIDS, L.ns, "SOLIDS_", 'n');
  put(L.KINETIC_RATES, L.nkr, "KINETIC_RATE_", 'n');
  put(L.EQUIL_REACTIONS, L.neqr, "EQUIL_REACTION_", 'n');
  return out;
}
