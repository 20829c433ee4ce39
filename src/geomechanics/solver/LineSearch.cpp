// Line search of the mechanics Newton update: the residual norm relative to
// the load magnitude, evaluated on plain values at trial multipliers, and a
// golden-section bracketing of its minimum with parabolic steps.
#include <algorithm>
#include <cmath>

#include "core/Logger.h"
#include "geomechanics/model/GeomechanicalDataSet.h"
#include "geomechanics/solver/ContactMechanics.h"
#include "geomechanics/solver/GeomechanicsSolver.h"
#include "geomechanics/solver/MechanicalModel.h"

namespace {
// Counts evaluations inside bracketMinimum; the two end-point evaluations of lineSearch come
// before its counter starts. Once the search has left its uphill loop, reaching twelve is a
// failure at once, even if that value would close the bracket.
constexpr int kMaxEvaluations = 12;
}  // namespace

// Subtracts one cell's stress divergence from internalValues: at each Gauss point strain, trial
// stress against the previous plastic strain, return mapping if due, then the pressure and thermal
// part. It adds to what the rows hold, so the array is cleared before the cell loop.
void GeomechanicsSolver::cellStressDivergenceValues(int c) {
  const MeshCell& cell = dataSet->cells[c];
  const StandardElement& e = elements->elements[cell.elementType];
  const int n = cell.nodeCount;
  mechanicalModel->elasticMatrixValues(cell, valueD_);
  const double p = cellPorePressureValue[c], dT = cellTemperatureChangeValue[c];
  const double K = lameBulkModulus(cell);
  double H[9], strain[9], plastic[9], stress[9];
  for (int g = 0; g < e.gaussCount; ++g) {
    const double* grad = basisGradientsAt(cell.firstGaussPoint + g);
    mechanicalModel->displacementGradientValues(cell, grad, nodeValues.data(), H);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) strain[3 * i + j] = 0.5 * (H[3 * i + j] + H[3 * j + i]);
    // returnMappingValues overwrites the plastic strain and hardening it is given. It works on
    // local copies so that a trial multiplier does not disturb the accepted history.
    std::copy_n(&gpPlasticStrainPrevious[c][9 * g], 9, plastic);
    computeTrialStressValues(valueD_, strain, plastic, stress);
    int code = 0;
    if (dataSet->stateRestored && assemblyOk) {
      double kappa = gpHardeningPrevious[c][g], f = 0.0;
      code = mechanicalModel->returnMappingValues(c, p, dT, referencePorePressure[c], referenceTemperatureChange[c],
                                                  strain, plastic, stress, kappa, f, false);
      // A failed call leaves plastic strain, stress and hardening unchanged, so the retry starts
      // from the same trial state, for the Drucker-Prager types with the closed-form estimate.
      // After a second failure assemblyOk is false and the points that follow stay elastic.
      if (code < 0) {
        code = mechanicalModel->returnMappingValues(c, p, dT, referencePorePressure[c],
                                                    referenceTemperatureChange[c], strain, plastic, stress, kappa, f,
                                                    true);
        if (code < 0) assemblyOk = false;
      }
    }
    // A returned stress already carries (1 - b) p and the thermal term, b being the Biot
    // coefficient, so only p comes off. With b = 0.8 and p = 10 the return added 2 and 10 is
    // subtracted: net -8, the b p of the elastic branch.
    for (int a : {0, 4, 8}) stress[a] -= code > 0 ? p : 3.0 * cell.thermalExpansion * K * dT + cell.biotCoefficient * p;
    const double W = e.gaussWeights[g] * e.weightScale * dataSet->gaussJacobiansOf(cell)[g];
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < n; ++l)
        internalValues[static_cast<size_t>(cell.nodes[l]) * 3 + j] -=
            W * (stress[3 * j] * grad[l] + stress[3 * j + 1] * grad[n + l] + stress[3 * j + 2] * grad[2 * n + l]);
  }
}

