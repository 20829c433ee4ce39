#include "geomechanics/solver/GeomechanicsSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>

#include "core/Logger.h"
#include "core/Statistics.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/GeomechanicsVtkWriter.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "input/GlobalData.h"
#include "simulation/PropertyLayout.h"
#include "simulation/UnknownSet.h"

namespace {
constexpr double kGravity = 9.8;

}  // namespace

GeomechanicsSolver::GeomechanicsSolver() : GeomechanicsSolver(getGlobalData()) {}

GeomechanicsSolver::GeomechanicsSolver(GlobalData& g) : SolverModule(0, 0, {0}), global_(g) {
  dataSet = g.geomechanicalDataSet;
  readCounts();
  flowCellCount = dataSet->flowCellCount;
  for (const FractureFace& f : dataSet->fractureFaces)
    contactPointCount += elements->elements[dataSet->faces[f.face].elementType].gaussCount;

  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  for (ADVector* v : {&internalForce, &bodyForce, &dirichletEquations, &tractionForce, &contactForce,
                      &collapseEquations})
    v->assign(nc, ADScalar(0.0));
  for (std::vector<double>* v : {&internalValues, &bodyValues, &tractionValues, &contactValues, &collapseValues,
                                 &dirichletValues, &totalValues, &referenceForce})
    v->assign(nc, 0.0);

  const size_t cells = static_cast<size_t>(cellCount);
  gpHardeningPrevious.resize(cells);
  gpHardening.resize(cells);
  gpPlasticStrainPrevious.resize(cells);
  gpPlasticStrain.resize(cells);
  gpReturnCode.resize(cells);
  cellPlasticStrainPrevious.assign(cells, std::vector<double>(9, 0.0));
  cellPlasticStrain.assign(cells, std::vector<double>(9, 0.0));
  for (size_t c = 0; c < cells; ++c) {
    const int G = elements->elements[dataSet->cells[c].elementType].gaussCount;
    gpReturnCode[c].assign(G, 0);
    gpHardeningPrevious[c].assign(G, 0.0);
    gpHardening[c].assign(G, 0.0);
    gpPlasticStrainPrevious[c].assign(9 * G, 0.0);
    gpPlasticStrain[c].assign(9 * G, 0.0);
  }
  for (std::vector<double>* v : {&cellHardeningPrevious, &cellHardening, &cellMeanStress, &cellVolumetricStrain,
                                 &cellPlasticVolumetricStrain,
                                 &cellBulkDensityValue, &cellTemperatureChangeValue, &referenceTemperatureChange,
                                 &cellPorePressureValue, &referencePorePressure})
    v->assign(cells, 0.0);
  for (ADVector* v : {&cellBulkDensity, &cellTemperatureChange, &cellPorePressure}) v->assign(cells, ADScalar(0.0));
  contactFluidPressure.assign(contactPointCount, ADScalar(0.0));
  contactFluidPressureValue.assign(contactPointCount, 0.0);
  flowCouplingTerms.assign(static_cast<size_t>(std::max(0, propertyLayout().nb)), ADScalar(1.0));

  vtkWriter = std::make_unique<GeomechanicsVtkWriter>(nodeValues, g);
  mechanicalModel = std::make_unique<MechanicalModel>(g);
  contact = std::make_unique<ContactMechanics>(*mechanicalModel, g);

  // Nodes are the module's rows; it has no cell blocks.
  linkCount = nodeCount;
  valuesPerLink = componentsPerNode;
  primaryPerBlock = valuesPerBlock = 0;
  linkIndexMap.assign(static_cast<size_t>(nodeCount), 0);
  couplingA.clear();
  couplingB.clear();
  for (const auto& [flowCell, node] : dataSet->flowCellNodePairs) {
    couplingA.push_back(flowCell);
    couplingB.push_back(node);
  }
  D_.resize(36);
  H_.resize(9);
  strain_.resize(9);
  plastic_.resize(9);
  stress_.resize(9);
  hardening_.resize(1);
}

GeomechanicsSolver::~GeomechanicsSolver() {
  // The model and the writer go before the contact object that refers to them.
  contact.reset();
  vtkWriter.reset();
  mechanicalModel.reset();
}

