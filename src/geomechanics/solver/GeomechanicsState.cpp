// The mechanical state after an update, its save and restore, the flow links
// and the output and transmissibility hooks of the geomechanics module.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/DenseBlockBuffer.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/model/GeomechanicsVtkWriter.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "geomechanics/solver/MechanicalModel.h"
#include "input/GlobalData.h"
#include "model/PropertyLayout.h"
#include "model/UnknownSet.h"

namespace {
bool linkedFlowCell(int f, int flowCells) { return f >= 0 && f < flowCells; }
}  // namespace

// The basis gradients at a cell's element centre depend only on its nodes:
// kept per cell and computed again when the cell's nodes change (a collapse
// level restored changes them).
const double* GeomechanicsSolver::centreGradient(int c, const StandardElement& e) {
  const MeshCell& cell = dataSet->cells[c];
  const size_t stride = gradientWork_.size(), cells = static_cast<size_t>(cellCount);
  if (centreGradients_.size() != cells * stride) {
    centreGradients_.assign(cells * stride, 0.0);
    centreNodes_.assign(cells * 8, -1);
    centreKept_.assign(cells, 0);
  }
  double* kept = centreGradients_.data() + static_cast<size_t>(c) * stride;
  const int n = cell.nodeCount;
  int* nodes = centreNodes_.data() + static_cast<size_t>(c) * 8;
  const bool listed = n <= 8;  // the nodes of larger elements are not kept: computed every time
  if (listed && centreKept_[c] && std::equal(nodes, nodes + n, cell.nodes.begin())) return kept;
  centrePoint_.assign(3, 0.0);
  std::copy_n(e.centre.begin(), std::min<size_t>(e.centre.size(), 3), centrePoint_.begin());
  mechanicalModel->elementJacobian(cell, centrePoint_.data(), centreJacobian_, centreInverse_);
  std::fill(gradientWork_.begin(), gradientWork_.end(), 0.0);
  elements->basisGradient(cell.elementType, centrePoint_.data(), centreInverse_, gradientWork_);
  std::copy(gradientWork_.begin(), gradientWork_.end(), kept);
  if (listed) {
    std::copy_n(cell.nodes.begin(), n, nodes);
    centreKept_[c] = 1;
  }
  if (!couplingKept_.empty()) couplingKept_[c] = 0;
  return kept;
}

int GeomechanicsSolver::cellCentreState(int c, bool clearAssemblyOk) {
  const MeshCell& cell = dataSet->cells[c];
  const StandardElement& e = elements->elements[cell.elementType];
  mechanicalModel->elasticMatrix(cell, D_);
  mechanicalModel->displacementGradient(cell, centreGradient(c, e), nodeRows.data(), H_);
  mechanicalModel->symmetricStrain(H_, strain_);
  for (int a = 0; a < 9; ++a) plastic_[a] = cellPlasticStrainPrevious[c][a];
  computeTrialStress(D_, strain_, plastic_, stress_);

  const ADScalar& p = cellPorePressure[c];
  const ADScalar& dT = cellTemperatureChange[c];
  int r = 0;
  if (dataSet->stateRestored) {
    double y = 0.0;
    hardening_[0] = cellHardeningPrevious[c];
    r = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c], strain_,
                                       plastic_, stress_, hardening_, y, false);
    if (r < 0) {
      r = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c], strain_,
                                         plastic_, stress_, hardening_, y, true);
      if (r < 0 && clearAssemblyOk) assemblyOk = false;
    }
  }
  if (r == 1) {
    for (int a : {0, 4, 8}) stress_[a] -= p;
    return r;
  }
  // A failed return leaves only the yield value written: back to the trial state.
  for (int a = 0; a < 9; ++a) plastic_[a] = cellPlasticStrainPrevious[c][a];
  if (r != 0) computeTrialStress(D_, strain_, plastic_, stress_);
  const double K = lameBulkModulus(cell);
  for (int a : {0, 4, 8}) stress_[a] -= cell.biotCoefficient * p + (3.0 * cell.thermalExpansion * K) * dT;
  return r;
}

bool GeomechanicsSolver::elasticCentre(int c) const {
  return !dataSet->stateRestored || dataSet->cells[c].modelType == 0;
}

// The same operations, in the same order, as cellCentreState's on values;
// of the stress only its normal components (xx yy zz), as the traces read it.
// Without plastic strain the strain's trace and the normals before the pore
// pressure and thermal terms follow from the displacements alone: a cell
// whose nodes still hold the values of the last update takes them from it
// (the flow's properties read them again after each update).
void GeomechanicsSolver::elasticCentreValues(int c, double& trace, double* normal, bool keep) {
  const MeshCell& cell = dataSet->cells[c];
  const int n = cell.nodeCount;
  const size_t cells = static_cast<size_t>(cellCount);
  const bool plain = !cellPlasticStrainPrevious.laidOut();
  if (keep && centreFresh_.size() != cells) {
    centreFresh_.assign(cells, 0);
    centreTraces_.assign(4 * cells, 0.0);
    centreKeys_.assign(cells, 0);
  }
  double* kept = centreTraces_.data() + 4 * static_cast<size_t>(c);
  const double K = lameBulkModulus(cell);
  const double shift = cell.biotCoefficient * cellPorePressure[c].val +
                       (3.0 * cell.thermalExpansion * K) * cellTemperatureChange[c].val;
  if (!keep && plain && static_cast<size_t>(c) < centreFresh_.size() && centreFresh_[c] &&
      centreValuesHold(c, cell)) {
    trace = kept[0];
    for (int a = 0; a < 3; ++a) normal[a] = kept[1 + a] - shift;
    return;
  }
  const StandardElement& e = elements->elements[cell.elementType];
  const double* dN = centreGradient(c, e);
  double D[36], H[9], strain[9];
  mechanicalModel->elasticMatrixValues(cell, D);
  double* u = localValues_.data();
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) u[3 * k + i] = nodeRows[cell.nodes[k]][i].val;
  localDisplacementGradient(dN, n, u, H);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) strain[3 * i + j] = 0.5 * H[3 * i + j] + 0.5 * H[3 * j + i];
  trialNormalStressValues(D, strain, cellPlasticStrainPrevious.read(c).data(), normal);
  trace = strain[0] + strain[4] + strain[8];
  if (keep) {
    centreFresh_[c] = plain && n <= 8;
    kept[0] = trace;
    std::copy_n(normal, 3, kept + 1);
    centreKeys_[c] = mechanicalModel->elasticMatrixKey(cell);
  }
  for (int a = 0; a < 3; ++a) normal[a] -= shift;
}

