// The mechanical state after an update, its save and restore, the flow links
// and the output and transmissibility hooks of the geomechanics module.
#include <algorithm>

#include "core/DenseBlockBuffer.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/GeomechanicsVtkWriter.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "input/GlobalData.h"
#include "simulation/PropertyLayout.h"
#include "simulation/UnknownSet.h"

namespace {
bool linkedFlowCell(int f, int flowCells) { return f >= 0 && f < flowCells; }
}  // namespace

void GeomechanicsSolver::updateMechanicalState() {
  const bool restored = dataSet->stateRestored;
  const bool frozen = global_.sequentialGeomechanics || !restored;
  std::vector<double> point(3, 0.0), jacobian, inverse;
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    mechanicalModel->elasticMatrix(cell, D_);
    const int f = c < static_cast<int>(dataSet->cellToFlowCell.size()) ? dataSet->cellToFlowCell[c] : -1;
    if (linkedFlowCell(f, flowCellCount) && flowCellProperties[f]) {
      const ADScalar* row = flowCellProperties[f];
      mechanicalModel->bulkDensity(f, c, row, cellBulkDensity[c]);
      mechanicalModel->temperatureChange(f, c, row, cellTemperatureChange[c]);
      mechanicalModel->porePressure(f, c, row, cellPorePressure[c]);
      if (frozen)
        for (ADVector* v : {&cellBulkDensity, &cellTemperatureChange, &cellPorePressure}) (*v)[c].derivs.clear();
      cellBulkDensityValue[c] = cellBulkDensity[c].val;
      cellTemperatureChangeValue[c] = cellTemperatureChange[c].val;
      cellPorePressureValue[c] = cellPorePressure[c].val;
    }
    std::fill(point.begin(), point.end(), 0.0);
    std::copy_n(e.centre.begin(), std::min<size_t>(e.centre.size(), 3), point.begin());
    mechanicalModel->elementJacobian(cell, point.data(), jacobian, inverse);
    std::fill(gradientWork_.begin(), gradientWork_.end(), 0.0);
    elements->basisGradient(cell.elementType, point.data(), inverse, gradientWork_);
    mechanicalModel->displacementGradient(cell, gradientWork_.data(), nodeRows.data(), H_);
    mechanicalModel->symmetricStrain(H_, strain_);
    for (int a = 0; a < 9; ++a) plastic_[a] = cellPlasticStrainPrevious[c][a];
    computeTrialStress(D_, strain_, plastic_, stress_);

    const ADScalar& p = cellPorePressure[c];
    const ADScalar& dT = cellTemperatureChange[c];
    int r = 0;
    if (restored) {
      double y = 0.0;
      hardening_[0] = cellHardeningPrevious[c];
      r = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c], strain_,
                                         plastic_, stress_, hardening_, y, false);
      if (r < 0) {
        r = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c], strain_,
                                           plastic_, stress_, hardening_, y, true);
        if (r < 0) assemblyOk = false;
      }
    }
    if (r == 1) {
      for (int a = 0; a < 9; ++a) cellPlasticStrain[c][a] = plastic_[a].val;
      cellHardening[c] = hardening_[0].val;
      for (int a : {0, 4, 8}) stress_[a] -= p;
    } else {
      // A failed return leaves the trial stress in stress_ (only the yield value is written).
      cellPlasticStrain[c] = cellPlasticStrainPrevious[c];
      cellHardening[c] = cellHardeningPrevious[c];
      for (int a = 0; a < 9; ++a) plastic_[a] = cellPlasticStrainPrevious[c][a];
      const double K = cell.lameLambda + 2.0 * cell.shearModulus / 3.0;
      if (r != 0) computeTrialStress(D_, strain_, plastic_, stress_);
      for (int a : {0, 4, 8}) stress_[a] -= cell.biotCoefficient * p + (3.0 * cell.thermalExpansion * K) * dT;
    }
    cellVolumetricStrain[c] = strain_[0].val + strain_[4].val + strain_[8].val;
    cellPlasticVolumetricStrain[c] = plastic_[0].val + plastic_[4].val + plastic_[8].val;
    cellMeanStress[c] = (stress_[0].val + stress_[4].val + stress_[8].val) / 3.0;
  }
  if (!dataSet->hasFractures) return;
  contact->projectContactPoints(nodeRows.data());
  for (size_t g = 0; g < contactFluidPressure.size(); ++g) contactFluidPressure[g] = 0.0;
}

// ---- state ----

void GeomechanicsSolver::acceptState() {
  referencePorePressure = cellPorePressureValue;
  referenceTemperatureChange = cellTemperatureChangeValue;
  cellHardeningPrevious = cellHardening;
  gpHardeningPrevious = gpHardening;
  gpPlasticStrainPrevious = gpPlasticStrain;
  cellPlasticStrainPrevious = cellPlasticStrain;
  if (dataSet->hasFractures) contact->acceptStep();
}

void GeomechanicsSolver::saveState(GeomechanicsState& state) {
  acceptState();
  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  state.displacements.assign(nc, 0.0);
  for (size_t q = 0; q < nc; ++q) state.displacements[q] = nodeRows[q / componentsPerNode][q % componentsPerNode].val;
  state.cellValues.clear();
  for (const std::vector<double>& gp : gpPlasticStrainPrevious)
    state.cellValues.insert(state.cellValues.end(), gp.begin(), gp.end());
}