void GeomechanicsSolver::readCounts() {
  elements = dataSet->elements.get();
  tabulatedValues = dataSet->tabulatedValues.get();
  dimension = dataSet->dimension;
  dimensionSquared = dimension * dimension;
  nodeCount = dataSet->nodeCount;
  componentsPerNode = dataSet->componentsPerNode;
  cellCount = dataSet->cellCount;
  faceCount = dataSet->faceCount;
  fracturedFaceCount = dataSet->fractureFaceCount;
  normalTractionFaceCount = dataSet->normalTractionCount;
  stressFaceCount = dataSet->stressFaceCount;
  dirichletNodeCount = dataSet->dirichletCount;
}

int GeomechanicsSolver::assignUnknownOffsets(int& counter) {
  const int old = SystemModule::assignUnknownOffsets(counter);
  seedOwnRows();
  return old;
}

// Rows of the solver's own carry the unit seeds of the global numbering.
void GeomechanicsSolver::seedOwnRows() {
  if (ownRows_.empty() || firstUnknown < 0) return;
  for (size_t q = 0; q < ownRows_.size(); ++q) seedUnknown(ownRows_[q], firstUnknown + static_cast<int64_t>(q));
}

void GeomechanicsSolver::init(int id, int firstRow, UnknownSet* set, StateSnapshot* rows,
                              NonlinearFormulation* f) {
  SystemModule::init(id, firstRow, set, rows, f);
  moduleId = id;
  firstNodeRow = firstRow;
  std::fill(linkIndexMap.begin(), linkIndexMap.end(), 1);

  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  nodeRows.assign(nodeCount, nullptr);
  nodeValues.assign(nodeCount, nullptr);
  ownValues_.assign(nc, 0.0);
  const bool linked = set && set->blocks.size() > 1 && set->blocks[1].width >= componentsPerNode &&
                      set->blocks[1].blockCount >= static_cast<size_t>(firstRow + nodeCount);
  if (!linked) {
    ownRows_.assign(nc, ADScalar(0.0));
    seedOwnRows();
  }
  for (int i = 0; i < nodeCount; ++i) {
    nodeRows[i] = linked ? &set->blocks[1].values[static_cast<size_t>(firstRow + i) * set->blocks[1].width]
                         : &ownRows_[static_cast<size_t>(i) * componentsPerNode];
    nodeValues[i] = &ownValues_[static_cast<size_t>(i) * componentsPerNode];
    for (int j = 0; j < componentsPerNode; ++j) nodeRows[i][j].val = 0.0;
  }
  std::fill(referenceForce.begin(), referenceForce.end(), 0.0);

  const std::vector<double>& u0 = dataSet->initialDisplacements;
  for (size_t q = 0; q < std::min(u0.size(), nc); ++q) {
    nodeRows[q / componentsPerNode][q % componentsPerNode].val = u0[q];
    ownValues_[q] = u0[q];
  }
  if (contactPointCount > 0) contact->projectContactPoints(nodeRows.data());

  dataSet->flowCellMechanicsCell.assign(static_cast<size_t>(flowCellCount), -999);
  for (const auto& [flowCell, cell] : dataSet->flowCellCellPairs)
    if (flowCell >= 0 && flowCell < flowCellCount) dataSet->flowCellMechanicsCell[flowCell] = cell;

  std::set<std::pair<int, int>> pairs;
  for (const auto& [a, b] : dataSet->nodePairs) {
    pairs.insert({a, b});
    pairs.insert({b, a});
  }
  pattern.fill(nodeCount, pairs);

  couplingA.clear();
  couplingB.clear();
  for (const auto& [flowCell, node] : dataSet->flowCellNodePairs) {
    couplingA.push_back(flowCell);
    couplingB.push_back(node);
  }
  buildBasisGradients();
  if (dataSet->hasFractures) {
    contact->seedFractureDisplacements(nodeRows.data());
    for (size_t q = 0; q < nc; ++q) ownValues_[q] = nodeRows[q / componentsPerNode][q % componentsPerNode].val;
  }
  collapseLevel = dataSet->collapseLevel;

  for (ADVector* v : {&cellPorePressure, &cellTemperatureChange, &cellBulkDensity}) v->assign(cellCount, ADScalar(0.0));
  for (std::vector<double>* v : {&cellPorePressureValue, &cellTemperatureChangeValue, &cellBulkDensityValue})
    v->assign(cellCount, 0.0);
  flowCellRows.assign(flowCellCount, nullptr);
  flowCellProperties.assign(flowCellCount, nullptr);
}

