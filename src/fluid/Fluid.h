#pragma once
// Abstract fluid model of a run. Every reservoir cell and well stream gets its
// phase state and phase properties through it: the fluid fills the cell's
// property row of ADScalar values (phase fractions and compositions,
// densities, viscosities, saturations, mobilities, capillary pressures) and
// accumulation and fluxes only read that row. Per-phase properties come from
// the owned PhasePropertyModels, chosen per phase and property by four index
// maps; relative permeability and capillary pressure from SaturationFunctions.
// Fluid evaluations keep scratch state and must not run concurrently.
#include <memory>
#include <vector>

#include "core/ADScalar.h"
#include "fluid/CellFlashState.h"
#include "fluid/PhasePropertyModel.h"
#include "fluid/SaturationFunctions.h"
#include "model/PropertyLayout.h"

class FlashBase;
class CubicEos;

class Fluid {
 public:
  // Class kinds of the concrete fluids.
  enum { BLACK_OIL = 0, COMPOSITIONAL = 1, MULTIPHASE = 2, GAMMA = 3 };

  // Base set-up from the input in force (GlobalData) and the run's PropertyLayout.
  Fluid();
  // Copies the settings and the saturation functions; the subclass copies maps and models.
  Fluid(const Fluid& other);
  Fluid& operator=(const Fluid&) = delete;
  virtual ~Fluid();

  // Phase state, fractions, compositions, densities and saturations of one
  // cell from its pressure, temperature and overall composition; the new
  // status index goes through status.
  virtual void computeProperties(ADScalar* state, CellFlashState* flashState, int cell, int* status) = 0;
  // Status and NU of the cell; flashWork receives the flash work done (0 for none).
  virtual void computePhaseState(ADScalar* state, CellFlashState* flashState, int cell, int* status,
                                 double* flashWork) = 0;
  // Phase equilibrium at the cell's P, T and z into NU and XCP; false when it fails.
  virtual bool flashCell(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) = 0;
  // The flash that fills NU and XCP when they are secondary unknowns (the
  // molar formulation): a fluid whose phase-state step already splits the
  // cell in the natural formulations must still split it here.
  virtual bool flashCellSplit(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) {
    return flashCell(state, flashState, cell, flashWork);
  }
  // Whether the fluid reads or writes a cell's flash memory; a fluid that does
  // not is handed one record for every cell.
  virtual bool usesFlashMemory() const { return true; }
  // PRES, TEMP and ZC of a cell from the grid input, as constants.
  virtual void setCellState(ADScalar* state, int cell, int* status);
  virtual bool computeEosCoefficients(double, double) { return true; }
  virtual bool computeEosCoefficientsAD(const ADScalar*, const ADScalar*) { return true; }
  virtual void initialKValues(double, double, double, double*, int) {}
  virtual void kValuesWithDerivatives(const ADScalar*, const ADScalar*) {}
  // Initial phase state: every phase takes the overall composition, then the
  // phase-state decision and, for two phases or more, the flash.
  virtual void setInitialState(ADScalar* state, CellFlashState* flashState, int cell, int* status);
  // Forwarders to the phase's model through the index maps.
  virtual void viscosityAt(double P, double T, const std::vector<double>& x, const std::vector<double>& extra,
                           int phase, double* out);
  virtual void viscosityOf(const ADScalar* state, int phase, double* out);
  virtual void viscosity(const ADScalar* state, int phase, ADScalar* out);
  virtual void densityAt(double P, double T, const std::vector<double>& x, int phase, double* out);
  virtual void density(ADScalar* state, int phase, ADScalar* fugacities, const std::vector<int>* columns);
  virtual void massDensity(ADScalar* state, int phase);
  virtual void molarDensityOf(const ADScalar* state, int phase, double* out);
  virtual int phaseFugacity(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out,
                            const std::vector<int>* columns);
  // The same values with the lists cleared, for slots no row differentiates.
  int phaseFugacityValues(const ADScalar* x, const ADScalar* P, const ADScalar* T, int phase, ADScalar* out);
  virtual void densityCoefficients(std::vector<double>& coefficients, int phase);
  virtual void enthalpyCoefficients(std::vector<double>& coefficients, int phase);
  virtual void enthalpy(ADScalar* state, int phase, const std::vector<int>* columns);
  virtual int flashFromCurrentState(ADScalar*, int) { return 0; }
  virtual void steamProperties(ADScalar* state, ADScalar* r0, ADScalar* r1, ADScalar* r2, ADScalar* r3, ADScalar* r4,
                               ADScalar* r5, ADScalar* r6, int type);
  virtual FlashBase* getFlash() const { return nullptr; }
  virtual CubicEos* getEos() const { return nullptr; }
  // Derivatives of the flash results with respect to the primary unknowns.
  virtual int computeImplicitDerivatives(ADScalar* state, const std::vector<int>& presentPhases);
  virtual int flashOption() const { return 0; }

  // Relative permeabilities, viscosities, mobilities (kr / mu) and capillary
  // pressures of the listed phases (the phases of the cell's status; the
  // others get mobility 0); with J-function scaling the capillary pressures
  // are multiplied by PC_COEF. Returns 0.
  int computeMobilities(ADScalar* state, const std::vector<int>& phases);
  // The same; total := sum over the listed phases of mu * S.
  int computeMobilitiesWithTotal(ADScalar* state, const std::vector<int>& phases, ADScalar* total);

  FlashBase* flash = nullptr;  // owned by the subclasses that have one
  std::unique_ptr<SaturationFunctions> saturationFunctions;
  int classKind = -1;
  int eosComponentCount = 0;
  bool water_flag = false;
  double grav = 9.80665e-5;
  double pres_sc = 1.0;
  double temp_sc = 288.0;
  std::vector<int> densityMap, viscosityMap, fugacityMap, enthalpyMap;
  // A copy's maps are those of its source, after its own init() set the defaults.
  void copyPropertyMaps(const Fluid& o) {
    densityMap = o.densityMap;
    viscosityMap = o.viscosityMap;
    fugacityMap = o.fugacityMap;
    enthalpyMap = o.enthalpyMap;
  }
  int steamModel = -1;
  std::vector<std::unique_ptr<PhasePropertyModel>> models;
  std::vector<int> implicitSecondaryEntries;
  std::vector<int> implicitPrimaryEntries;  // PRES, TEMP, ZC of components 0 .. nc - 2
  std::vector<std::vector<int>> implicitPhaseColumns;
  bool jfuncScaling = false;

 protected:
  const PropertyLayout& layout;

 private:
  void sizeImplicitEntries();
  int mobilities(ADScalar* state, const std::vector<int>& phases, ADScalar* total);
  std::vector<int> phaseScratch;
};

// Phases of a status index: the set bits of status + 1 below np, ascending.
void phasesOfStatus(int status, int np, std::vector<int>& phases);

// A new fluid for the fluid-model code of MODEL: 0 COMPOSITIONAL, 1 BLACKOIL,
// 2 DEADOIL, 3 KVALUE, 4 CVFLASH, 5 RVFLASH, 6 MFLASH, 7 GHCFLASH, 8 GAMMAFLASH.
std::unique_ptr<Fluid> createFluid(int code);
// A copy of the source's class for a well; n goes to the multiphase and gamma copies.
std::unique_ptr<Fluid> createFluidCopy(const Fluid& source, int n);
