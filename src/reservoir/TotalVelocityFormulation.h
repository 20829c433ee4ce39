#pragma once
// Total-velocity forms of the natural-variable formulation. Every cell
// operation (closure, status, properties, limits, checks) is the natural one;
// each connection b adds one unknown, its total velocity u_b (the velocity of
// the connection's block of the second kind), and one equation after the rows
// of all cells (row nb x E + b):
//   u_b - sum over the phases j present upstream of w_j W_j,
// W_j the phase's potential (which picks its upstream cell), w_j its upstream
// mobility (times molar density in the molar forms). Phase j carries
//   (u_b + sum over k of w_k (W_j - W_k)) w_j / sum of w,
// the fractional flow with the gravity and capillary differences between the
// phases: with the connection equation met it is w_j W_j, so water still
// sinks through oil where u_b is 0.
//
// NaturalVariableFormulationTotalVelocity: u_b a volume rate; the NC
//   component rows of the natural formulation.
// TotalVelocityFormulationFT: u_b a molar rate; row 0 the total moles
//   (receives u_b dt), rows 1 .. NC-1 components 1 .. NC-1.
// The sequential halves of the molar form:
//   TotalVelocityFormulationFlow: unknown "PRES" of every cell; row 0 the
//     total moles, each connection moving dt x sum of w_j W_j (its
//     equation solved for u_b: the velocity is no unknown, as it is linear
//     in the two cells' pressures at given mobilities); the saturations
//     carry the values of the last transport step.
//   TotalVelocityFormulationTransport: unknowns "PRES" and the saturations
//     of the present phases but the last; rows the balances of every
//     component; the flow step's velocities enter as plain numbers,
//     handed over by takeVelocities; no connection unknowns.
#include <vector>

#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/PhaseSplit.h"

struct ConnectionFluxStencil;

class NaturalVariableFormulationTotalVelocity : public NaturalVariableFormulation {
 public:
  NaturalVariableFormulationTotalVelocity();

  void computeConnectionPressureDrop(ReservoirModule& module, int connection) override;
  void computeReactionSources(ADScalar*, double*, int, const ADScalar*, const double*, int) override {}
  void startConnectionFluxes(const ReservoirModule& module) override { faces_.start(module); }
  void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt, ADScalar* rows,
                            double* scales) override;
  int getSequentialUnknown() override { return 0; }
  int isTotalVelocity() override { return 1; }
  void updateSolidPoreVolume(ADScalar*, int) override {}
  void computeSolidPoreVolume(ADScalar*, int) override {}

  // The velocity unknown of a connection (entry 0 of its second-kind row).
  static ADScalar& velocity(ReservoirModule& module, int connection);

 protected:
  // The phases' shares of u into flux (conservationRowCount entries, set
  // here): component c from firstComponent on, moles (molar) or volume x
  // molar density, into entry c, or c - firstComponent when the rows start
  // there; the energy entry when there is one.
  // upShift: see PhaseSplitOf::gather.
  template <class Velocity>
  void addPhaseFluxes(ReservoirModule& module, int connection, const Velocity& u, double dt, bool molar,
                      int firstComponent, ADScalar* flux, const double* upShift = nullptr);
  // The connection equation u_b - sum of w_j W_j and its scale at row nb x E + b.
  void writeConnectionRow(ReservoirModule& module, int connection, ADScalar* rows, double* scales,
                          double scale) const;
  // Only the split's total, sum of w_j W_j (molar), into split_.sum.
  void gatherTotal(ReservoirModule& module, int connection);

  PhaseSplitOf<ADScalar> split_;
  SplitLocalFaces faces_;

};

class TotalVelocityFormulationFT : public NaturalVariableFormulationTotalVelocity {
 public:
  TotalVelocityFormulationFT();

  void computeConnectionPressureDrop(ReservoirModule& module, int connection) override;
  void computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row, const double* oldRow) override;
  void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt, ADScalar* rows,
                            double* scales) override;
  void addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount, double dt) override;

 protected:
  // The connection equation's scale: molar density of phase 0 (weighed as
  // its balance) x pressure of the first cell.
  double connectionScale(const ReservoirModule& module, const ConnectionFluxStencil& st) const;
};

class TotalVelocityFormulationFlow : public TotalVelocityFormulationFT {
 public:
  TotalVelocityFormulationFlow();