void GeomechanicsSolver::buildBasisGradients() {
  basisGradients.clear();
  for (const MeshCell& cell : dataSet->cells) {
    const StandardElement& e = elements->elements[cell.elementType];
    for (int g = 0; g < e.gaussCount; ++g) {
      std::vector<double> gradient(static_cast<size_t>(e.nodeCount) * dimension, 0.0);
      elements->basisGradient(cell.elementType, e.gaussPoints[g].data(), cell.gaussInverseJacobians[g], gradient);
      basisGradients.push_back(std::move(gradient));
    }
  }
  size_t most = 0;
  for (const auto& gr : basisGradients) most = std::max(most, gr.size());
  gradientWork_.assign(most, 0.0);
}

int GeomechanicsSolver::newtonIteration() const { return Statistics::instance().newtonIterations; }

// ---- assembly ----

void GeomechanicsSolver::cellStressDivergence(int c) {
  const MeshCell& cell = dataSet->cells[c];
  const StandardElement& e = elements->elements[cell.elementType];
  const int n = cell.nodeCount;
  mechanicalModel->elasticMatrix(cell, D_);
  const ADScalar& p = cellPorePressure[c];
  const ADScalar& dT = cellTemperatureChange[c];
  const double K = cell.lameLambda + 2.0 * cell.shearModulus / 3.0;
  const bool plasticity = dataSet->stateRestored;
  for (int g = 0; g < e.gaussCount; ++g) {
    const std::vector<double>& grad = basisGradients[cell.firstGaussPoint + g];
    std::copy(grad.begin(), grad.end(), gradientWork_.begin());
    mechanicalModel->displacementGradient(cell, gradientWork_.data(), nodeRows.data(), H_);
    mechanicalModel->symmetricStrain(H_, strain_);
    const double* previous = &gpPlasticStrainPrevious[c][9 * g];
    for (int a = 0; a < 9; ++a) plastic_[a] = previous[a];
    computeTrialStress(D_, strain_, plastic_, stress_);

    int code = 0;
    if (plasticity && assemblyOk) {
      double f = 0.0;
      hardening_[0] = gpHardeningPrevious[c][g];
      code = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c], strain_,
                                            plastic_, stress_, hardening_, f, false);
      if (code < 0) {
        code = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c],
                                              strain_, plastic_, stress_, hardening_, f, true);
        if (code < 0) assemblyOk = false;
      }
    }
    const double W = e.gaussWeights[g] * e.weightScale * cell.gaussJacobians[g];
    for (int k = 0; k < 3 * n; ++k) gradientWork_[k] *= W;
    gpReturnCode[c][g] = code;
    if (code <= 0) {
      gpHardening[c][g] = gpHardeningPrevious[c][g];
      std::copy_n(previous, 9, &gpPlasticStrain[c][9 * g]);
      for (int a : {0, 4, 8}) stress_[a] -= (3.0 * cell.thermalExpansion * K) * dT + cell.biotCoefficient * p;
    } else {
      gpHardening[c][g] = hardening_[0].val;
      for (int a = 0; a < 9; ++a) gpPlasticStrain[c][9 * g + a] = plastic_[a].val;
      for (int a : {0, 4, 8}) stress_[a] -= p;
    }
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < n; ++l)
        internalForce[static_cast<size_t>(cell.nodes[l]) * 3 + j] -=
            stress_[3 * j] * gradientWork_[l] + stress_[3 * j + 1] * gradientWork_[n + l] +
            stress_[3 * j + 2] * gradientWork_[2 * n + l];
  }
}