// Whether cell c's kept centre values still hold: its centre gradients and
// elastic matrix the same, and its nodes' displacements those of the last
// update, bit for bit.
bool GeomechanicsSolver::centreValuesHold(int c, const MeshCell& cell) const {
  const int n = cell.nodeCount;
  const int* nodes = centreNodes_.data() + static_cast<size_t>(c) * 8;
  if (centreGradients_.size() != static_cast<size_t>(cellCount) * gradientWork_.size() || !centreKept_[c] ||
      !std::equal(nodes, nodes + n, cell.nodes.begin()))
    return false;
  if (centreDisplacements_.size() != static_cast<size_t>(nodeCount) * 3) return false;
  uint64_t differ = 0;
  for (int k = 0; k < n; ++k) {
    const ADScalar* row = nodeRows[cell.nodes[k]];
    const double* was = centreDisplacements_.data() + 3 * static_cast<size_t>(cell.nodes[k]);
    for (int i = 0; i < 3; ++i) differ |= std::bit_cast<uint64_t>(row[i].val) ^ std::bit_cast<uint64_t>(was[i]);
  }
  return differ == 0 && mechanicalModel->elasticMatrixKey(cell) == centreKeys_[c];
}

bool GeomechanicsSolver::elasticCouplingTerms(int c, ADScalar* row) {
  const MeshCell& cell = dataSet->cells[c];
  const int n = cell.nodeCount, m = 3 * n;
  // The centre gradients first: computed again, they drop the kept columns.
  double trace = 0.0, normal[3];
  elasticCentreValues(c, trace, normal, false);
  const bool keepable = n <= 8;
  if (keepable && couplingKept_.size() != static_cast<size_t>(cellCount)) {
    couplingColumns_.assign(static_cast<size_t>(cellCount) * 24, 0);
    couplingSlopes_.assign(static_cast<size_t>(cellCount) * 48, 0.0);
    couplingOrder_.assign(static_cast<size_t>(cellCount) * 24, 0);
    couplingBlocks_.assign(static_cast<size_t>(cellCount), 0);
    couplingKept_.assign(static_cast<size_t>(cellCount), 0);
  }
  const size_t at = static_cast<size_t>(c) * 24;
  const bool kept = keepable && couplingKept_[c] && keptCouplingColumns(c, cell);
  const int64_t* columns = sortedColumns_.data();
  double* strainSlope = keepable ? couplingSlopes_.data() + 2 * at : localForce_.data();
  double* stressSlope = keepable ? couplingSlopes_.data() + 2 * at + m : sortedValues_.data();
  if (!kept) {
    if (!cellColumns(cell)) return false;
    fillCouplingSlopes(c, cell, strainSlope, stressSlope);
    if (keepable) {
      if (static_cast<size_t>(c) < pairOrdered_.size()) pairOrdered_[c] = 0;
      std::copy_n(localColumns_.data(), m, couplingColumns_.data() + at);
      for (int t = 0; t < m; ++t) couplingOrder_[at + t] = static_cast<uint8_t>(localOrder_[t]);
      couplingKept_[c] = 1;
    }
  }
  const PropertyLayout& L = propertyLayout();
  const ADScalar& p = cellPorePressure[c];
  const ADScalar& dT = cellTemperatureChange[c];
  const double K = lameBulkModulus(cell);
  const std::span<const double> plastic = cellPlasticStrainPrevious.read(c);

  // Lists sized once, at their length (grown entry by entry they hold twice
  // the room in every flow cell's row). Both take the same columns: their
  // entries are laid in one pass, as fromSparseRow lays each.
  size_t blocks = kept ? couplingBlocks_[c] : 0;
  if (!kept) {
    int64_t last = -1;
    for (int t = 0; t < m; ++t) {
      const int64_t block = columns[t] >> 2;
      blocks += block != last;
      last = block;
    }
    if (keepable) couplingBlocks_[c] = static_cast<uint8_t>(blocks);
  }
  ADScalar& volumetric = row[L.VSTRAIN];
  ADScalar& mean = row[L.VSTRESS];
  // Handed apart, the node columns stay in the kept slopes.
  const bool apart = slopesApart_ && keepable && slopesInPairOrder(c, cell);
  if (kept && !apart)
    for (int t = 0; t < m; ++t) sortedColumns_[t] = couplingColumns_[at + couplingOrder_[at + t]];
  if (apart) strainApart_[c] = 1;
  volumetric.derivs.resizeDiscard(apart ? 0 : blocks);
  mean.derivs.resizeDiscard(apart ? 0 : blocks);
  DerivEntry* se = volumetric.derivs.begin;
  DerivEntry* me = mean.derivs.begin;
  for (int t = 0, e = -1; !apart && t < m; ++t) {
    const int64_t block = columns[t] >> 2;
    if (e < 0 || block != se->block) {
      if (e++ >= 0) ++se, ++me;
      *se = DerivEntry{block, {0.0, 0.0, 0.0, 0.0}};
      *me = DerivEntry{block, {0.0, 0.0, 0.0, 0.0}};
    }
    se->d[columns[t] & 3] = strainSlope[t];
    me->d[columns[t] & 3] = stressSlope[t];
  }
  volumetric.val = trace;
  row[L.VSTRAINP] = plastic[0] + plastic[4] + plastic[8];
  if (!p.derivs.empty() || !dT.derivs.empty()) mean += (-cell.biotCoefficient) * p + (-3.0 * cell.thermalExpansion * K) * dT;
  mean.val = (normal[0] + normal[1] + normal[2]) * (1.0 / 3.0);
  row[L.COUPLING] = p;
  row[L.COUPLING + 1] = dT;
  cellVolumetricStrain[c] = volumetric.val;
  cellPlasticVolumetricStrain[c] = row[L.VSTRAINP].val;
  cellMeanStress[c] = mean.val;
  return true;
}

