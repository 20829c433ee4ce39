#pragma once
// What a well asks of its own copy of the run's fluid: the properties of a
// stream row through one of its flash states, single phase properties for the
// steam stream, and the K-value memory of a flash state. The copy owns the
// flash states, one per perforation stream plus the surface flash: a well
// never holds one per grid cell.
#include <memory>

class ADScalar;
class Fluid;
struct CellFlashState;

class WellFluid {
 public:
  virtual ~WellFluid() = default;
  // Every property of the row from its PRES, TEMP and ZC, with derivatives.
  virtual void computeProperties(ADScalar* row, int flashState, int& status) = 0;
  // The phase's molar density into its DENSITY slot.
  virtual void density(ADScalar* row, int phase) = 0;
  // The phase's enthalpy into its ENTHALPY slot.
  virtual void enthalpy(ADScalar* row, int phase) = 0;
  // K-values of a flash state (at least the component count of them).
  virtual double* kValues(int flashState) = 0;
  // The fluid itself and a flash state, for a well whose nodes are evaluated
  // like cells (a multisegment well); null where there is none.
  virtual Fluid* model() { return nullptr; }
  virtual CellFlashState* flashState(int) { return nullptr; }

  double grav = 9.80665e-5;  // bar per metre per kg/m3
  double pres_sc = 1.0;
  double temp_sc = 288.0;
};

// The run's fluid as the wells see it: each well takes its own copy.
class WellFluidSource {
 public:
  virtual ~WellFluidSource() = default;
  virtual std::unique_ptr<WellFluid> copy(int flashStateCount) const = 0;
};
