/*
 * Attaches derivatives with respect to the global unknowns to an already converged local plastic
 * solution, without differentiating the iterations that produced it. The entry point stores the
 * residual's constants in a shared context, then strain and solution are copied as fresh local
 * variables and the residual is evaluated once on them. Its derivatives split into two Jacobians,
 * which are solved and chained with the strain's own global derivatives. Context and work storage
 * are function-local statics, so calls must not overlap, and the context must be set before the
 * residual is evaluated.
 */
#include "geomechanics/solver/PlasticDerivatives.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/DenseBlockKernels.h"
#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/MechanicalModel.h"

namespace {
// Work storage of the derivative step, grown on demand and kept between calls.
struct ImplicitWork {
  ADVector inputCopies, outputCopies, residual;
  ADVector pressureTensor, temperatureTensor;
  std::vector<int64_t> variables;
  // One buffer for W, Jin, Jout, B and D back to back; the pointers into it hold only until the
  // next assign.
  std::vector<double> matrices;
  std::vector<double> row;  // one residual row's local derivatives
  std::vector<int> pivots;
};

ImplicitWork& work() {
  static ImplicitWork w;
  return w;
}

// A NaN derivative counts as present, so its variable keeps a column instead of being dropped like
// a zero.
bool present(double d) { return d != 0.0 || std::isnan(d); }
}  // namespace

LocalResidualContext& localResidualContext() {
  static LocalResidualContext context;
  return context;
}

// The two arrays are copied, so the caller may reuse its buffers afterwards; model and data set
// are kept by pointer and must outlive the residual evaluation.
void setLocalResidualContext(MechanicalModel& model, GeomechanicalDataSet& dataSet, const double* compliance,
                             const double* plasticStrainStart, const double* pressureTemperature, int cell) {
  LocalResidualContext& c = localResidualContext();
  c.model = &model;
  c.dataSet = &dataSet;
  std::copy(compliance, compliance + 81, c.compliance);
  std::copy(plasticStrainStart, plasticStrainStart + 9, c.plasticStrainStart);
  c.pressure = pressureTemperature[0];
  c.temperature = pressureTemperature[1];
  c.cell = cell;
}

int implicitGeomechDerivatives(MechanicalModel& model, ADVector& localSolution, const ADVector& strainCopy,
                               const double* compliance, const double* plasticStrainStart,
                               const double* pressureTemperature, int cell) {
  setLocalResidualContext(model, *model.dataSet, compliance, plasticStrainStart, pressureTemperature, cell);
  // Positions 0 to 8 are the stress components and 9 the plastic multiplier, the order in which
  // localPlasticResidual reads its outputs.
  static const std::vector<int> outputs = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  static const std::vector<int> inputs = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  return implicitGeomechFunction(strainCopy.begin, inputs, localSolution.begin, outputs);
}

void localPlasticResidual(ADVector& residual, const ADScalar* inputs, const ADScalar* outputs) {
  LocalResidualContext& c = localResidualContext();
  ImplicitWork& w = work();
  MechanicalModel& model = *c.model;
  const MeshCell& cell = c.dataSet->cells[c.cell];
  w.pressureTensor.assign(9, ADScalar(0.0));
  w.temperatureTensor.assign(9, ADScalar(0.0));
  // Entries 0, 4 and 8 are the diagonal of a 3 x 3 tensor stored at 3i + j. Plain doubles go in,
  // so neither quantity contributes derivatives.
  for (int a : {0, 4, 8}) {
    w.pressureTensor[a] = c.pressure;
    w.temperatureTensor[a] = c.temperature;
  }
  residual.resize(10);
  // Row 9 is the yield value, which is zero on the yield surface; the flow rule fills rows 0 to 8.
  model.yieldFunction(9, cell, w.pressureTensor, w.temperatureTensor, outputs, outputs[9],
                      model.flowDirection.begin, residual[9]);
  model.flowRuleResidual(cell, outputs, outputs[9], inputs, c.compliance, c.plasticStrainStart, residual.begin);
}

