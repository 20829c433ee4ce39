#pragma once
// Two-phase, two-component dead oil: water (phase 0) holds only component 0,
// oil (phase 1) only component 1, and both phases are present in every cell
// (status 2 is the only admissible one).
//
// DeadOilFormulation, the equation pair the sequential halves split:
//   unknowns "PRES" and "SAT" of phase 0;
//   row 0 the balance of the total moles, row 1 the balance of component 0.
// DeadOilFormulationFlow (pressure step): unknown "PRES", row 0 total moles;
//   the saturations carry the values of the last transport step.
// DeadOilFormulationTransport (saturation step): unknown "SAT" of phase 0,
//   row 0 moles of component 0; the pressure carries the value of the last
//   flow step.
// No status switches. Every connection is evaluated as a linear stencil.
#include <vector>

#include "reservoir/NonlinearFormulation.h"
#include "reservoir/PhaseSplit.h"

class DeadOilFormulation : public NonlinearFormulation {
 public:
  DeadOilFormulation();

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void setVariablesFromFlash(ADScalar* row, CellFlashState& flashState, int cell, int& status,
                             Fluid& fluid) override;
  void computeCellProperties(ADScalar* row, int cell, double rockVolume, int status, Fluid& fluid) override;
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void fillStatusTable(std::vector<int>& table) override;
  void computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row, const double* oldRow) override;
  void startConnectionFluxes(const ReservoirModule& module) override { faces_.start(module); }
  void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt, ADScalar* rows,
                            double* scales) override;
  void addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount, double dt) override;
  // computeAdvectiveFlux over a dense two-point face of the module's dense
  // flux path (G the connection's constant gravity term).
  template <class Face, class T>
  void denseFlux(const Face& face, double G, double dt, T* flux) const {
    T potential, phaseFlux;
    phaseFluxes(face, G, dt, flux, potential, phaseFlux);
  }

 protected:
  // Which balances the class writes: total moles, moles of component 0, in row order.
  struct Rows {
    bool total, water;
  };
  explicit DeadOilFormulation(Rows rows);
  // Status table over statuses with an admissible phase list: "PRES" (and
  // "TEMP") when pressure, the saturations but the last when saturations.
  void fillTable(std::vector<int>& table, bool pressure, bool saturations) const;
  void saturationClosure(ADScalar* row) const;
  bool denseCellTotals(ADScalar* row, const std::vector<int>& P) const;

  SplitLocalFaces faces_;

 private:
  template <class T, class Face, class Gravity>
  void phaseFluxes(const Face& face, const Gravity& G, double dt, T* flux, T& potential, T& phaseFlux) const;

  Rows rows_;
  ADScalar potential_, phaseFlux_;
};

// The phases' own fluxes into the formulation's rows (total moles, weighed;
// moles of component 0), over any face.
template <class T, class Face, class Gravity>
void DeadOilFormulation::phaseFluxes(const Face& face, const Gravity& G, double dt, T* flux, T& potential,
                                     T& phaseFlux) const {
  const PropertyLayout& L = propertyLayout();
  const int water = rows_.total ? 1 : 0;
  for (int k = 0; k < conservationRows; ++k) flux[k] = 0.0;
  for (int j = 0; j < L.np; ++j) {
    const bool inA = face.present(0, j), inB = face.present(1, j);
    if (!inA && !inB) continue;
    const int rho = L.MASS_DENSITY + j;
    gravityPotential(potential, G, face.value(0, rho), face.value(1, rho), face.value(0, L.SAT + j),
                     face.value(1, L.SAT + j), inA, inB);
    face.addPotential(potential, j);
    const int up = valueOf(potential) > 0.0 ? 1 : 0;
    if (!face.present(up, j)) continue;
    phaseFlux = (dt * potential) * (face.value(up, L.MOBILITY + j) * face.value(up, L.DENSITY + j));
    if (rows_.total)
      flux[0] += phaseFlux * (balanceWeight(0) * face.value(up, L.xcp(j, 0)) +
                              balanceWeight(1) * face.value(up, L.xcp(j, 1)));
    if (rows_.water) flux[water] += phaseFlux * face.value(up, L.xcp(j, 0));
  }
}

class DeadOilFormulationFlow : public DeadOilFormulation {
 public:
  DeadOilFormulationFlow();
  void computeSecondaryVariables(ADScalar* row, int status) override;
  void fillStatusTable(std::vector<int>& table) override;
  int getSequentialUnknown() override;
};

class DeadOilFormulationTransport : public DeadOilFormulation {
 public:
  DeadOilFormulationTransport();
  void fillStatusTable(std::vector<int>& table) override;
  int getSequentialUnknown() override;
  // With the flow step's total velocities: water's share of each, the
  // pressure's own flux only without them.
  void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt, ADScalar* rows,
                            double* scales) override;

  // The total velocity of every connection (the weighed sum over the phases
  // of upstream mobility x molar density x potential) on the flow half's
  // module and formulation, for the transport half to split.
  void takeVelocities(ReservoirModule& flowModule, const NonlinearFormulation& flow);
  bool componentFluxValues(ReservoirModule& module, int connection, double dt, double* out) override;
  // computeAdvectiveFlux over a dense two-point face (see DeadOilFormulation::denseFlux).
  template <class Face, class T>
  void denseFlux(const Face& face, int connection, double G, double dt, T* flux) {
    if (static_cast<size_t>(connection) >= velocities.size()) return DeadOilFormulation::denseFlux(face, G, dt, flux);
    static PhaseSplitOf<T> split;
    waterShare(split, face, G, velocities[static_cast<size_t>(connection)], dt, flux[0]);
  }
  std::vector<double> velocities;

 private:
  // Water's share out of the total velocity u over dt.
  template <class T, class Face, class Gravity>
  void waterShare(PhaseSplitOf<T>& split, const Face& face, const Gravity& G, double u, double dt, T& out) const {
    const PropertyLayout& L = propertyLayout();
    split.gather(face, G, true, *this);
    out = 0.0;
    for (int j = 0; j < L.np; ++j)
      if (split.share(j, u, dt)) out += split.phaseFlux * face.value(split.upstream[j], L.xcp(j, 0));
  }
  PhaseSplitOf<ADScalar> split_;
  PhaseSplitOf<double> values_;
};