// The slopes of the volumetric strain and the mean stress in the cell's node
// unknowns, in the order of sortedColumns_.
void GeomechanicsSolver::fillCouplingSlopes(int c, const MeshCell& cell, double* strainSlope, double* stressSlope) {
  const int n = cell.nodeCount, m = 3 * n;
  const double* dN = centreGradient(c, elements->elements[cell.elementType]);
  double D[36];
  mechanicalModel->elasticMatrixValues(cell, D);
  // Unknown (k, i) moves H(i, j) by g_j = dN(j, k): the strain's trace by
  // g_i, the Voigt strain (xx yy zz yz xz xy, shear engineering) by g_i in
  // component i and by the other two g in the shear components of direction
  // i; the stress's trace by w . that, w_c the sum of D's first three rows.
  double w[6];
  for (int q = 0; q < 6; ++q) w[q] = D[q] + D[6 + q] + D[12 + q];
  const int* order = localOrder_.data();
  for (int t = 0; t < m; ++t) {
    const int k = order[t] / 3, i = order[t] % 3;
    const double g0 = dN[k], g1 = dN[n + k], g2 = dN[2 * n + k];
    const double trace = i == 0   ? w[0] * g0 + w[4] * g2 + w[5] * g1
                         : i == 1 ? w[1] * g1 + w[3] * g2 + w[5] * g0
                                  : w[2] * g2 + w[3] * g1 + w[4] * g0;
    strainSlope[t] = dN[i * n + k];
    stressSlope[t] = trace * (1.0 / 3.0);
  }
}

// The fixed-stress term of the porosity under mechanics solved apart stands
// for the volumetric strain a pressure change brings at fixed total stress:
// b dp (m : A^-1 : m) over the strains the cell is free to take, A the
// stiffness in Voigt form (engineering shears). A cell free in every
// direction gives b dp / K elastic; a plastic cell yields far more (near the
// perfectly plastic limit without bound), and a flow pass that took the
// elastic K would see the whole plastic move only at the next pass, as a
// jump in pore volume it cannot absorb. A cell whose nodes are all held in a
// direction cannot stretch along it: a column held sideways answers by its
// constrained modulus (K + 4G/3 elastic), and the softer K would make every
// pass undo part of the last (a contraction of 1 - K/M, 0.44 at nu = 0.25).
double GeomechanicsSolver::drainedModulus(const double* stiffness, unsigned held, double K) {
  // Free Voigt components: every shear, and the normals not held.
  int free[6], n = 0;
  for (int i = 0; i < 6; ++i)
    if (i >= 3 || !(held & (1u << i))) free[n++] = i;
  // A x = m by elimination with complete pivoting. A tangent without rank in
  // some directions (the apex: only the mean stress moves) leaves those
  // unknowns at zero when the right-hand side has nothing there.
  double A[36], b[6] = {}, x[6] = {};
  int column[6] = {0, 1, 2, 3, 4, 5};
  double largest = 0.0;
  for (int i = 0; i < n; ++i) {
    b[i] = free[i] < 3 ? 1.0 : 0.0;
    for (int j = 0; j < n; ++j) {
      A[6 * i + j] = stiffness[6 * free[i] + free[j]];
      largest = std::max(largest, std::fabs(A[6 * i + j]));
    }
  }
  const double tiny = 1e-12 * largest;
  int rank = 0;
  for (; rank < n; ++rank) {
    int pi = rank, pj = rank;
    for (int i = rank; i < n; ++i)
      for (int j = rank; j < n; ++j)
        if (std::fabs(A[6 * i + j]) > std::fabs(A[6 * pi + pj])) pi = i, pj = j;
    if (!(std::fabs(A[6 * pi + pj]) > tiny)) break;
    for (int j = 0; j < n; ++j) std::swap(A[6 * rank + j], A[6 * pi + j]);
    std::swap(b[rank], b[pi]);
    for (int i = 0; i < n; ++i) std::swap(A[6 * i + rank], A[6 * i + pj]);
    std::swap(column[rank], column[pj]);
    for (int i = rank + 1; i < n; ++i) {
      const double f = A[6 * i + rank] / A[6 * rank + rank];
      for (int j = rank; j < n; ++j) A[6 * i + j] -= f * A[6 * rank + j];
      b[i] -= f * b[rank];
    }
  }
  // A right-hand side left where the stiffness has no rank: that pressure
  // change finds no stiffness at all.
  const double softest = 1e-6 * K;
  for (int i = rank; i < n; ++i)
    if (std::fabs(b[i]) > 1e-9) return softest;
  for (int i = rank - 1; i >= 0; --i) {
    double v = b[i];
    for (int j = i + 1; j < rank; ++j) v -= A[6 * i + j] * x[column[j]];
    x[column[i]] = v / A[6 * i + i];
  }
  double compliance = 0.0;
  for (int i = 0; i < n; ++i)
    if (free[i] < 3) compliance += x[i];
  // No free normal (a cell held in every direction): the pore volume does not move.
  if (compliance == 0.0 && rank == n) return std::numeric_limits<double>::infinity();
  if (!(compliance > 0.0)) return K;
  return std::max(1.0 / compliance, softest);
}