void GeomechanicsSolver::faceLoads(std::vector<double>& out) {
  const double unit = dataSet->unitScale;
  auto load = [&](const BoundaryRecord& r, int kind) {
    const MeshFace& face = dataSet->faces[r.index];
    const StandardElement& e = elements->elements[face.elementType];
    const std::vector<double>& normal = face.normal;
    for (int g = 0; g < e.gaussCount; ++g) {
      double sumN = 0.0;
      for (int k = 0; k < face.nodeCount; ++k) sumN += elements->basisValue(k, face.elementType, e.gaussPoints[g].data());
      double t[3] = {0.0, 0.0, 0.0};
      if (kind == 0) {
        for (int j = 0; j < 3; ++j) t[j] = r.value * normal[j] * sumN;
      } else if (kind == 1) {
        t[r.component] = r.value * sumN;
      } else {
        const int a = dataSet->voigtOrder[r.component];
        const int row = a / 3, col = a % 3;
        t[row] += r.value * normal[col] * sumN;
        if (row != col) t[col] += r.value * normal[row] * sumN;
      }
      const double W = e.gaussWeights[g] * e.weightScale * face.gaussAreaScales[g];
      for (int k = 0; k < face.nodeCount; ++k) {
        const double N = elements->basisValue(k, face.elementType, e.gaussPoints[g].data());
        for (int j = 0; j < 3; ++j) {
          const double v = N * t[j] * W / unit;
          out[static_cast<size_t>(face.nodes[k]) * 3 + j] -= v;
          referenceForce[static_cast<size_t>(face.nodes[k]) * 3 + j] += std::fabs(v);
        }
      }
    }
  };
  for (const BoundaryRecord& r : dataSet->normalTractionRecords) load(r, 0);
  for (const BoundaryRecord& r : dataSet->tractionRecords) load(r, 1);
  for (const BoundaryRecord& r : dataSet->stressFaceRecords) load(r, 2);
}

void GeomechanicsSolver::assemble() {
  assemblyOk = true;
  std::fill(referenceForce.begin(), referenceForce.end(), 0.0);
  for (size_t q = 0; q < internalForce.size(); ++q) internalForce[q] = 0.0;
  for (int c = 0; c < cellCount; ++c) cellStressDivergence(c);

  const double unit2 = dataSet->unitScale * dataSet->unitScale;
  for (size_t q = 0; q < bodyForce.size(); ++q) bodyForce[q] = 0.0;
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    for (int g = 0; g < e.gaussCount; ++g) {
      const double W = e.gaussWeights[g] * e.weightScale * cell.gaussJacobians[g];
      for (int l = 0; l < cell.nodeCount; ++l) {
        const double s = kGravity * elements->basisValue(l, cell.elementType, e.gaussPoints[g].data()) * W / unit2;
        const size_t q = static_cast<size_t>(cell.nodes[l]) * 3 + 2;
        bodyForce[q] += s * cellBulkDensity[c];
        referenceForce[q] += s * cellBulkDensity[c].val;
      }
    }
  }

  for (const ConstraintRecord& r : dataSet->constraints)
    for (int k = 0; k < r.termCount; ++k) {
      const size_t row = static_cast<size_t>(r.nodes[k]) * 3 + r.components[k];
      for (int l = 0; l < r.termCount; ++l) {
        internalForce[row] += (r.weight * r.coefficients[k][l]) * nodeRows[r.nodes[l]][r.components[l]];
        referenceForce[row] += r.weight * r.coefficients[k][l];
      }
    }

  std::fill(tractionValues.begin(), tractionValues.end(), 0.0);
  faceLoads(tractionValues);
  for (size_t q = 0; q < tractionForce.size(); ++q) tractionForce[q] = tractionValues[q];

  for (size_t q = 0; q < dirichletEquations.size(); ++q) dirichletEquations[q] = 0.0;
  for (const BoundaryRecord& r : dataSet->dirichletRecords)
    dirichletEquations[static_cast<size_t>(r.index) * 3 + r.component] = nodeRows[r.index][r.component] - r.value;

  for (size_t q = 0; q < collapseEquations.size(); ++q) collapseEquations[q] = 0.0;
  for (const std::vector<int>& group : dataSet->collapseGroups[collapseLevel])
    for (size_t k = 1; k < group.size(); ++k)
      for (int i = 0; i < dimension; ++i)
        collapseEquations[static_cast<size_t>(group[k]) * 3 + i] = nodeRows[group[k]][i] - nodeRows[group[0]][i];
}

