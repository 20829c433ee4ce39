#pragma once
// What the flow side reads of the mechanics when geomechanics is coupled or
// sequential: the poroelastic parameters of the mechanical cells, the coupling
// slots of a flow cell's row and the mechanics-updated connection values. The
// geomechanics module implements it; the reservoir module and its rock object
// hold a pointer, null without geomechanics.
#include <cstdint>

class ADScalar;

// Poroelastic parameters of one mechanical cell.
struct PoroelasticCell {
  double biot = 0.0;             // b
  double flowBiot = 0.0;         // b_f
  double plasticBiot = 0.0;      // b_p
  double bulkModulus = 1.0;      // drained K, already times the unit factor
  double thermalExpansion = 0.0;      // linear, beta
  double poreThermalExpansion = 0.0;  // alpha_T
  double refPressure = 0.0;
  double refVolumetricStrain = 0.0;
  double refTemperature = 0.0;
  // Mechanics solved apart: the drained tangent K of the cell's last update
  // (bulkModulus while it is elastic), already times the unit factor; 0:
  // bulkModulus.
  double tangentBulkModulus = 0.0;
};

class FlowMechanicsCoupling {
 public:
  virtual ~FlowMechanicsCoupling() = default;

  virtual bool flowCouplingOn() const = 0;
  virtual bool sequential() const = 0;
  // Mechanical cell of a flow cell, -1 for none.
  virtual int mechanicalCell(int flowCell) const = 0;
  // Unit factor P of the pressure (it also scales the bulk modulus).
  virtual double unitFactor() const = 0;
  virtual const PoroelasticCell& cell(int mechanicalCell) const = 0;

  // Writes "VSTRAIN", "VSTRAINP", "VSTRESS" and the two slots after it (the
  // pressure in the mechanics' unit and the temperature change it last used).
  virtual void computeCouplingTerms(int mechanicalCell, ADScalar* row) = 0;
  // While on, the volumetric strain computeCouplingTerms writes may leave its
  // node columns out of its list (the flow rows then take them as blocks);
  // strainSlopes gives them for each cell it did so for.
  virtual void handStrainSlopesApart(bool) {}
  // A flow property pass opens and closes around the cells' calls: in
  // between only the flow's rows change (the mechanics' unknowns keep their
  // seeds and values), so what depends on a node alone holds for the pass.
  virtual void openPropertyPass() {}
  virtual void closePropertyPass() {}
  // The last volumetric strain's derivatives over the cell's nodes, left out
  // of its list: node t of its flow cell's coupling pairs (in node order)
  // moves it by slopes[3 t + i] per unit of its displacement i; null where
  // the list holds them.
  virtual const double* strainSlopes(int, int&) const { return nullptr; }
  // out := "PRES" / P and out := "TEMP" - reference temperature, with derivatives.
  virtual void scaledPressure(int flowCell, int mechanicalCell, const ADScalar* row, ADScalar& out) = 0;
  virtual void temperatureChange(int flowCell, int mechanicalCell, const ADScalar* row, ADScalar& out) = 0;
  // 2ab / (a + b) of the two cells' mechanics values.
  virtual void harmonicConnectionValue(int cell1, int cell2, ADScalar& out) = 0;
  // True, with the transmissibility, when the contact model holds one for the connection.
  virtual bool getUpdatedTransmissibility(int64_t connection, ADScalar& out) = 0;
  // True when neither of the two above can move a connection's coefficients
  // (no fractures, no permeability following the porosity): the fluxes are
  // then those of the flow alone.
  virtual bool connectionsUnscaled() const = 0;
};