// The elastic stiffness D_ of the cell, or the tangent of its last return
// mapping when plastic (r = 1), reduced to the directions it is free in.
double GeomechanicsSolver::tangentBulkModulus(int c, int r) {
  const MeshCell& cell = dataSet->cells[c];
  const double K = lameBulkModulus(cell);
  const unsigned held = static_cast<size_t>(c) < heldDirections_.size() ? heldDirections_[c] : 0u;
  double A[36];
  if (r != 1) {
    if (held == 0) return K;
    for (int e = 0; e < 36; ++e) A[e] = D_[e].val;
    return drainedModulus(A, held, K);
  }
  // Voigt position of each tensor entry (xx yy zz yz xz xy); off the
  // diagonal a tensor entry is half the engineering shear.
  static constexpr int kVoigt[9] = {0, 5, 4, 5, 1, 3, 4, 3, 2};
  static constexpr int kTensor[6] = {0, 4, 8, 5, 2, 1};
  tangentStrain_.resize(9);
  tangentPlastic_.resize(9);
  tangentHardening_.resize(1);
  for (int a = 0; a < 9; ++a) {
    tangentStrain_[a] = strain_[a].val;
    tangentStrain_[a].makeIndependent(kVoigt[a]);
    if (a % 4 != 0) tangentStrain_[a] *= 0.5;
    tangentPlastic_[a] = cellPlasticStrainPrevious[c][a];
  }
  computeTrialStress(D_, tangentStrain_, tangentPlastic_, tangentStress_);
  tangentHardening_[0] = cellHardeningPrevious[c];
  const ADScalar p(cellPorePressure[c].val), dT(cellTemperatureChange[c].val);
  double y = 0.0;
  int rt = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c],
                                          tangentStrain_, tangentPlastic_, tangentStress_, tangentHardening_, y, false);
  if (rt < 0)
    rt = mechanicalModel->returnMapping(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c],
                                        tangentStrain_, tangentPlastic_, tangentStress_, tangentHardening_, y, true);
  if (rt != 1) return K;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) A[6 * i + j] = tangentStress_[kTensor[i]].derivative(j);
  // Never stiffer than the elastic rock free in every direction (a
  // softening tangent) unless held.
  const double Kt = drainedModulus(A, held, K);
  return held == 0 ? std::min(Kt, K) : Kt;
}

// Directions in which every node of a cell is held: bit i for component i.
// A cell whose directions change takes its elastic stiffness until its next
// update; the others keep the tangent of their last one.
void GeomechanicsSolver::readHeldDirections() {
  std::vector<unsigned> nodeHeld(static_cast<size_t>(nodeCount), 0u);
  for (const BoundaryRecord& r : dataSet->dirichletRecords)
    if (r.index >= 0 && r.index < nodeCount && r.component >= 0 && r.component < 3)
      nodeHeld[r.index] |= 1u << r.component;
  const size_t n = static_cast<size_t>(cellCount);
  const bool first = heldDirections_.size() != n;
  if (first) heldDirections_.assign(n, 0u);
  staticModulus_.resize(n);
  constrainedModulus_.resize(n);
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    unsigned h = cell.nodeCount > 0 ? 7u : 0u;
    for (int k = 0; k < cell.nodeCount; ++k) {
      const int node = cell.nodes[k];
      h &= node >= 0 && node < nodeCount ? nodeHeld[node] : 0u;
    }
    PoroelasticCell& p = poroelasticCells_[c];
    double D[36];
    mechanicalModel->elasticMatrixValues(cell, D);
    const double K = lameBulkModulus(cell);
    // Stiffest answer of a cell free in one direction only: a layer held
    // sideways, or a cell deep in the rock (its surroundings hold it as
    // firmly, K + 4G/3 for an isotropic rock).
    double M = K;
    for (unsigned free = 0; free < 3; ++free) M = std::max(M, drainedModulus(D, 7u & ~(1u << free), K));
    staticModulus_[c] = h == 0 ? p.bulkModulus : p.bulkModulus * (drainedModulus(D, h, K) / K);
    constrainedModulus_[c] = std::max(staticModulus_[c], p.bulkModulus * (M / K));
    if (!first && h == heldDirections_[c]) continue;
    heldDirections_[c] = h;
    p.tangentBulkModulus = staticModulus_[c];
  }
}

void GeomechanicsSolver::keepSequentialStepStart() {
  stepStrain_ = cellVolumetricStrain;
  stepPressure_ = cellPorePressureValue;
  stepTemperature_ = cellTemperatureChangeValue;
  beginSequentialStep();
}

