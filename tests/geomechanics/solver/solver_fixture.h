#pragma once
// A geomechanics solver on a small mesh deck with the Newton loop of an
// owning model: assemble, fill the rows, solve them through the direct
// solver on compressed rows, update.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/ParametersForLibrarySolvers.h"
#include "LinearSolvers/SuperLUSolver.h"
#include "core/Statistics.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "mechanics_fixture.h"

namespace solverfixture {

struct MechanicsRun {
  GlobalData g;
  std::unique_ptr<GeomechanicsSolver> solver;
  ADVector residual;
  std::vector<double> scale;
  std::vector<double> dx;

  GeomechanicalDataSet& build(const std::string& deck, int flowCells = 64) {
    return mechfixture::buildInto(g, deck, flowCells);
  }
  void start() {
    solver = std::make_unique<GeomechanicsSolver>(g);
    solver->init(0, 0, nullptr, nullptr, nullptr);
    int counter = 0;
    solver->assignUnknownOffsets(counter);
  }
  // Jacobian rows of the residual into compressed rows.
  void jacobian(CsrMatrix& m) const {
    const int n = static_cast<int>(residual.size());
    std::vector<double> row(n);
    std::vector<int> rp{0}, ci;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
      std::fill(row.begin(), row.end(), 0.0);
      residual[i].derivs.scatterToRow(row.data(), n);
      for (int j = 0; j < n; ++j)
        if (row[j] != 0.0) {
          ci.push_back(j);
          v.push_back(row[j]);
        }
      rp.push_back(static_cast<int>(ci.size()));
    }
    m.allocate(n, n, static_cast<int>(ci.size()));
    std::copy(rp.begin(), rp.end(), m.rowPtr);
    std::copy(ci.begin(), ci.end(), m.colInd);
    std::copy(v.begin(), v.end(), m.values);
  }
  // Relative residual norm after assembly, as the owner's convergence test sees it.
  double assembleNorm() {
    solver->assemble();
    residual.resize(0);
    scale.clear();
    solver->fillGlobalSystem(nullptr, residual, scale, 1.0, nullptr);
    double r = 0.0, s = 0.0;
    for (size_t i = 0; i < residual.size(); ++i) {
      r += residual[i].val * residual[i].val;
      s += scale[i] * scale[i];
    }
    return std::sqrt(r) / std::sqrt(s > 1e-18 ? s : 1.0);
  }
  // One Newton iteration on the last assembly; the update's status.
  int newtonStep() {
    if (!solveIncrement()) return -2;
    ++Statistics::instance().newtonIterations;
    return solver->applyNewtonUpdate(dx.data());
  }
  // The Newton increment of the last assembly into dx.
  bool solveIncrement() {
    CsrMatrix m;
    jacobian(m);
    ParametersForLibrarySolvers params;
    SuperLUSolver lu(&params);
    std::vector<double> b(residual.size());
    for (size_t i = 0; i < b.size(); ++i) b[i] = residual[i].val;
    dx.assign(b.size(), 0.0);
    return lu.analyse(&m, 1) && lu.factorise() && lu.solve(dx.data(), b.data());
  }
  // Newton iterations to the tolerance; the norms seen, first one first.
  std::vector<double> solve(double tolerance = 1e-10, int maxIterations = 10) {
    Statistics::instance().newtonIterations = 0;
    std::vector<double> norms{assembleNorm()};
    while (norms.back() > tolerance && static_cast<int>(norms.size()) <= maxIterations) {
      if (newtonStep() != 0) break;
      norms.push_back(assembleNorm());
    }
    return norms;
  }
  double u(int node, int component) const { return solver->nodeRows[node][component].val; }
};
}  // namespace solverfixture