int implicitGeomechFunction(const ADScalar* inputs, const std::vector<int>& inputPositions, ADScalar* outputs,
                            const std::vector<int>& outputPositions) {
  ImplicitWork& w = work();
  const int nIn = static_cast<int>(inputPositions.size());
  const int nOut = static_cast<int>(outputPositions.size());
  w.inputCopies.resize(nIn);
  w.outputCopies.resize(nOut);
  for (int i = 0; i < nIn; ++i) {
    // Taking only the value drops the global derivatives, so the copy can be seeded as local
    // variable i. With 9 inputs and 10 outputs, strain takes 0 to 8, stress 9 to 17 and the
    // multiplier 18.
    w.inputCopies[i] = inputs[inputPositions[i]].val;
    w.inputCopies[i].makeIndependent(i);
  }
  for (int j = 0; j < nOut; ++j) {
    w.outputCopies[j] = outputs[outputPositions[j]].val;
    w.outputCopies[j].makeIndependent(nIn + j);
  }
  localPlasticResidual(w.residual, w.inputCopies.begin, w.outputCopies.begin);

  // The global variables the inputs depend on, ascending: a column each.
  w.variables.clear();
  for (int i = 0; i < nIn; ++i) {
    const DerivList& d = inputs[inputPositions[i]].derivs;
    // Derivatives come in blocks of four, so slot 2 of block 5 is global variable 22.
    for (const DerivEntry* e = d.begin; e != d.end(); ++e)
      for (int k = 0; k < 4; ++k)
        if (present(e->d[k])) w.variables.push_back(4 * e->block + k);
  }
  std::sort(w.variables.begin(), w.variables.end());
  w.variables.erase(std::unique(w.variables.begin(), w.variables.end()), w.variables.end());
  const int m = static_cast<int>(w.variables.size());
  if (m == 0) return -1;

  const size_t sizeW = size_t(nIn) * m, sizeJin = size_t(nOut) * nIn, sizeJout = size_t(nOut) * nOut;
  const size_t sizeB = size_t(nOut) * nIn, sizeD = size_t(nOut) * m;
  // Zero filling matters for W, where only present derivatives are written. With 9 inputs, 10
  // outputs and 24 variables the buffer holds 216 + 90 + 100 + 90 + 240 = 736 values.
  w.matrices.assign(sizeW + sizeJin + sizeJout + sizeB + sizeD, 0.0);
  double* W = w.matrices.data();
  double* Jin = W + sizeW;
  double* Jout = Jin + sizeJin;
  double* B = Jout + sizeJout;
  double* D = B + sizeB;
  w.pivots.resize(2 * size_t(nOut));

  for (int i = 0; i < nIn; ++i) {
    const DerivList& d = inputs[inputPositions[i]].derivs;
    for (const DerivEntry* e = d.begin; e != d.end(); ++e)
      for (int k = 0; k < 4; ++k)
        if (present(e->d[k])) {
          const int64_t v = 4 * e->block + k;
          // The search always finds v itself, because the list was gathered from the same entries
          // with the same test.
          const auto col = std::lower_bound(w.variables.begin(), w.variables.end(), v) - w.variables.begin();
          W[size_t(i) * m + col] = e->d[k];
        }
  }
  w.row.resize(size_t(nIn + nOut));
  for (int r = 0; r < nOut; ++r) {
    // Cleared for each row, so nothing from the previous residual row remains where this one has
    // no derivative.
    std::fill(w.row.begin(), w.row.end(), 0.0);
    w.residual[r].derivs.scatterToRow(w.row.data(), w.row.size());
    std::copy(w.row.begin(), w.row.begin() + nIn, Jin + size_t(r) * nIn);
    std::copy(w.row.begin() + nIn, w.row.end(), Jout + size_t(r) * nOut);
  }
  // Row-major Jout read as column-major is its transpose, whose inverse read
  // back row-major is Jout^-1.
  if (!invertSmallBlock(nOut, Jout, nOut, w.pivots.data())) {
    logMsg(3) << "---- in implicit geomech function!" << std::endl;
    return -1;
  }
  // B = -Jout^-1 Jin is the local sensitivity, and D = B W chains it to the global variables. In
  // one dimension, R = x - 2 eps gives Jin = -2, Jout = 1 and B = 2; if eps has derivative 3, x
  // gets 6.
  blockMatMulScaled(nOut, nIn, nOut, -1.0, B, Jout, Jin);
  blockMatMulScaled(nOut, m, nIn, 1.0, D, B, W);
  // Only the derivative lists are replaced; the converged values stay as they are.
  for (int j = 0; j < nOut; ++j)
    outputs[outputPositions[j]].derivs.fromSparseRow(w.variables.data(), D + size_t(j) * m, size_t(m));
  return 0;
}
