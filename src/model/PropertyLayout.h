#pragma once
// Slot layout of the per-cell property row: first slot and count of every
// block, laid end to end, and the counts the physics sizes its arrays by.
#include <string>
#include <vector>

// Energy unit of the thermal runs: kJ. "ENTHALPY" is in kJ/kmol, "ENERGY_TOT"
// in kJ, the rock heat capacity in kJ/(m3 K), conductivities in
// kJ/(m day K); a pressure-volume product in bar m3 is this many kJ.
constexpr double kJoulesPerBarCubicMetre = 100.0;

// Slot blocks a run leaves out of its rows when nothing it runs reads them:
// such a block takes no slots and its first slot is the next block's.
enum OmittedSlots : unsigned {
  kOmitHeat = 1u << 0,            // "ENTHALPY_%d", "ENERGY_TOT"
  kOmitGamma = 1u << 1,           // "GAMMA_%d"
  kOmitMechanics = 1u << 2,       // "VSTRAIN", "VSTRAINP", "VSTRESS", the two coupling slots
  kOmitEquilibrium = 1u << 3,     // "EQUIL_PRES"
  kOmitComponentBlock = 1u << 4,  // the per-component block of the reactive formulations
};

struct PropertyLayout {
  // Counts.
  int nb = 0;
  int np = 0;
  int nc = 0;               // composition entries: components plus ions
  int ncUnknowns = 0;       // component unknowns; raised by the reactive formulations
  int ncWithSolids = 0;     // nc + ns; raised by the reactive formulations
  int nIons = 0, nElems = 0, ns = 0, nkr = 0, neqr = 0;  // clamped at 0
  int total = 0;            // row length
  int totalWorking = 0;     // row length; raised by the reactive formulations
  int unknownBlockKinds = 2;
  int statusPhaseSlots = 3;  // max(np + 1, 3)
  int wellEntryOne = 1;
  int wellEntryZero = 0;
  int geomechanicsEntry = 0;
  // Written by the formulation constructed last.
  int statusCount = 0;           // statuses of the reservoir status table
  int conservationRowCount = 0;  // conservation rows per cell, flux vector length
  int cellRowCount = 0;          // residual rows per cell
  int pressureOnlyStatus = -1;   // statusCount - 1 once the status tables are made
  unsigned omitted = 0;          // OmittedSlots
  // Restart rows keep every block, whatever the run omits: the stored width,
  // and the row slot of each stored slot (-1 for an omitted one; empty when
  // nothing is omitted).
  int storedTotal = 0;
  std::vector<int> rowSlotOfStored;

  // First slots.
  int PRES = 0, TEMP = 1;
  int DENSITY = 0, MASS_DENSITY = 0, MOBILITY = 0, COMP_MOLES = 0;
  int XCP = 0;            // phase-major: XCP + p * nc + c
  int COMPONENT_BLOCK = 0;
  int SAT = 0, FUG = 0, ZC = 0, NU = 0, GAMMA = 0;
  int PV = 0, PC_COEF = 0, PC = 0, DENSITY_TOT = 0, ENTHALPY = 0, ENERGY_TOT = 0;
  int VISCOSITY = 0, VSTRAIN = 0, VSTRAINP = 0, VSTRESS = 0, COUPLING = 0;
  int EQUIL_PRES = 0, SOLIDS = 0, KINETIC_RATES = 0, EQUIL_REACTIONS = 0;
  // Per component: what the last accepted step's balance left unplaced in
  // the cell (its converged residual), owed by the next step. Constants; 0
  // where nothing is carried.
  int CARRIED = 0;

  int xcp(int phase, int component) const { return XCP + phase * nc + component; }
  bool holds(OmittedSlots blocks) const { return (omitted & blocks) == 0; }
  // Name of a slot ("PRES", "SAT_1", "XCP_p1_c2", ...); empty for reserved slots.
  std::string slotName(int slot) const;
};

// The name of every slot of a stored row (every block, whatever the run
// omits), by phase and component name: "PRES", "SAT_WATER", "XCP_OIL_C1",
// "GAMMA_1", ... Names missing from the lists are numbered from 1.
std::vector<std::string> storedSlotNames(const PropertyLayout& layout, const std::vector<std::string>& phases,
                                         const std::vector<std::string>& components);

// The run's layout; written once by computePropertyLayout. A constant-
// initialised global rather than a function-local static: the accessor is
// read tens of millions of times a run and then costs no guard check.
extern constinit PropertyLayout theRunPropertyLayout;
inline PropertyLayout& propertyLayout() { return theRunPropertyLayout; }

void computePropertyLayout(int nc, int np, int nb, int nElems, int nIons, int ns, int nkr, int neqr,
                           unsigned omitted = 0);
// The same computation into a given record.
void computePropertyLayout(PropertyLayout& layout, int nc, int np, int nb, int nElems, int nIons, int ns, int nkr,
                           int neqr, unsigned omitted = 0);