void GeomechanicsSolver::beginSequentialStep() {
  plasticCentre_.resize(static_cast<size_t>(cellCount), 0);
  for (int c = 0; c < cellCount && static_cast<size_t>(c) < staticModulus_.size(); ++c)
    if (!plasticCentre_[c]) poroelasticCells_[c].tangentBulkModulus = staticModulus_[c];
}

// The fixed-stress term stands for the pore volume the mechanics will give a
// pressure change: b_f^2 / K dp with the drained K holds for rock free to
// swell every way, but a layer held sideways answers by its constrained
// modulus, and the flow's change then shrinks by only 1 - K/M a pass (0.44 at
// nu = 0.25, too slow for the pass limit). The strain the step's pressure
// change has given so far tells by which modulus each cell answers; it is
// kept between the drained and the constrained one, where the iteration is
// known to converge. Cells whose change is too small to tell keep theirs.
void GeomechanicsSolver::measureFixedStressModuli() {
  const size_t n = static_cast<size_t>(cellCount);
  if (stepStrain_.size() != n || stepPressure_.size() != n || stepTemperature_.size() != n ||
      constrainedModulus_.size() != n || plasticCentre_.size() != n)
    return;
  double largest = 0.0;
  for (size_t c = 0; c < n; ++c) largest = std::max(largest, std::fabs(cellPorePressureValue[c] - stepPressure_[c]));
  if (!(largest > 0.0)) return;
  for (int c = 0; c < cellCount; ++c) {
    if (plasticCentre_[c] || heldDirections_[c] != 0) continue;
    const MeshCell& cell = dataSet->cells[c];
    const double dp = cellPorePressureValue[c] - stepPressure_[c];
    if (std::fabs(dp) < 1e-3 * largest) continue;
    // The strain the rock free to swell every way would take.
    const double K = lameBulkModulus(cell);
    const double dT = cellTemperatureChangeValue[c] - stepTemperature_[c];
    const double free = cell.biotCoefficient * dp / K + 3.0 * cell.thermalExpansion * dT;
    const double taken = cellVolumetricStrain[c] - stepStrain_[c];
    if (!(free * taken > 0.0)) continue;
    const double modulus = staticModulus_[c] * (free / taken);
    poroelasticCells_[c].tangentBulkModulus = std::clamp(modulus, staticModulus_[c], constrainedModulus_[c]);
  }
}

void GeomechanicsSolver::updateMechanicalState() {
  const bool frozen = global_.sequentialGeomechanics || !dataSet->stateRestored;
  // The displacements the cells' kept centre values are formed from.
  centreDisplacements_.resize(static_cast<size_t>(nodeCount) * 3);
  for (int a = 0; a < nodeCount; ++a)
    for (int i = 0; i < 3; ++i) centreDisplacements_[3 * static_cast<size_t>(a) + i] = nodeRows[a][i].val;
  std::fill(centreFresh_.begin(), centreFresh_.end(), 0);
  plasticCentre_.resize(static_cast<size_t>(cellCount), 0);
  for (int c = 0; c < cellCount; ++c) {
    const int f = dataSet->linkedFlowCell(c);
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
    if (elasticCentre(c)) {
      plasticCentre_[c] = 0;
      double trace = 0.0, normal[3];
      elasticCentreValues(c, trace, normal, true);
      const std::span<const double> plastic = cellPlasticStrainPrevious.read(c);
      cellPlasticStrain.store(c, 0, plastic.data(), plastic.size());
      cellHardening[c] = cellHardeningPrevious[c];
      cellVolumetricStrain[c] = trace;
      cellPlasticVolumetricStrain[c] = plastic[0] + plastic[4] + plastic[8];
      cellMeanStress[c] = (normal[0] + normal[1] + normal[2]) / 3.0;
      continue;
    }
    const int r = cellCentreState(c, true);
    if (global_.sequentialGeomechanics) {
      plasticCentre_[c] = r == 1;
      const MeshCell& cell = dataSet->cells[c];
      const double K = lameBulkModulus(cell);
      const double Kt = tangentBulkModulus(c, r);
      poroelasticCells_[c].tangentBulkModulus = Kt == K ? cell.bulkModulus : cell.bulkModulus * (Kt / K);
    }
    if (r == 1) {
      for (int a = 0; a < 9; ++a) cellPlasticStrain[c][a] = plastic_[a].val;
      cellHardening[c] = hardening_[0].val;
    } else {
      cellPlasticStrain.store(c, 0, cellPlasticStrainPrevious.read(c).data(), 9);
      cellHardening[c] = cellHardeningPrevious[c];
    }
    cellVolumetricStrain[c] = strain_[0].val + strain_[4].val + strain_[8].val;
    cellPlasticVolumetricStrain[c] = plastic_[0].val + plastic_[4].val + plastic_[8].val;
    cellMeanStress[c] = (stress_[0].val + stress_[4].val + stress_[8].val) / 3.0;
  }
  if (!dataSet->hasFractures) return;
  contact->projectContactPoints(nodeRows.data());
  readContactFluidPressures(frozen);
}

void GeomechanicsSolver::averagePorePressure(int flowCell, ADScalar& out) const {
  const PropertyLayout& L = propertyLayout();
  const ADScalar* row = flowCellProperties[flowCell];
  out = 0.0;
  for (int k = 0; k < L.np; ++k) out += row[L.SAT + k] * (row[L.PRES] + row[L.PC + k]);
  out *= 1.0 / dataSet->unitScale;
}

