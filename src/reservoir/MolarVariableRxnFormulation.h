#pragma once
// Molar formulation with reactions between aqueous species and minerals.
//
// Unknowns of a cell, the same under every status: "PRES", "TEMP" when
// thermal, "ZC" of every component but component 1 (the water, which closes
// the sum), then the amount of every solid. In the "CO2_SEQ" variant the
// extra species (the last components, dissolved in the liquid only) may be
// carried as the logarithms of their mole fractions instead of "ZC".
// Residual rows: the NC component balances, the energy balance when
// thermal, then one row per solid that the status holds (its loss over the
// step); kinetic reaction sources enter the component and solid rows, and
// with equilibrium reactions the reservoir module recombines the rows of
// every reacting cell afterwards.
// Switches: as the molar formulation; the status holds phases only.
#include <vector>

#include "reservoir/MolarVariableFormulation.h"
#include "reservoir/ReactiveFormulation.h"
#include "model/PropertyLayout.h"

// "GENERAL": the species stay where the flash leaves them.
class MolarVariableRxnFormulationT : public ReactiveFormulation<MolarVariableFormulation> {
 public:
  MolarVariableRxnFormulationT();

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void initializeCell(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;
  void fillStatusTable(std::vector<int>& table) override;
  // The molar limit, then each species within a decade of its old value.
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  // The molar check, with the species floored at 1e-20 rather than 1e-12
  // and the solids at 0.
  int checkVariables(ADScalar* row) override;

  int componentCount = 0;
  int closingComponent = 1;

 protected:
  // First of the extra species (the last components).
  int firstSpecies() const;
  bool oilPresent(int status) const;
  // ZC(closing) := 1 - the others below count, with derivatives.
  void closeOnComponent(ADScalar* row, int count);
  // Floor 1e-20 and normalisation of the overall mole fractions (values).
  void floorAndNormalise(ADScalar* row);
  // DENSITY_TOT of the present phases; true with two or more of them.
  bool totalDensity(ADScalar* row, int status);
  // Initial state of the extra species' own unknowns.
  virtual void initialSpecies(ADScalar*) {}
  // The property block of the extra species' unknowns.
  virtual int speciesBlock() const { return propertyLayout().ZC; }
  // The extra species' unknowns are their logarithms.
  virtual bool logSpecies() const { return false; }

 private:
  std::vector<int> speciesEntries_;  // work lists of the species limit
  std::vector<bool> speciesLogs_;
};

// "CO2_SEQ": the extra species live in the liquid, optionally as logarithms.
class MolarVariableRxnFormulation : public MolarVariableRxnFormulationT {
 public:
  MolarVariableRxnFormulation();

  void computeSecondaryVariables(ADScalar* row, int status) override;
  double defineStatus(ADScalar* row, CellFlashState& flashState, int cell, int& status, Fluid& fluid) override;

 protected:
  void initialSpecies(ADScalar* row) override;
  int speciesBlock() const override;
  bool logSpecies() const override;

 private:
  // ZC(c) := exp(log entry c) with the log entry's derivatives, for each species.
  void speciesFromLogs(ADScalar* row);
};
