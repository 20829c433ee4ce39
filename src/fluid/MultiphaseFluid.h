#pragma once
// Fluid of the multiphase flashes ("MFLASH", "GHCFLASH", and "KVALUE" with
// three phases): water 0, gas 1, oil 2 with three phases, oil 0 and gas 1
// with two. It owns the cubic equation of state, one flash (the equation-of-
// state multiphase flash, or the K-value flash on the deck's tables) and
// optionally a CSAT table that answers the phase state without a flash.
//
// Models: entry 0 stays empty, 1 is the equation-of-state model, 2 the
// correlation model (deck tables, steam table, K-value tables); the four maps
// index into this list. Densities default to the correlations except the
// gas phase's, enthalpies to the equation of state, fugacities to the
// K-value tables when the deck gives them.
//
// Per cell: the flash runs on a value-only copy of the row; the derivatives
// of the flash results come afterwards from the implicit-function solve. A
// failed flash is reported through the status (-1) with the row untouched,
// so that the caller cuts the step. Wells use copies without the CSAT table.
#include <memory>
#include <vector>

#include "compositional_space/TabulationFluid.h"
#include "core/ADVector.h"
#include "fluid/Fluid.h"

class CSATInterpolation;

class MultiphaseFluid : public Fluid, public TabulationFluid {
 public:
  MultiphaseFluid();
  // For wells: the source's equation of state and property maps, no table.
  MultiphaseFluid(const MultiphaseFluid& other);
  ~MultiphaseFluid() override;

  void computeProperties(ADScalar* state, CellFlashState* flashState, int cell, int* status) override;
  void computePhaseState(ADScalar* state, CellFlashState* flashState, int cell, int* status,
                         double* flashWork) override;
  // The split is part of the phase-state step: nothing left to do here.
  bool flashCell(ADScalar*, CellFlashState*, int, double*) override { return true; }
  // With NU and XCP secondary, a cell that keeps its status is split again
  // from its new P, T and z: its compositions are not left as they were.
  bool flashCellSplit(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) override;
  bool computeEosCoefficients(double pressure, double temperature) override;
  bool computeEosCoefficientsAD(const ADScalar* pressure, const ADScalar* temperature) override;
  void initialKValues(double pressure, double temperature, double flashValue, double* K, int option) override;
  void kValuesWithDerivatives(const ADScalar* pressure, const ADScalar* temperature) override;
  // A flash at the row's P, T and z started from its NU and XCP; the results
  // stay in phaseFractions and phaseCompositions. The status, -1 on failure.
  int flashFromCurrentState(ADScalar* state, int mode) override;
  FlashBase* getFlash() const override { return flash; }
  CubicEos* getEos() const override { return eos.get(); }

  // What the flashes and the CSAT tables ask of their owner.
  using Fluid::phaseFugacity;
  int phaseFugacity(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature, int phase,
                    ADScalar* fugacities, const int* indexMap) override;
  FlashBase* getFlash() override { return flash; }
  CubicEos* getEos() override { return eos.get(); }
  void gasPhaseKValues(double pressure, double temperature, double* kValues) override;
  int gammaFlash(double, double, const double*, std::vector<double>&, std::vector<double>&,
                 std::vector<double>&, bool) override {
    return -1;
  }

  std::unique_ptr<CSATInterpolation> csat;  // null without CSAT
  std::unique_ptr<CubicEos> eos;
  ADVector propertyWork;  // value-only copy of the cell's row
  bool useTable = false;
  int flashMode = 0;
  std::vector<double> phaseFractions;
  std::vector<double> phaseCompositions;  // np x nc, phase-major

 private:
  void init();
  void setPropertyMaps();
  bool kValueTables = false;
  bool thermal = false;
  double ssiTolerance = 1e-4, eosTolerance = 1e-6;
  std::vector<int> phases;
  std::vector<int> columnScratch;  // FlashOwner index map as a vector
  std::vector<double> kWork_;
};