// Contact points whose fractured face has a flow cell take its pressure; the
// pair numbering is that of the contact object when every face has one.
void GeomechanicsSolver::readContactFluidPressures(bool frozen) {
  for (size_t g = 0; g < contactFluidPressure.size(); ++g) {
    contactFluidPressure[g] = 0.0;
    contactFluidPressureValue[g] = 0.0;
  }
  for (const auto& [f, point] : dataSet->flowCellPointPairs) {
    if (!linkedFlowCell(f, flowCellCount) || !flowCellProperties[f] || point < 0 || point >= contactPointCount)
      continue;
    averagePorePressure(f, contactFluidPressure[point]);
    if (frozen) contactFluidPressure[point].derivs.clear();
    contactFluidPressureValue[point] = contactFluidPressure[point].val;
  }
}

// ---- flow coupling ----

bool GeomechanicsSolver::flowCouplingOn() const { return dataSet->stateRestored; }
bool GeomechanicsSolver::sequential() const { return global_.sequentialGeomechanics; }
double GeomechanicsSolver::unitFactor() const { return dataSet->unitScale; }

int GeomechanicsSolver::mechanicalCell(int flowCell) const {
  const std::vector<int>& m = dataSet->flowCellMechanicsCell;
  if (flowCell < 0 || static_cast<size_t>(flowCell) >= m.size() || m[flowCell] < 0) return -1;
  return m[flowCell];
}

const PoroelasticCell& GeomechanicsSolver::cell(int c) const { return poroelasticCells_[c]; }

void GeomechanicsSolver::scaledPressure(int flowCell, int c, const ADScalar* row, ADScalar& out) {
  mechanicalModel->porePressure(flowCell, c, row, out);
}

void GeomechanicsSolver::temperatureChange(int flowCell, int c, const ADScalar* row, ADScalar& out) {
  mechanicalModel->temperatureChange(flowCell, c, row, out);
}

void GeomechanicsSolver::handStrainSlopesApart(bool on) {
  const CouplingWindows& w = flowCouplings;
  slopesApart_ = on && !global_.sequentialGeomechanics && !dataSet->hasFractures && onePerFlowCell_ &&
                 w.readLayout == w.layout && cellPairStart_.size() == static_cast<size_t>(cellCount) + 1;
  if (slopesApart_ && strainApart_.size() != static_cast<size_t>(cellCount))
    strainApart_.assign(static_cast<size_t>(cellCount), 0);
}

const double* GeomechanicsSolver::strainSlopes(int c, int& nodes) const {
  if (c < 0 || static_cast<size_t>(c) >= strainApart_.size() || !strainApart_[c]) return nullptr;
  nodes = dataSet->cells[c].nodeCount;
  return couplingSlopes_.data() + static_cast<size_t>(c) * 48;
}

// Whether cell c's coupling pairs are its nodes with its flow cell and its
// kept columns (sorted) run through them in pair order, a node's three
// together: the slopes are then laid out by pair.
bool GeomechanicsSolver::slopesInPairOrder(int c, const MeshCell& cell) {
  if (pairOrdered_.size() != static_cast<size_t>(cellCount)) pairOrdered_.assign(static_cast<size_t>(cellCount), 0);
  if (pairOrdered_[c]) return pairOrdered_[c] == 1;
  bool ordered = cellPairsHold(c);
  const int n = cell.nodeCount;
  const int* pairs = cellPairs_.data() + cellPairStart_[c];
  const int first = ordered ? *std::min_element(pairs, pairs + n) : 0;
  const uint8_t* order = couplingOrder_.data() + static_cast<size_t>(c) * 24;
  for (int r = 0; ordered && r < 3 * n; ++r)
    ordered = order[r] % 3 == r % 3 && pairs[order[r] / 3] - first == r / 3;
  pairOrdered_[c] = ordered ? 1 : 2;
  return ordered;
}

void GeomechanicsSolver::computeCouplingTerms(int c, ADScalar* row) {
  const PropertyLayout& L = propertyLayout();
  if (static_cast<size_t>(c) < strainApart_.size()) strainApart_[c] = 0;
  const int f = dataSet->linkedFlowCell(c);
  const bool linked = linkedFlowCell(f, flowCellCount);
  if (global_.sequentialGeomechanics) {
    if (!linked) return;
    row[L.VSTRAIN] = cellVolumetricStrain[c];
    row[L.VSTRAINP] = cellPlasticVolumetricStrain[c];
    row[L.VSTRESS] = cellMeanStress[c];
    row[L.COUPLING] = cellPorePressure[c].val;
    row[L.COUPLING + 1] = cellTemperatureChange[c].val;
    return;
  }
  if (linked && flowCellProperties[f]) {
    const ADScalar* q = flowCellProperties[f];
    mechanicalModel->bulkDensity(f, c, q, cellBulkDensity[c]);
    mechanicalModel->temperatureChange(f, c, q, cellTemperatureChange[c]);
    mechanicalModel->porePressure(f, c, q, cellPorePressure[c]);
    cellBulkDensityValue[c] = cellBulkDensity[c].val;
    cellTemperatureChangeValue[c] = cellTemperatureChange[c].val;
    cellPorePressureValue[c] = cellPorePressure[c].val;
  }
  if (elasticCentre(c) && (!linked || elasticCouplingTerms(c, row))) return;
  const int r = cellCentreState(c, false);
  if (r == 1)
    for (int a = 0; a < 9; ++a) cellPlasticStrain[c][a] = plastic_[a].val;
  if (!linked) return;
  row[L.VSTRAIN] = strain_[0] + strain_[4] + strain_[8];
  row[L.VSTRAINP] = plastic_[0] + plastic_[4] + plastic_[8];
  row[L.VSTRESS] = (stress_[0] + stress_[4] + stress_[8]) * (1.0 / 3.0);
  row[L.COUPLING] = cellPorePressure[c];
  row[L.COUPLING + 1] = cellTemperatureChange[c];
  cellVolumetricStrain[c] = row[L.VSTRAIN].val;
  cellPlasticVolumetricStrain[c] = row[L.VSTRAINP].val;
  cellMeanStress[c] = row[L.VSTRESS].val;
}