// Sums the force residual at multiplier m, replaces the rows of tied and prescribed components by
// their displacement mismatch and returns sqrt(N / D), with D the squared norm of referenceForce.
// The force terms read the trial state, so setTrialValues comes first.
double GeomechanicsSolver::lineSearchObjective(const double* dx, double m) {
  const size_t nc = tractionValues.size();
  for (std::vector<double>* v : {&internalValues, &bodyValues, &contactValues, &collapseValues, &dirichletValues,
                                 &totalValues})
    if (v->size() != nc) v->assign(nc, 0.0);
  setTrialValues(dx, m);
  std::fill(internalValues.begin(), internalValues.end(), 0.0);
  for (int c = 0; c < cellCount; ++c) cellStressDivergenceValues(c);

  std::fill(bodyValues.begin(), bodyValues.end(), 0.0);
  const double unit2 = dataSet->unitScale * dataSet->unitScale;
  for (int c = 0; c < cellCount; ++c) {
    const MeshCell& cell = dataSet->cells[c];
    const StandardElement& e = elements->elements[cell.elementType];
    for (int g = 0; g < e.gaussCount; ++g) {
      const double W = e.gaussWeights[g] * e.weightScale * dataSet->gaussJacobiansOf(cell)[g];
      for (int l = 0; l < cell.nodeCount; ++l) {
        const double v = cellBulkDensityValue[c] * kMechanicsGravity *
                         elements->basisValue(l, cell.elementType, e.gaussPoints[g].data()) * W / unit2;
        bodyValues[static_cast<size_t>(cell.nodes[l]) * 3 + 2] += v;
        // The weight also counts as load in the denominator. Nothing here clears referenceForce,
        // so a caller that does not restore it between calls counts the weight twice.
        referenceForce[static_cast<size_t>(cell.nodes[l]) * 3 + 2] += v;
      }
    }
  }
  for (const ConstraintRecord& r : dataSet->constraints)
    for (int k = 0; k < r.termCount; ++k)
      for (int l = 0; l < r.termCount; ++l)
        internalValues[static_cast<size_t>(r.nodes[k]) * 3 + r.components[k]] +=
            r.weight * r.coefficients[k][l] * nodeValues[r.nodes[l]][r.components[l]];

  std::fill(tractionValues.begin(), tractionValues.end(), 0.0);
  faceLoads(tractionValues);

  std::fill(dirichletValues.begin(), dirichletValues.end(), 0.0);
  for (const BoundaryRecord& r : dataSet->dirichletRecords)
    dirichletValues[static_cast<size_t>(r.index) * 3 + r.component] = nodeValues[r.index][r.component] - r.value;

  if (dataSet->hasFractures) {
    readContactFluidPressures(false);
    std::fill(contactValues.begin(), contactValues.end(), 0.0);
    contact->projectContactPointsValues(nodeValues.data());
    contact->updateStatusesValues(contactFluidPressureValue.data(), cellPorePressureValue.data(),
                                  cellTemperatureChangeValue.data(), referencePorePressure.data(),
                                  referenceTemperatureChange.data(), nodeValues.data(), contactValues.data(),
                                  referenceForce.data());
  }
  std::fill(collapseValues.begin(), collapseValues.end(), 0.0);
  const auto& groups = dataSet->collapseGroups[collapseLevel];
  // The first node of a group keeps its force row and the others are measured against it: for a
  // group {4, 9, 12} the rows of 9 and 12 hold u9 - u4 and u12 - u4.
  for (const std::vector<int>& group : groups)
    for (size_t k = 1; k < group.size(); ++k)
      for (int i = 0; i < dimension; ++i)
        collapseValues[static_cast<size_t>(group[k]) * 3 + i] = nodeValues[group[k]][i] - nodeValues[group[0]][i];

  for (size_t q = 0; q < totalValues.size(); ++q)
    totalValues[q] = internalValues[q] + tractionValues[q] + contactValues[q] + bodyValues[q];
  // These rows overwrite the force sum, and the prescribed ones follow last: a component that is
  // both tied and prescribed is measured against its prescribed value.
  for (const std::vector<int>& group : groups)
    for (size_t k = 1; k < group.size(); ++k)
      for (int i = 0; i < dimension; ++i) {
        const size_t q = static_cast<size_t>(group[k]) * 3 + i;
        totalValues[q] = collapseValues[q];
      }
  for (const BoundaryRecord& r : dataSet->dirichletRecords) {
    const size_t q = static_cast<size_t>(r.index) * 3 + r.component;
    totalValues[q] = dirichletValues[q];
  }
  double N = 0.0, D = 0.0;
  for (double v : totalValues) N += v * v;
  for (double v : referenceForce) D += v * v;
  // Keeps a nearly unloaded model from blowing up the ratio: N = 4 with D = 1e-6 would give 2000,
  // while D = 1 gives the plain norm 2.
  if (D < 1e-5 || nodeCount == 0) D = 1.0;
  const double f = std::sqrt(N / D);
  logMsg(3) << "-- Linesearch   :   " << m << " , " << f << std::endl;
  return f;
}

