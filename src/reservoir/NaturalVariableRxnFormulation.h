#pragma once
// Natural-variable formulations with reactions between the brine's species
// and minerals. Components 0 and 1 follow the equation of state in both
// phases; the species 2 .. NC - 1 live in the liquid (the oil phase of
// MODEL) only, so the gas admits none of them.
//
// "CO2_SEQ" (NaturalVariableRxnFormulation), unknowns of a cell under status s:
//   "PRES"; "TEMP" when thermal; "SAT" of every present phase but the last;
//   the liquid's mole fraction of every species, present liquid or not
//   ("LOGXCP" in its place for a species carried as a logarithm: the first
//   log mode of RXNPARAMS with the species flagged in LOGXCPTABLE); every
//   solid in a kinetic reaction or held by s; with the liquid present, its
//   mole fractions of components 0 and 1 (or their logarithms); with the gas
//   present, its admitted mole fractions.
// "GENERAL" (NaturalVariableRxnFormulationT): the unknowns of the
//   formulation with complete compositions, with the solids after the
//   saturations.
// Residual rows: the NC component balances, the energy row when thermal,
// one row per solid the status holds (its loss over the step), then the
// local rows: "CO2_SEQ" one mole-fraction sum per present phase (scale
// 1e-6) and, with two phases, equal fugacities of components 0 and 1;
// "GENERAL" those of its base. Kinetic sources enter the balance and solid
// rows; with equilibrium reactions the reservoir module recombines them.
// Switches: those of the base; a cell that loses its brine holds its
// species at the floor (rows of the reaction system).
#include <vector>

#include "reservoir/NaturalVariableFormulation.h"
#include "reservoir/NaturalVariableFormulationT.h"
#include "reservoir/ReactiveFormulation.h"

class NaturalVariableRxnFormulation : public ReactiveFormulation<NaturalVariableFormulation> {
 public:
  NaturalVariableRxnFormulation();

  void computeSecondaryVariables(ADScalar* row, int status) override;
  // The species within a decade, then the natural chop.
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void fillStatusTable(std::vector<int>& table) override;
  // The unknowns of status s, numbered on from counter.
  void fillStatusTableRow(std::vector<int>& table, int& counter, int s);

 private:
  std::vector<int> speciesEntries_;
  std::vector<bool> speciesLogs_;
};

class NaturalVariableRxnFormulationT : public ReactiveFormulation<NaturalVariableFormulationT> {
 public:
  NaturalVariableRxnFormulationT();

  // The species within a decade, then the natural chop.
  void chopNewtonUpdate(ADScalar* newRow, const ADScalar* oldRow, int status) override;
  int checkVariables(ADScalar* row) override;
  void assembleLocalConstraints(ADScalar* rows, const ADScalar* row, int status, double* scales, int cell,
                                const double* oldRow) override;
  void fillStatusTable(std::vector<int>& table) override;

 private:
  std::vector<int> speciesEntries_;
  std::vector<bool> speciesLogs_;
};
