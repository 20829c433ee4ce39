#pragma once
// Rate laws of the kinetic reactions: for a reactive cell and kinetic
// reaction i, the rate R_i with its derivatives. Each law reads its own
// record list of the reaction input (entry: the reaction's position among the
// reactions of that law) and row neqr + i of the stoichiometric matrix. The
// salt law is apart: a per-cell dissolution rate of stored salt driven by the
// ionic strength of the water, with each species' share of it.
#include <vector>

#include "core/ADScalar.h"

class ReactionData;

// Present phases of a status (the catalogue's list; empty for an unknown status).
const std::vector<int>& presentPhasesOf(int status);
// Arrhenius factor exp(-Ea / R (1/T - 1/298.15)) through the temperature T (K).
ADExpr arrheniusFactor(const ADScalar& T, double Ea);

// The elementary (mass-action) law, and the base of the others.
class KineticRateLaw {
 public:
  virtual ~KineticRateLaw() = default;
  virtual void computeRate(const ADScalar* properties, ADScalar& rate, int reaction, int cell, int status,
                           const ADScalar* activities);

 protected:
  // Product of x^nu over the present phases' concentrations of the reaction's fluid species.
  void concentrationProduct(const ADScalar* properties, const std::vector<double>& row,
                            const std::vector<int>& phases, ADScalar& product) const;
  // S_w rho_W k [A(T)] Q_x: the elementary law, and the surface law before its amount ratio.
  void massActionRate(const ADScalar* properties, ADScalar& rate, int reaction, int status, double k, double Ea,
                      bool temperature);
  ADScalar product_, work_;  // working values kept from call to call
};

// "MINDISSPREC": dissolution and precipitation towards the mineral's equilibrium.
class MineralDissolutionRateLaw : public KineticRateLaw {
 public:
  void computeRate(const ADScalar* properties, ADScalar& rate, int reaction, int cell, int status,
                   const ADScalar* activities) override;
  // The same with activities carried as natural logarithms.
  void computeLogRate(const ADScalar* properties, ADScalar& rate, int reaction, int cell, int status,
                      const ADScalar* activities);

 private:
  // Direction and solid cut-offs, then the report of a rate that is not finite.
  void limitRate(const ADScalar* properties, ADScalar& rate, int direction, const std::vector<double>& row) const;
};

// "MINDISSANORTHITE": a power of one activity times the solid's amount.
class AnorthiteDissolutionRateLaw : public KineticRateLaw {
 public:
  void computeRate(const ADScalar* properties, ADScalar& rate, int reaction, int cell, int status,
                   const ADScalar* activities) override;
};

// "ANORTHVARSURFACE": the elementary law scaled by the solid's amount over its initial amount.
class AnorthiteSurfaceRateLaw : public KineticRateLaw {
 public:
  void computeRate(const ADScalar* properties, ADScalar& rate, int reaction, int cell, int status,
                   const ADScalar* activities) override;
};

// The salt law: writes ionicRate[cell] (a value) and the cell's ionicRateShare entries.
class IonicStrengthRateLaw : public KineticRateLaw {
 public:
  virtual void computeIonicStrengthRates(const ADScalar* properties, int cell, int status);

  double maxIonicStrength = 10.0;
  int firstSaltSpecies = 2;
};

// Gas constant, kJ/(mol K), and the inverse of the reference temperature 298.15 K.
constexpr double kGasConstant = 0.008314;
constexpr double kInverseReferenceTemperature = 0.0033540164346805303;