// Evaluates both ends of the interval, lets bracketMinimum search from there and returns the
// middle point b of its triple. If that fails, the end with the smaller residual is returned, the
// left one on a tie.
double GeomechanicsSolver::lineSearch(const double* dx) {
  logMsg(3) << "\nFIND OPTIMAL RAPHSON MULTIPLIER" << std::endl;
  const double left = dataSet->lineSearchLeft, right = dataSet->lineSearchRight;
  // Every evaluation starts from the reference force the assembly left, so
  // that the trial multipliers are compared on one scale.
  const std::vector<double> assembled = referenceForce;
  auto objective = [&](double m) {
    referenceForce = assembled;
    return lineSearchObjective(dx, m);
  };
  double a = left, b = right, c = 0.0, fc = 0.0;
  double fa = objective(a), fb = objective(b);
  const double fLeft = fa, fRight = fb;
  logMsg(3) << "-- Initial brackets   :    [ " << a << " , " << b << " ] & [ " << fa << " , " << fb << " ]"
            << std::endl;
  int n = 0;
  const bool failed = bracketMinimum(n, dx, a, fa, b, fb, c, fc);
  referenceForce = assembled;
  const double m = failed ? (fLeft > fRight ? right : left) : b;
  logMsg(3) << "-- Linesearch result  :   (" << m << " , " << fb << " )" << std::endl;
  return m;
}

// Moves a, b, c in place until f(b) is below f(c) and returns true on failure, the opposite of the
// usual success flag. n is raised by each evaluation and limits the search.
bool GeomechanicsSolver::bracketMinimum(int& n, const double* dx, double& a, double& fa, double& b, double& fb,
                                        double& c, double& fc) {
  const std::vector<double> assembled = referenceForce;
  auto f = [&](double m) {
    ++n;
    referenceForce = assembled;
    return lineSearchObjective(dx, m);
  };
  auto fail = [] {
    logMsg(1) << "MIN search: Could not bracket the minimum! Bugging out ..." << std::endl;
    return true;
  };
  c = 0.0;
  bool haveC = false;
  // The residual rises from a to b, so b is pulled towards a until f(b) is no longer above f(a).
  // The former b becomes c, hence f(b) <= f(a) < f(c) and the downhill loop has nothing left to
  // do.
  if (fb > fa) {
    while (fb > fa) {
      if (n > 10) {
        logMsg(1) << "-- mnbrak SOLVER: Oops - it appears as if I am proceeding uphill." << std::endl;
        logMsg(1) << "-- mnbrak SOLVER: I will now use a safer bracketing procedure." << std::endl;
        std::swap(a, b);
        std::swap(fa, fb);
        c = 0.0;
        break;
      }
      c = b;
      fc = fb;
      // Golden-section point with weights 0.618 on a and 0.382 on c: for a = 0 and c = 1, b
      // becomes 0.382, then 0.146.
      b = (1.618034 * a + c) * 0.381966009608737;
      fb = f(b);
    }
    haveC = c != 0.0;
  }
  if (!haveC) {
    // A golden step beyond b: a = 0 and b = 1 give c = 1.618, so a multiplier can exceed
    // lineSearchRight.
    c = b + 0.618034 * (b - a);
    fc = f(c);
    if (n >= kMaxEvaluations) return fail();
  }
  while (fb >= fc) {
    const double r = (fb - fc) * (b - a);
    const double q = (fb - fa) * (b - c);
    const double s = q - r >= 0.0 ? 1.0 : -1.0;
    // Vertex of the parabola through the three points; the 1e-20 floor prevents a division by zero
    // when they lie on a line. Values 2.56, 0.36, 0.16 at 0, 1, 2 give r = 0.2, q = 2.2 and u = 1
    // + 2.4 / 4 = 1.6.
    double u = b - ((b - c) * q - (b - a) * r) / (2.0 * std::max(std::fabs(q - r), 1e-20) * s);
    const double ulim = (c - b) + b;
    double fu = 0.0;
    if ((b - u) * (u - c) > 0.0) {
      fu = f(u);
      if (n >= kMaxEvaluations) return fail();
      // With f(u) below f(c), and f(c) not above f(b), the points b, u, c enclose the minimum and
      // the loop condition ends the search.
      if (fu < fc) {
        a = b;
        fa = fb;
        b = u;
        fb = fu;
        continue;
      }
      if (fu > fb) {
        c = u;
        fc = fu;
        continue;
      }
      // f(u) lies between f(c) and f(b) and closes no bracket, so the search steps past c.
      u = c + 1.618034 * (c - b);
      fu = f(u);
      if (n >= kMaxEvaluations) return fail();
    } else if ((c - u) * (u - ulim) > 0.0) {
      fu = f(u);
      if (n >= kMaxEvaluations) return fail();
      if (fu < fc) {
        b = c;
        c = u;
        fb = fc;
        fc = fu;
        u = c + 1.618034 * (c - b);
        fu = f(u);
        if (n >= kMaxEvaluations) return fail();
      }
    } else if ((ulim - c) * (u - ulim) >= 0.0) {
      u = ulim;
      fu = f(u);
      if (n >= kMaxEvaluations) return fail();
    } else {
      u = c + 1.618034 * (c - b);
      fu = f(u);
      if (n >= kMaxEvaluations) return fail();
    }
    a = b;
    b = c;
    c = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
  return false;
}
