#pragma once
// The chemistry of a reactive formulation, called cell by cell: activities,
// equilibrium residuals and kinetic rates into the property row; reaction
// sources, solid rows and the floor of vanished water into the cell's
// equation rows; the pore volume left by the solids. Reaction input and state
// live in the ReactionData of the input in force; this object holds the rate
// laws, the activity model and its working values.
#include <memory>
#include <string>
#include <vector>

#include "core/ADScalar.h"
#include "core/ADVector.h"
#include "reactions/KineticRateLaw.h"
#include "reactions/ReactionPropertyModel.h"

class ReactionSystem {
 public:
  ReactionSystem();
  ReactionSystem(const ReactionSystem&) = delete;
  ReactionSystem& operator=(const ReactionSystem&) = delete;
  virtual ~ReactionSystem();

  // The activity model of the reaction model in force ("GENERAL" or "CO2_SEQ").
  void createPropertyModel();
  // ERA matrices, species indices, salt-law arrays and default switches.
  virtual void setup();

  // Pore volume ("PV") lowered by the growth of the solids' volume, and the
  // permeabilities that follow the porosity.
  void computeSolidPoreVolume(ADScalar* properties, int cell);
  // Activities, equilibrium residuals and kinetic rates of one cell.
  void computeReactionRates(ADScalar* properties, int cell, int status);
  // Residual entry r := sum nu ln a - ln K_r for the reactions in place in the status.
  void computeEquilibriumResiduals(int cell, ADScalar* properties, const ADScalar* activities, int status);
  // Rows of a cell whose water vanished or appeared hold its floored concentrations.
  void floorLogConcentrations(ADScalar* rows, double* scales, ADScalar* properties, const double* oldProperties);
  // Solid rows: bulk volume times the loss of each solid with a column.
  void assembleSolidAccumulation(ADScalar* rows, const ADScalar* properties, int status, double* scales, int cell,
                                 const double* oldProperties);
  // Kinetic and salt-law sources over the step.
  void addReactionSources(ADScalar* rows, int cell, const ADScalar* properties, int status);

  MineralDissolutionRateLaw mineralLaw;
  KineticRateLaw elementaryLaw;
  AnorthiteDissolutionRateLaw anorthiteLaw;
  AnorthiteSurfaceRateLaw surfaceLaw;
  std::unique_ptr<ReactionPropertyModel> propertyModel;
  IonicStrengthRateLaw ionicLaw;

 private:
  ADVector activities_;  // np * NC + ns, reused from cell to cell
  ADScalar solidVolume_;
};

// The reaction input in force, set up for cells with NC fluid species and np
// phases: what ReactionSystem::setup does, for callers without a system.
class ReactionData;
void setupReactionData(ReactionData& data, int NC, int np, int cells, const std::vector<std::string>& names);
