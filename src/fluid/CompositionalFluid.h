#pragma once
// Fluid of the two-phase equation-of-state models ("COMPOSITIONAL",
// "CVFLASH", "RVFLASH", and "KVALUE" with two phases). It owns the cubic
// equation of state, one flash (two-phase with stability test, the composite
// flash of reactive runs, or the K-value flash on the deck's tables), the
// equation-of-state phase model and the correlation model, PVTPhase copies
// where PROPERTIESDVE gives tables, and optionally a CSAT table that answers
// the phase state without a flash.
//
// Models: entries 0 .. np-1 hold a phase's PVTPhase copy (else null), np is
// null, np+1 the equation-of-state model, np+2 the correlation model; the four
// maps index into this list.
//
// Per cell: the flash and the phase-state decision run on a value-only copy of
// the row; the derivatives of the flash results come afterwards from the
// implicit-function solve. A status of -1 (the phase state could not be
// determined) is returned through the status pointer with the row's
// properties untouched: the caller fails the update and cuts the step.
// Scratch fields make one fluid serve one cell at a time; wells use copies,
// which never use the CSAT table or the flash by-pass.
#include <memory>
#include <vector>

#include "compositional_space/TabulationFluid.h"
#include "core/ADVector.h"
#include "fluid/Fluid.h"

class CSATInterpolation;

class CompositionalFluid : public Fluid, public TabulationFluid {
 public:
  CompositionalFluid();
  // For wells: the source's equation of state and property maps, no CSAT, no by-pass.
  CompositionalFluid(const CompositionalFluid& other);
  ~CompositionalFluid() override;

  void computeProperties(ADScalar* state, CellFlashState* flashState, int cell, int* status) override;
  // Phase status and NU from the CSAT table, the K-value memory, the by-pass
  // or the flash's stability test; -1 when the flash fails.
  void computePhaseState(ADScalar* state, CellFlashState* flashState, int cell, int* status,
                         double* flashWork) override;
  bool flashCell(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) override;
  // flashCell with its Newton end a hundredth of the run's residual tolerance
  // when that is tighter than the equation of state's own.
  bool flashCellSplit(ADScalar* state, CellFlashState* flashState, int cell, double* flashWork) override;
  bool computeEosCoefficients(double pressure, double temperature) override;
  bool computeEosCoefficientsAD(const ADScalar* pressure, const ADScalar* temperature) override;
  void initialKValues(double pressure, double temperature, double flashValue, double* K, int option) override;
  void kValuesWithDerivatives(const ADScalar* pressure, const ADScalar* temperature) override;
  FlashBase* getFlash() const override { return flash; }
  CubicEos* getEos() const override { return eos.get(); }
  int flashOption() const override { return bypassFlash ? 1 : 0; }

  // What the flashes and the CSAT tables ask of their owner.
  using Fluid::phaseFugacity;
  int phaseFugacity(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature, int phase,
                    ADScalar* fugacities, const int* indexMap) override;
  int phaseFugacityValues(const ADScalar* x, const ADScalar& pressure, const ADScalar& temperature, int phase,
                          ADScalar* fugacities) override;
  FlashBase* getFlash() override { return flash; }
  CubicEos* getEos() override { return eos.get(); }
  void gasPhaseKValues(double pressure, double temperature, double* kValues) override;
  // The gamma split belongs to the gamma fluid: -1 here.
  int gammaFlash(double, double, const double*, std::vector<double>&, std::vector<double>&,
                 std::vector<double>&, bool) override {
    return -1;
  }

  // Set-up shared by both constructors: models, flash object and maps.
  void init();
  // Maps from PROPERTIESDVE; PVTPhase copies and the pressure grid when the
  // deck gives gas and oil tables.
  void defaultPropertiesSelection();
  void buildPressureGrid();
  // True when a property map points at the equation-of-state model.
  bool servesEosProperties() const;

  // The table's answer: status 2 with fractions and K-values from the tie
  // line, or the incoming single-phase status it confirms; else tableStatus -1.
  void phaseStateFromTable(const ADScalar& pressure, const ADScalar& temperature, const ADScalar* z, ADScalar* x,
                           int* status, double* K, std::vector<double>& fractions, int* tableStatus);
  // True when P and z lie within a tenth of the recorded tolerance of the
  // cell's by-pass reference (P relative, z absolute).
  bool canSkipFlash(const ADScalar* state, CellFlashState* flashState);
  // The flash's by-pass tolerance, P and z as the cell's reference.
  double storeStabilityReference(const ADScalar* state, CellFlashState* flashState);
  // The reservoir's fluid keeps a single-phase cell's label without a
  // stability test while P and z stay near the state where the test last
  // found that phase stable, by a margin, whichever step that test was in.
  bool keepStableLabels = false;

  std::unique_ptr<CSATInterpolation> csat;  // null without CSAT
  bool bypassFlash = false;
  std::unique_ptr<CubicEos> eos;
  double kValueResetThreshold = 50.0;
  ADVector propertyWork;  // value-only copy of the cell's row
  bool useTable = false;
  std::vector<double> phaseFractions;
  std::vector<double> phaseCompositions;  // np x component stride
  int pressureGridCount = 0;
  std::vector<double> pressureGrid;
  std::vector<double> surfaceDensities;

 protected:
  bool kValueTables = false;
  bool thermal = false;
  double ssiTolerance = 1e-4, eosTolerance = 1e-6;
  std::vector<int> phases, incomingPhases;
  std::vector<int> columnScratch;  // FlashOwner index map as a vector
  // A cell's stability test that did not converge fails the phase state
  // (status -1, a failed Newton update); the wells' streams keep the label.
  bool unresolvedFails = true;

 private:
  bool keepsStableLabel(const ADScalar* state, const CellFlashState& flashState, int status) const;
  void noteStableLabel(const ADScalar* state, CellFlashState& flashState, int entryStatus, int status) const;
};

// Shared by the equation-of-state fluids (this one and MultiphaseFluid).
// K-values of the gas phase's fugacity model, plain and with derivatives.
void gasModelKValues(Fluid& fluid, double pressure, double temperature, double* kValues);
void gasModelKValuesWithDerivatives(Fluid& fluid, const ADScalar* pressure, const ADScalar* temperature);
// Fluid::phaseFugacity with a FlashOwner index map copied into columns.
int mappedPhaseFugacity(Fluid& fluid, std::vector<int>& columns, const ADScalar* x, const ADScalar& pressure,
                        const ADScalar& temperature, int phase, ADScalar* fugacities, const int* indexMap);
// The CSAT table's answer: status 2 with fractions and K-values from the tie
// line (two phases), or the incoming status it confirms with equal fractions
// of its phases; else tableStatus -1.
void tablePhaseState(CSATInterpolation& table, const ADScalar& pressure, const ADScalar& temperature,
                     const ADScalar* z, ADScalar* x, int* status, double* K, std::vector<double>& fractions,
                     int* tableStatus);