void GeomechanicsSolver::harmonicConnectionValue(int cell1, int cell2, ADScalar& out) {
  const size_t n = flowCouplingTerms.size();
  if (cell1 < 0 || cell2 < 0 || static_cast<size_t>(cell1) >= n || static_cast<size_t>(cell2) >= n) {
    out = 1.0;
    return;
  }
  const ADScalar& a = flowCouplingTerms[cell1];
  const ADScalar& b = flowCouplingTerms[cell2];
  const double sum = a.val + b.val;
  // Two closed cells: no flow through the connection rather than 0 / 0.
  if (sum == 0.0) {
    out = 0.0;
    return;
  }
  const double h = 2.0 * a.val * b.val / sum;
  out = a * ((2.0 * b.val - h) / sum) + b * ((2.0 * a.val - h) / sum);
  out.val = h;
}

// ---- state ----

void GeomechanicsSolver::acceptState() {
  referencePorePressure = cellPorePressureValue;
  referenceTemperatureChange = cellTemperatureChangeValue;
  if (!stateHeldSinceRestore) {
    cellHardeningPrevious = cellHardening;
    gpHardeningPrevious.assignValues(gpHardening);
    gpPlasticStrainPrevious.assignValues(gpPlasticStrain);
    cellPlasticStrainPrevious.assignValues(cellPlasticStrain);
  }
  if (dataSet->hasFractures) contact->acceptStep();
}

void GeomechanicsSolver::takeDisplacementsFromRows() {
  for (int i = 0; i < nodeCount; ++i)
    for (int j = 0; j < componentsPerNode; ++j) nodeValues[i][j] = nodeRows[i][j].val;
  assemblyOk = true;
  updateMechanicalState();
}

void GeomechanicsSolver::saveState(GeomechanicsState& state) {
  acceptState();
  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  state.displacements.assign(nc, 0.0);
  for (size_t q = 0; q < nc; ++q) state.displacements[q] = nodeRows[q / componentsPerNode][q % componentsPerNode].val;
  if (gpPlasticStrainPrevious.laidOut()) {
    gpPlasticStrainPrevious.copyTo(state.cellValues);
    state.zeroCellValues = 0;
  } else {
    std::vector<double>().swap(state.cellValues);
    state.zeroCellValues = gpPlasticStrainPrevious.valueCount();
  }
  std::vector<double>& h = state.plasticState;
  gpHardeningPrevious.copyTo(h);
  h.insert(h.end(), cellHardeningPrevious.begin(), cellHardeningPrevious.end());
  const size_t at = h.size();
  h.resize(at + 9 * cellPlasticStrainPrevious.size());
  for (size_t c = 0; c < cellPlasticStrainPrevious.size(); ++c)
    std::copy_n(cellPlasticStrainPrevious.read(c).data(), 9, h.data() + at + 9 * c);
}

void GeomechanicsSolver::restoreState(const GeomechanicsState& state) {
  const size_t nc = static_cast<size_t>(nodeCount) * componentsPerNode;
  for (size_t q = 0; q < std::min(nc, state.displacements.size()); ++q) {
    nodeRows[q / componentsPerNode][q % componentsPerNode].val = state.displacements[q];
    nodeValues[q / componentsPerNode][q % componentsPerNode] = state.displacements[q];
  }
  if (state.zeroCellValues > 0) {
    gpPlasticStrainPrevious.zeroFirst(state.zeroCellValues);
  } else {
    auto& strains = gpPlasticStrainPrevious.values();
    std::copy_n(state.cellValues.begin(), std::min(strains.size(), state.cellValues.size()), strains.begin());
  }
  const size_t expected = gpHardeningPrevious.values().size() + 10 * cellHardeningPrevious.size();
  if (state.plasticState.size() == expected) {
    const double* h = state.plasticState.data();
    for (double& v : gpHardeningPrevious.values()) v = *h++;
    for (double& v : cellHardeningPrevious) v = *h++;
    for (double& v : cellPlasticStrainPrevious.values()) v = *h++;
  } else if (!state.displacements.empty()) {
    // A record of an older results file: hardening starts again from zero.
    logMsg(1) << "Warning: the restart record holds no hardening variables of the mechanics; they restart from "
                 "zero"
              << std::endl;
  }
  dataSet->restoreConnectivity(dataSet->collapseLevel);
  dataSet->stateRestored = true;
  stateHeldSinceRestore = true;
  // The cell strains and stresses that sequential flow reads follow the restored
  // displacements at once, not only after the next mechanics update.
  updateMechanicalState();
  assemble();
}