  void fillStatusTable(std::vector<int>& table) override;
  void computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row, const double* oldRow) override;
  void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt, ADScalar* rows,
                            double* scales) override;
  void addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount, double dt) override;
  int connectionUnknowns() override { return 0; }
  void computeConnectionPressureDrop(ReservoirModule&, int) override {}
  void startConnectionFluxes(const ReservoirModule& module) override;
  void followNewtonUpdate(const ReservoirModule& module) override;
  void forgetNewtonUpdates() override { velocities_.clear(); }
  // After a Newton update the check takes each connection's flux as the
  // velocity handed over (the last assembly's linearisation at the updated
  // pressures), and the gap to the sum at those pressures against the
  // connection's scale: the tests a velocity unknown and its equation
  // had. The cell rows then carry the accumulation's nonlinearity alone.
  bool carriedFluxChecks(const ReservoirModule& module, std::vector<double>& shift, double& gap,
                         int& gapCell) override;
  // computeAdvectiveFlux over a dense two-point face of the module's dense
  // flux path (G the connection's constant gravity term).
  template <class Face, class T>
  void denseFlux(const Face& face, int connection, double G, double dt, T* flux) {
    static PhaseSplitOf<T> split;
    split.gather(face, G, true, *this);
    flux[0] = dt * split.sum;
    const int P = propertyLayout().PRES;
    dt_ = dt;
    // A face of values alone (a check's assembly) keeps no derivatives: the
    // next Newton update follows a full assembly.
    double first = 0.0, second = 0.0;
    if constexpr (Face::offset(1) > 0) {
      first = split.sum.d[Face::offset(0)];
      second = split.sum.d[Face::offset(1)];
    }
    keepLinear(connection, split.sum.val, first, second, valueOf(face.value(0, P)), valueOf(face.value(1, P)));
  }
  // The velocities to hand over: at each Newton update, every connection's
  // sum of w_j W_j as the last assembly linearised it, taken to the
  // updated pressures (what a velocity unknown would have held: the flow
  // rows, solved on that linearisation, balance it to the linear solve's
  // round-off, where the sum at the final pressures leaves each cell's
  // Newton remainder for the transport's pressure to take up); the sums
  // on module's cells before any update.
  const std::vector<double>& handedVelocities(const ReservoirModule& module);

 private:
  // Per connection at the last assembly: the sum, its derivatives over the
  // pressures of the two cells, and those pressures; a NaN derivative marks
  // a connection taken again from the cells' values.
  struct Linear {
    double sum, first, second, p0, p1;
  };
  void keepLinear(int connection, double sum, double first, double second, double p0, double p1) {
    if (static_cast<size_t>(connection) < linear_.size()) linear_[static_cast<size_t>(connection)] = {sum, first, second, p0, p1};
  }
  std::vector<Linear> linear_;
  std::vector<double> velocities_;
  PhaseSplitOf<double> values_;
  double dt_ = 0.0;  // of the last assembly
};

class TotalVelocityFormulationTransport : public TotalVelocityFormulationFT {
 public:
  TotalVelocityFormulationTransport();

  void computeConnectionPressureDrop(ReservoirModule&, int) override {}
  void fillStatusTable(std::vector<int>& table) override;
  void computeAccumulation(ADScalar* rows, double* scales, const ADScalar* row, const double* oldRow) override;
  void computeAdvectiveFlux(ReservoirModule& module, ADScalar* flux, int connection, double dt, ADScalar* rows,
                            double* scales) override;
  void addPerforationSources(ADScalar* cellRows, const ADScalar* rates, int rateCount, double dt) override;
  int isTotalVelocity() override { return 0; }

  void startConnectionFluxes(const ReservoirModule& module) override;

  // The flow step's velocities from the flow half's module and formulation
  // (see TotalVelocityFormulationFlow::handedVelocities). The pressures the cells hold at the next flux assembly
  // are the flow step's: they pick the phases' upstream cells until the
  // next hand-over.
  void takeVelocities(const ReservoirModule& flowModule, NonlinearFormulation& flow);
  bool componentFluxValues(ReservoirModule& module, int connection, double dt, double* out) override;
  // computeAdvectiveFlux over a dense two-point face of the module's dense
  // flux path (G the connection's constant gravity term).
  template <class Face, class T>
  void denseFlux(const ReservoirModule& module, const Face& face, int connection, double G, double dt, T* flux) {
    static PhaseSplitOf<T> split;
    double shift[PhaseSplitOf<double>::kPhases] = {};
    const bool pinned = upstreamShift(module, connection, shift);
    phaseShareFluxes(split, face, G, velocityAt(connection), dt, true, 0, flux, *this, pinned ? shift : nullptr);
  }
  std::vector<double> velocities;

 private:
  double velocityAt(int connection) const {
    return static_cast<size_t>(connection) < velocities.size() ? velocities[static_cast<size_t>(connection)] : 0.0;
  }
  bool upstreamShift(const ReservoirModule& module, int connection, double* shift) const;
  PhaseSplitOf<double> values_;
  std::vector<double> flowPressures_;
  std::vector<double> pressureLag_;  // per cell: flow step's pressure - the current one
  bool pinPressures_ = false;
};