void GeomechanicsSolver::restoreState(const GeomechanicsState& state) {
  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  for (size_t q = 0; q < std::min(nc, state.displacements.size()); ++q) {
    nodeRows[q / componentsPerNode][q % componentsPerNode].val = state.displacements[q];
    nodeValues[q / componentsPerNode][q % componentsPerNode] = state.displacements[q];
  }
  size_t k = 0;
  for (std::vector<double>& gp : gpPlasticStrainPrevious)
    for (double& v : gp)
      if (k < state.cellValues.size()) v = state.cellValues[k++];
  dataSet->restoreConnectivity(dataSet->collapseLevel);
  dataSet->stateRestored = true;
  assemble();
}

void GeomechanicsSolver::linkFlowCells(UnknownSet* set, StateSnapshot*) {
  // The property rows of the flow model are those its formulation evaluates.
  const PropertyLayout& L = propertyLayout();
  flowCellRows.assign(static_cast<size_t>(std::max(0, L.nb)), nullptr);
  if (set && !set->blocks.empty())
    for (int i = 0; i < L.nb && static_cast<size_t>(i) < set->blocks[0].blockCount; ++i)
      flowCellRows[i] = &set->blocks[0].values[static_cast<size_t>(i) * set->blocks[0].width];
}

void GeomechanicsSolver::linkFlowProperties(ADScalar* rows, int rowLength) {
  flowCellProperties.assign(static_cast<size_t>(flowCellCount), nullptr);
  if (!rows) return;
  for (int f = 0; f < flowCellCount; ++f) flowCellProperties[f] = rows + static_cast<size_t>(f) * rowLength;
  for (int c = 0; c < cellCount; ++c) {
    const int f = c < static_cast<int>(dataSet->cellToFlowCell.size()) ? dataSet->cellToFlowCell[c] : -1;
    if (!linkedFlowCell(f, flowCellCount)) continue;
    const ADScalar* row = flowCellProperties[f];
    mechanicalModel->bulkDensity(f, c, row, cellBulkDensity[c]);
    cellBulkDensityValue[c] = cellBulkDensity[c].val;
    mechanicalModel->temperatureChange(f, c, row, cellTemperatureChange[c]);
    cellTemperatureChangeValue[c] = cellTemperatureChange[c].val;
    mechanicalModel->porePressure(f, c, row, cellPorePressure[c]);
    cellPorePressureValue[c] = cellPorePressure[c].val;
  }
}

void GeomechanicsSolver::writeOutput(double) {
  vtkWriter->writeMesh();
  if (dataSet->hasFractures) contact->writeFractures(*vtkWriter);
}

void GeomechanicsSolver::resize() {
  readCounts();
  contact->reset();
}

void GeomechanicsSolver::updateTransmissibilities(UnknownSet&) {
  if (dataSet->hasFractures && dataSet->stateRestored) contact->updateTransmissibilities();
}

bool GeomechanicsSolver::getUpdatedTransmissibility(int connection, ADScalar& t) {
  ADScalar held;
  if (contact->heldTransmissibility(connection, held) && held.val != 0.0) t = held;
  else {
    if (global_.sequentialGeomechanics) t.derivs.clear();
    return false;
  }
  if (global_.sequentialGeomechanics) t.derivs.clear();
  return true;
}

void GeomechanicsSolver::computePoroelasticTerms(UnknownSet&) {
  if (!dataSet->stateRestored) return;
  const PropertyLayout& L = propertyLayout();
  ADScalar ps, dTs, phi;
  for (int c = 0; c < cellCount; ++c) {
    const int f = c < static_cast<int>(dataSet->cellToFlowCell.size()) ? dataSet->cellToFlowCell[c] : -1;
    if (!linkedFlowCell(f, flowCellCount) || static_cast<size_t>(f) >= flowCouplingTerms.size()) continue;
    flowCouplingTerms[f] = 1.0;
    const MeshCell& cell = dataSet->cells[c];
    if (cell.permPoroExponent <= 0.0 || !flowCellProperties[f]) continue;
    const ADScalar* q = flowCellProperties[f];
    mechanicalModel->porePressure(f, c, q, ps);
    mechanicalModel->temperatureChange(f, c, q, dTs);
    const double phi0 = global_.grid.porosity[f];
    const double Ks = cell.bulkModulus * dataSet->unitScale;
    const double b = cell.biotCoefficient, bf = cell.biotFlowCoefficient;
    const double N = (b - phi0) * (1.0 - b) / Ks;
    phi = (ps * dataSet->unitScale - cell.referencePressure) * N + phi0;
    phi += (q[L.VSTRAIN] - cell.referenceVolumetricStress) * bf;
    phi -= dTs * cell.poreThermalExpansion;
    phi += q[L.VSTRAINP] * (cell.plasticBeta - bf);
    if (!global_.coupledGeomechanics) {
      phi += (bf * bf * dataSet->unitScale / Ks) * (ps - q[L.COUPLING].val);
      phi += (3.0 * cell.thermalExpansion * bf) * (dTs - q[L.COUPLING + 1].val);
    }
    ADScalar& m = flowCouplingTerms[f];
    const int k = static_cast<int>(cell.permPoroExponent);
    for (int i = 0; i < k; ++i) m *= phi * (1.0 / phi0);
  }
}