void GeomechanicsSolver::fillGlobalSystem(NonlinearFormulation*, ADVector& residual, std::vector<double>& scale,
                                          double, double*) {
  double m = 0.0;
  for (double r : referenceForce) m = std::max(m, r);
  if (referenceForce.empty() || m < 1e-5) m = 1.0;
  if (newtonIteration() > dataSet->maxNewtonIterations + 1) m = 1e20;
  std::fill(referenceForce.begin(), referenceForce.end(), m);

  const size_t first = static_cast<size_t>(firstUnknown);
  const size_t nc = internalForce.size();
  if (residual.size() < first + nc) residual.resize(first + nc);
  if (scale.size() < first + nc) scale.resize(first + nc, 0.0);
  for (size_t q = 0; q < nc; ++q) {
    ADScalar& r = residual[first + q];
    r = internalForce[q];
    r += tractionForce[q];
    r += contactForce[q];
    r += bodyForce[q];
    scale[first + q] = referenceForce[q];
  }
  for (const std::vector<int>& group : dataSet->collapseGroups[collapseLevel])
    for (size_t k = 1; k < group.size(); ++k)
      for (int i = 0; i < dimension; ++i) {
        const size_t q = static_cast<size_t>(group[k]) * 3 + i;
        residual[first + q] = collapseEquations[q];
      }
  for (const BoundaryRecord& r : dataSet->dirichletRecords) {
    const size_t q = static_cast<size_t>(r.index) * 3 + r.component;
    residual[first + q] = dirichletEquations[q];
  }
}

// ---- Newton update ----

int GeomechanicsSolver::applyNewtonUpdate(const double* dx) {
  if (!assemblyOk) return -1;
  stepMultiplier = 1.0;
  const double left = dataSet->lineSearchLeft, right = dataSet->lineSearchRight;
  if (dataSet->hasFractures && left > 0.0) {
    if (left < right) {
      double m = 1.0;
      switch (collapseLevel) {
        case 0:
        case 1:
          m = newtonIteration() < dataSet->minNewtonIterations ? findRaphsonMultiplier(dx) : lineSearch(dx);
          break;
        case 2: m = lineSearch(dx); break;
        case 3: m = 1.0; break;
        default:
          // Checked at set-up; a level that slips through is a fault of the run.
          std::cout << "Incorrect collapse level" << std::endl;
          std::exit(1);
      }
      stepMultiplier = std::min(m, right);
    } else {
      stepMultiplier = tractionMultiplier(dx, left);
    }
  }
  for (int i = 0; i < nodeCount; ++i)
    for (int j = 0; j < componentsPerNode; ++j) {
      ADScalar& u = nodeRows[i][j];
      u.val -= dx[firstUnknown + i * componentsPerNode + j] * stepMultiplier;
      nodeValues[i][j] = u.val;
    }
  assemblyOk = true;
  updateMechanicalState();
  if (!assemblyOk) return -1;
  if (!dataSet->hasFractures) return 0;
  for (size_t q = 0; q < contactForce.size(); ++q) contactForce[q] = 0.0;
  contact->updateStatuses(contactFluidPressure.begin, cellPorePressure.begin, cellTemperatureChange.begin,
                          referencePorePressure.data(), referenceTemperatureChange.data(), nodeRows.data(),
                          contactForce.begin, referenceForce.data());
  return 0;
}

void GeomechanicsSolver::setTrialValues(const double* dx, double m) {
  for (int i = 0; i < nodeCount; ++i)
    for (int j = 0; j < componentsPerNode; ++j)
      nodeValues[i][j] = nodeRows[i][j].val - m * dx[firstUnknown + i * componentsPerNode + j];
}

double GeomechanicsSolver::findRaphsonMultiplier(const double* dx) {
  logMsg(3) << "FIND OPTIMAL RAPHSON MULTIPLIER" << std::endl;
  double m = 2.0, change = 0.0;
  do {
    m *= 0.5;
    lineSearchObjective(dx, m);
    change = contact->maxOpeningChange();
    logMsg(3) << "-- Raphson&Aperture  :   (" << m << " , " << change << " )" << std::endl;
  } while (change > 1e-8);
  return m;
}

double GeomechanicsSolver::tractionMultiplier(const double* dx, double bound) {
  double m = 2.0;
  bool accepted = false;
  do {
    m *= 0.5;
    setTrialValues(dx, m);
    contact->projectContactPointsValues(nodeValues.data());
    accepted = contact->checkTractionChange(contactFluidPressureValue.data(), cellPorePressureValue.data(),
                                            cellTemperatureChangeValue.data(), referencePorePressure.data(),
                                            referenceTemperatureChange.data(), nodeValues.data(), bound);
    logMsg(2) << "Newton multiplicator based on Tn : " << m << std::endl;
  } while (!accepted);
  return m;
}