// A flow model's cell rows are its property rows (one per cell, the property
// layout's length); the coupled quantities of every linked cell are read anew.
void GeomechanicsSolver::linkFlowCells(UnknownSet* set, StateSnapshot*) {
  flowCellRows.assign(static_cast<size_t>(flowCellCount), nullptr);
  if (!set || set->blocks.empty() || set->blocks[0].blockCount < static_cast<size_t>(flowCellCount)) {
    linkFlowProperties(nullptr, 0);
    return;
  }
  UnknownBlock& cells = set->blocks[0];
  for (int i = 0; i < flowCellCount; ++i) flowCellRows[i] = &cells.values[static_cast<size_t>(i) * cells.width];
  linkFlowProperties(cells.values.begin, cells.width);
}

void GeomechanicsSolver::linkFlowProperties(ADScalar* rows, int rowLength) {
  flowCellProperties.assign(static_cast<size_t>(flowCellCount), nullptr);
  if (!rows) return;
  // The flow's derivatives are over its own unknowns: a sequential mechanics
  // system, which holds only the displacements, takes the values alone.
  const bool frozen = global_.sequentialGeomechanics;
  for (int f = 0; f < flowCellCount; ++f) flowCellProperties[f] = rows + static_cast<size_t>(f) * rowLength;
  for (int c = 0; c < cellCount; ++c) {
    const int f = dataSet->linkedFlowCell(c);
    if (!linkedFlowCell(f, flowCellCount)) continue;
    const ADScalar* row = flowCellProperties[f];
    mechanicalModel->bulkDensity(f, c, row, cellBulkDensity[c]);
    cellBulkDensityValue[c] = cellBulkDensity[c].val;
    mechanicalModel->temperatureChange(f, c, row, cellTemperatureChange[c]);
    cellTemperatureChangeValue[c] = cellTemperatureChange[c].val;
    mechanicalModel->porePressure(f, c, row, cellPorePressure[c]);
    cellPorePressureValue[c] = cellPorePressure[c].val;
    if (frozen)
      for (ADVector* v : {&cellBulkDensity, &cellTemperatureChange, &cellPorePressure}) (*v)[c].derivs.clear();
  }
}

void GeomechanicsSolver::writeOutput(double) {
  vtkWriter->writeMesh();
  if (dataSet->hasFractures) contact->writeFractures(*vtkWriter);
}

void GeomechanicsSolver::resize() {
  readCounts();
  readHeldDirections();
  contact->reset();
}

void GeomechanicsSolver::updateTransmissibilities(UnknownSet&) {
  if (dataSet->hasFractures && dataSet->stateRestored) contact->updateTransmissibilities();
}

bool GeomechanicsSolver::getUpdatedTransmissibility(int64_t connection, ADScalar& t) {
  bool held = false;
  if (dataSet->hasFractures && connection >= 0 && connection <= INT32_MAX) {
    held = contact->heldTransmissibility(static_cast<int>(connection), transmissibilityWork_) &&
           transmissibilityWork_.val != 0.0;
    if (held) t = transmissibilityWork_;
  }
  if (global_.sequentialGeomechanics) t.derivs.clear();
  return held;
}

bool GeomechanicsSolver::connectionsUnscaled() const {
  if (dataSet->hasFractures) return false;
  for (const MeshCell& cell : dataSet->cells)
    if (cell.permPoroExponent > 0.0) return false;
  return true;
}

void GeomechanicsSolver::computePoroelasticTerms(UnknownSet& set) {
  if (!dataSet->stateRestored) return;
  if (set.blocks.empty() || set.blocks[0].blockCount < static_cast<size_t>(flowCellCount)) return;
  const UnknownBlock& rows = set.blocks[0];
  const PropertyLayout& L = propertyLayout();
  ADScalar ps, dTs, phi;
  for (int c = 0; c < cellCount; ++c) {
    const int f = dataSet->linkedFlowCell(c);
    if (!linkedFlowCell(f, flowCellCount) || static_cast<size_t>(f) >= flowCouplingTerms.size()) continue;
    flowCouplingTerms[f] = 1.0;
    const MeshCell& cell = dataSet->cells[c];
    if (cell.permPoroExponent <= 0.0) continue;
    const ADScalar* q = &rows.values[static_cast<size_t>(f) * rows.width];
    mechanicalModel->porePressure(f, c, q, ps);
    mechanicalModel->temperatureChange(f, c, q, dTs);
    const double phi0 = static_cast<size_t>(f) < global_.grid.porosity.size() ? global_.grid.porosity[f] : 0.0;
    const double Ks = cell.bulkModulus;  // already times the unit scale
    // No initial pore space or no stiffness: the multiplier stays 1.
    if (phi0 <= 0.0 || Ks <= 0.0) continue;
    const double b = cell.biotCoefficient, bf = cell.biotFlowCoefficient;
    const double N = (b - phi0) * (1.0 - b) / Ks;
    phi = (ps * dataSet->unitScale - cell.referencePressure) * N + phi0;
    phi += (q[L.VSTRAIN] - cell.referenceVolumetricStress) * bf;
    phi -= dTs * cell.poreThermalExpansion;
    phi += q[L.VSTRAINP] * (cell.plasticBeta - bf);
    if (!global_.coupledGeomechanics) {
      phi += (bf * bf * dataSet->unitScale / poroelasticCells_[c].tangentBulkModulus) * (ps - q[L.COUPLING].val);
      phi += (3.0 * cell.thermalExpansion * bf) * (dTs - q[L.COUPLING + 1].val);
    }
    ADScalar& m = flowCouplingTerms[f];
    const int k = static_cast<int>(cell.permPoroExponent);
    for (int i = 0; i < k; ++i) m *= phi * (1.0 / phi0);
  }
}
