#pragma once
// Activities of a cell's species from its properties, one entry per species
// and phase (p * NC + k) and one per solid (np * NC + s): concentrations in the
// water phase, partial pressures (bar) in the oil phase, 1 in the gas phase
// and for solids; natural logarithms of these under the log flag.
// ActivityModel replaces the water-phase activities by molality times a
// B-dot activity coefficient of the water's ionic strength.
#include <vector>

#include "core/ADScalar.h"
#include "core/ADVector.h"

class ReactionPropertyModel {
 public:
  virtual ~ReactionPropertyModel() = default;
  // Water phase.
  virtual void computeActivities(const ADScalar* properties, ADScalar* activities, bool useLog);
  virtual void computeOilActivities(const ADScalar* properties, ADScalar* activities, bool useLog);
  virtual void computeSolidActivities(const ADScalar* properties, ADScalar* activities, bool useLog);
  virtual void computeConcentrationActivities(const ADScalar* properties, ADScalar* activities, bool useLog);
  virtual void computeGasActivities(const ADScalar* properties, ADScalar* activities, bool useLog);
  // The blocks of the present phases (in list order, up to the first entry
  // that is not a phase), then the solids; absent blocks keep their zeros.
  virtual void computePhaseTerms(const ADScalar* properties, ADScalar* activities, const std::vector<int>& phases,
                                 bool useLog);
};

class ActivityModel : public ReactionPropertyModel {
 public:
  ActivityModel() { initTable(); }
  void initTable();
  void computeActivities(const ADScalar* properties, ADScalar* activities, bool useLog) override;

  std::vector<double> temperatureTable;  // degrees Celsius
  std::vector<double> debyeHuckelA;
  std::vector<double> debyeHuckelB;
  std::vector<double> bDot;
  int tableSize = 0;

 private:
  // Working values kept from cell to cell.
  ADVector molality_;
  ADScalar ionicStrength_, rootStrength_, logGamma_;
};

// Piecewise-linear look-up in a table of n >= 2 rows with monotone abscissae;
// flat beyond either end. Returns the value; slope and interval on the side.
double interpolateTable(double x, int n, const double* xs, const double* ys, double& slope, int& interval);

// Unit conversion of the oil-phase partial pressures.
constexpr double kPsiToBar = 0.06894757280343135;
// Moles of water per kilogram.
constexpr double kWaterMolality = 55.508;
