#pragma once
// Rock of the "ROCK" keyword: pore volume linear in pressure about a reference,
// and rock energy per unit rock volume. CoupledRockCompressibility takes the
// porosity from the mechanical state instead when geomechanics is coupled.
#include <cmath>
#include <vector>

#include "core/ADScalar.h"

class FlowMechanicsCoupling;

class RockCompressibility {
 public:
  RockCompressibility() = default;
  RockCompressibility(double compressibility, double heatCapacity, double refPressure, double refTemperature,
                      double multiplier);
  virtual ~RockCompressibility() = default;
  RockCompressibility(const RockCompressibility&) = default;
  RockCompressibility& operator=(const RockCompressibility&) = default;

  // out := base * m * ((p - p_ref) * c + 1).
  virtual void poreVolume(double* out, double p, double base, int cell) const;
  // "PV" of the row := (1 + c ("PRES" - p_ref)) * base * m with the pressure derivatives.
  virtual void poreVolumeAD(ADScalar* row, double base, int cell);
  // The pore volume of base at the rock's reference state: the bulk volume
  // less it is the solid's, which a state's pore volume would make move
  // with pressure and strain and so carry the rock energy's datum into the
  // temperature.
  virtual double referencePoreVolume(double base, int cell) const;
  // The pressure at and below which the linear pore volume is not positive
  // (-HUGE_VAL when none is).
  virtual double vanishingPressure() const;
  // out := (T - T_ref) * C_r.
  void rockEnergy(const ADScalar& T, ADScalar& out) const;
  // The five parameters of another rock (the grid input's record).
  void copyParameters(const RockCompressibility& from);

  // The module's own rock before it copies the grid input's.
  static RockCompressibility moduleInitial() { return RockCompressibility(0.0, 0.0, 1.0, 0.0, 1.0); }

  // Grid-input defaults until "ROCK" changes them. Without ROCK the rock is
  // rigid: a compressibility of 1 per pressure unit would multiply every pore
  // volume by about the pressure.
  double compressibility = 0.0;
  double heatCapacity = 0.0;
  double refPressure = 1.0132;
  double refTemperature = 1.0;
  double poreVolumeMultiplier = 1.0;
  bool given = false;  // set by ROCK
};

class CoupledRockCompressibility : public RockCompressibility {
 public:
  // porosity: the grid input's porosity per flow cell (phi0).
  CoupledRockCompressibility(FlowMechanicsCoupling* mechanics, const double* porosity);

  // Without flow coupling, or for a cell without a mechanical cell, the plain
  // pore volume; otherwise the bulk volume times the poroelastic porosity.
  void poreVolumeAD(ADScalar* row, double base, int cell) override;
  double referencePoreVolume(double base, int cell) const override;
  double vanishingPressure() const override { return -HUGE_VAL; }  // the mechanics give the porosity

  // The pore volume's derivatives over the nodes of a cell whose strain came
  // without them (FlowMechanicsCoupling::strainSlopes), by the cell's
  // coupling pairs (3 per node, out holding 24), each the product the lists
  // form; the nodes, 0 where its pore volume took none.
  int poreVolumeNodeSlopes(int cell, double* out) const;
  // Whether any cell's last strain came without its node columns.
  bool nodeSlopesHeld() const;
  // Sizes the per-cell record of the strain handed apart.
  void setCellCount(int cells);

  FlowMechanicsCoupling* mechanics = nullptr;
  const double* porosity = nullptr;

 private:
  // Per cell, base / phi0 where its last strain came without its node
  // columns, else 0.
  std::vector<double> strainScale_;
  // Working values kept from cell to cell.
  ADScalar phi_, scaledPressure_, temperatureChange_;
};
