/*
 * Finds how much of each phase is present from the feed and the K-values, by three routes. The
 * two-phase route bisects one function between its poles. The general route inverts a small matrix
 * for each group of components whose denominators can vanish together, then nests one bisection
 * per free fraction inside the box those matrices give. The third minimises a convex function by
 * Newton steps while switching phases on and off. The solver object holds the work arrays, so its
 * calls overwrite one another's state, and the three routes write the caller's fractions on
 * success alone.
 */
#include "phase_equilibrium/PhaseFractionSolvers.h"

#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "core/Logger.h"
#include "core/SmallDenseSystem.h"
#include "model/PhaseIndexes.h"

bool rachfordRice(const double* z, const double* K, double* fractions, double* compositions, double tol, int limit,
                  int m, int stride) {
  // F(l) on the reference (oil) fraction l; it falls from +inf at the pole
  // a to -inf at the pole b when the K-values straddle 1.
  auto F = [&](double l) {
    double s = 0.0;
    for (int i = 0; i < m; ++i) s += (1.0 - K[i]) * z[i] / ((1.0 - K[i]) * l + K[i]);
    return s;
  };
  double kMin = K[0], kMax = K[0];
  for (int i = 1; i < m; ++i) kMin = std::min(kMin, K[i]), kMax = std::max(kMax, K[i]);
  // For kMin = 0.5 and kMax = 2 the bracket runs from -1 to 2, so a fraction below 0 or above 1 is
  // a possible result.
  double a = kMin / (kMin - 1.0), b = kMax / (kMax - 1.0);
  int it = 0;
  bool stop = false;
  // F has no finite value at the pole a. This loop halves down from b until it meets a point with
  // F > 0, which gives the sign test of the next loop a usable lower end. Both loops draw on one
  // iteration count.
  while (b - a > tol) {
    if (it >= limit) {
      stop = true;
      break;
    }
    const double mid = 0.5 * (a + b);
    if (F(mid) > 0.0) {
      a = mid;
      break;
    }
    b = mid;
    ++it;
  }
  while (!stop && it < limit) {
    const double mid = 0.5 * (a + b);
    const double fMid = F(mid);
    if (F(a) * fMid > 0.0) a = mid;
    else b = mid;
    if (std::fabs(fMid) < 1e-4 && std::fabs(b - a) < tol) break;
    ++it;
  }
  if (it >= limit - 1) return false;
  const double liquid = 0.5 * (a + b);
  fractions[gasPhaseIndex] = 1.0 - liquid;
  fractions[oilPhaseIndex] = 1.0 - fractions[gasPhaseIndex];
  const double vapour = fractions[gasPhaseIndex];
  double* xOil = compositions + static_cast<long>(stride) * oilPhaseIndex;
  double* xGas = compositions + static_cast<long>(stride) * gasPhaseIndex;
  for (int i = 0; i < m; ++i) {
    // This is the denominator used in F, as (1 - K) l + K equals 1 + (K - 1)(1 - l).
    xOil[i] = z[i] / ((K[i] - 1.0) * vapour + 1.0);
    xGas[i] = K[i] * xOil[i];
  }
  return true;
}

double dotRange(const double* p, const double* q, int a, int b) {
  double s = 0.0;
  for (int k = a; k <= b; ++k) s += p[k] * q[k];
  return s;
}

bool invertVertexSystem(int n, double* A, int* pivotWork) {
  // Gauss-Jordan with full pivoting; pivotWork holds the pivot rows,
  // the pivot columns and the used-column marks (3n ints).
  int* rowOf = pivotWork;
  int* colOf = pivotWork + n;
  int* used = pivotWork + 2 * n;
  std::fill(used, used + n, 0);
  auto at = [&](int r, int c) -> double& { return A[r * n + c]; };
  for (int s = 0; s < n; ++s) {
    double big = -1.0;
    int pr = 0, pc = 0;
    for (int r = 0; r < n; ++r) {
      if (used[r]) continue;
      for (int c = 0; c < n; ++c) {
        if (used[c]) continue;
        if (std::fabs(at(r, c)) > big) big = std::fabs(at(r, c)), pr = r, pc = c;
      }
    }
    // The test is absolute: a largest remaining pivot below about 1e-16 counts as singular. By
    // then A may be partly reduced, so its contents are lost on failure.
    if (big + 1.0 == 1.0) {
      logMsg(3) << "Matrix D can't be inversed ----" << std::endl;
      return false;
    }
    used[pc] = 1;
    if (pr != pc)
      for (int c = 0; c < n; ++c) std::swap(at(pr, c), at(pc, c));
    rowOf[s] = pr;
    colOf[s] = pc;
    const double inv = 1.0 / at(pc, pc);
    // The inverse grows in the place of the column being eliminated, so no second matrix is
    // needed. Setting 1 before the scaling leaves 1 / pivot here.
    at(pc, pc) = 1.0;
    for (int c = 0; c < n; ++c) at(pc, c) *= inv;
    for (int r = 0; r < n; ++r) {
      if (r == pc) continue;
      const double f = at(r, pc);
      at(r, pc) = 0.0;
      for (int c = 0; c < n; ++c) at(r, c) -= at(pc, c) * f;
    }
  }
  // A row swap of the input is a column swap of its inverse, so the swaps are undone on columns,
  // last one first.
  for (int s = n - 1; s >= 0; --s)
    if (rowOf[s] != colOf[s])
      for (int r = 0; r < n; ++r) std::swap(at(r, rowOf[s]), at(r, colOf[s]));
  return true;
}

// Arrays indexed by phase slot have np entries, so the slots in a phase list must lie below np.
// The max with 1 keeps the smaller work arrays from being empty for a single phase.
NuBoundsSolver::NuBoundsSolver(int np)
    : combination(static_cast<std::size_t>(std::max(np - 1, 1)), 0),
      matrixWork(static_cast<std::size_t>(std::max(np - 1, 1)) * std::max(np - 1, 1), 0.0),
      pivotWork(static_cast<std::size_t>(std::max(np * np, 3 * np)), 0),
      bounds(2 * static_cast<std::size_t>(std::max(np - 1, 1)), 0.0),
      freeFractions(static_cast<std::size_t>(std::max(np - 1, 1)), 0.0),
      betaTrial(static_cast<std::size_t>(np), 0.0),
      beta(static_cast<std::size_t>(np), 0.0),
      direction(static_cast<std::size_t>(np), 0.0),
      hessian(static_cast<std::size_t>(np) * np, 0.0),
      gradient(static_cast<std::size_t>(np), 0.0),
      activePhases(static_cast<std::size_t>(np), 0),
      solveMatrix(static_cast<std::size_t>(np) * np, 0.0),
      solveRhs(static_cast<std::size_t>(np), 0.0) {}

long long NuBoundsSolver::combinationCount(int np, int m) {
  long long total = 0, binomial = 1;  // C(m, d)
  for (int d = 1; d <= np - 1 && d <= m; ++d) {
    // The product is divisible by d at each step, so the division is exact: m = 5 and np = 4 give
    // 5 + 10 + 10 = 25. Stopping past 2^40 keeps the total from overflowing.
    binomial = binomial * (m - d + 1) / d;
    total += binomial;
    if (total > (1LL << 40)) break;
  }
  return total;
}

void NuBoundsSolver::requireCombinationLimit(int np, int m) {
  // For three phases, 31 components give 31 + 465 = 496 combinations and fit, while 32 give 528
  // and are refused.
  if (!fitsCombinationLimit(np, m)) fatalErrorStdout(1, "MultiPhase Flash Failure (getNuBounds). Exit...\n ");
}

// Recursion picks components in ascending order. For m = 3 and size = 2 the list receives 2 0 1, 2
// 0 2, 2 1 2, and poolSize grows by 4 for each, 12 in all.
void NuBoundsSolver::generateCombinations(int start, int depth, int size, int m, bool write) {
  if (depth == size) {
    if (write) {
      combinations.push_back(size);
      for (int r = 0; r < size; ++r) combinations.push_back(combination[r]);
    }
    poolSize += size * size;
    return;
  }
  for (int j = start; j < m; ++j) {
    combination[depth] = j;
    generateCombinations(j + 1, depth + 1, size, m, write);
  }
}

bool NuBoundsSolver::getNuBounds(int np, int m, const double* K) {
  // The list size depends only on the counts: a list that cannot fit is
  // refused before anything is built.
  requireCombinationLimit(np, m);
  combinations.clear();
  poolSize = 0;
  for (int d = 1; d <= np - 1; ++d) generateCombinations(0, 0, d, m, true);
  inversePool.resize(static_cast<std::size_t>(poolSize));
  std::size_t entry = 0, pool = 0;
  while (entry < combinations.size()) {
    const int d = combinations[entry];
    const int* members = &combinations[entry + 1];
    // Rows are the members, columns the first d non-reference phases. The inverses are stored in
    // list order without an index, so a reader must advance through both arrays together.
    for (int r = 0; r < d; ++r)
      for (int k = 0; k < d; ++k) matrixWork[r * d + k] = K[members[r] + m * k] - 1.0;
    // One singular matrix ends the build, for example a component with K exactly 1 in the first
    // non-reference phase.
    if (!invertVertexSystem(d, matrixWork.data(), pivotWork.data())) return false;
    std::copy(matrixWork.begin(), matrixWork.begin() + d * d, inversePool.begin() + static_cast<long>(pool));
    pool += static_cast<std::size_t>(d) * d;
    entry += static_cast<std::size_t>(d) + 1;
  }
  return true;
}

void NuBoundsSolver::addVertex(int np, int d, int m, const double* K, const int* members, const double* inverse,
                               double* nu, double* box, bool& first) {
  // Setting G = 0 for each member and moving the fixed fractions to the right-hand side leaves a d
  // by d system, which the stored inverse solves for nu[0] to nu[d-1].
  for (int r = 0; r < d; ++r) {
    double b = -1.0;
    for (int k = d; k <= np - 2; ++k) b -= (K[members[r] + m * k] - 1.0) * nu[k];
    rhsWork[r] = b;
  }
  for (int j = 0; j < d; ++j) nu[j] = dotRange(inverse + j * d, rhsWork.data(), 0, d - 1);
  // Members are skipped because their G is zero by construction; the single index r relies on
  // their ascending order. With two phases and K = 3 and 0.5 the vertices are -0.5 and 2, both
  // pass, and the box is [-0.5, 2].
  for (int i = 0, r = 0; i < m; ++i) {
    if (r < d && members[r] == i) {
      ++r;
      continue;
    }
    double s = 0.0;
    for (int k = 0; k < np - 1; ++k) s += (K[i + m * k] - 1.0) * nu[k];
    if (!(s > -1.0)) return;  // strictly inside: G_i > 0
  }
  for (int j = 0; j < d; ++j) {
    if (first) {
      box[2 * j] = box[2 * j + 1] = nu[j];
    } else {
      box[2 * j] = std::min(box[2 * j], nu[j]);
      box[2 * j + 1] = std::max(box[2 * j + 1], nu[j]);
    }
  }
  first = false;
}

void NuBoundsSolver::getNuBoundsVertices(int m, int np, int d, const double* K, double* nu, bool& first,
                                         double* box) {
  rhsWork.resize(static_cast<std::size_t>(d));
  std::size_t entry = 0, pool = 0;
  while (entry < combinations.size()) {
    const int size = combinations[entry];
    if (size == d) addVertex(np, d, m, K, &combinations[entry + 1], &inversePool[pool], nu, box, first);
    pool += static_cast<std::size_t>(size) * size;
    entry += static_cast<std::size_t>(size) + 1;
  }
}

double NuBoundsSolver::fractionFunction(int m, int np, const double* K, const double* z, int k,
                                        const double* nu) const {
  double F = 0.0;
  for (int i = 0; i < m; ++i) {
    double g = 1.0;
    for (int j = 0; j < np - 1; ++j) g += (K[i + m * j] - 1.0) * nu[j];
    // Keeps the division finite close to a vertex; a tiny negative g becomes positive as well.
    if (std::fabs(g) < 1e-12) g = 1e-12;
    F += z[i] * (1.0 - K[i + m * k]) / g;
  }
  return F;
}

// Solves F = 0 for nu[b], with the fractions below b solved afresh for each trial value and those
// above b held fixed. The outermost level is np - 2, and b = -1 ends the recursion.
bool NuBoundsSolver::bisectFractions(int m, int np, const double* K, const double* z, int b, double tol, double* nu,
                                     double* box, int limit) {
  if (b == -1) return true;
  // With more than two phases the innermost level gets a residual tolerance a thousand times
  // tighter, since its error enters F at the levels outside it.
  const double fTol = (b > 0 || np == 2) ? tol : tol * 0.001;
  if (np == 2 && firstCall) {
    // The bounds come in zeroed from solve, so the width test passes and the two poles fill the
    // box without a walk over the vertices.
    if (box[2 * b + 1] - box[2 * b] < 1e-4) {
      double kMin = K[0], kMax = K[0];
      for (int i = 1; i < m; ++i) kMin = std::min(kMin, K[i]), kMax = std::max(kMax, K[i]);
      box[2 * b] = 1.0 / (1.0 - kMax);
      box[2 * b + 1] = 1.0 / (1.0 - kMin);
    }
  } else {
    bool first = true;
    getNuBoundsVertices(m, np, b + 1, K, nu, first, box);
  }
  if (limit <= 0) return false;
  // These refer into box. The inner levels write the entries below b alone, so this level's
  // bracket survives the recursion.
  double& lo = box[2 * b];
  double& hi = box[2 * b + 1];
  bool lowerEnd = true;
  for (int i = 0;; ++i) {
    const double mid = 0.5 * (lo + hi);
    nu[b] = mid;
    if (!bisectFractions(m, np, K, z, b - 1, tol, nu, box, limit)) return false;
    const double F = fractionFunction(m, np, K, z, b, nu);
    double g = -1.0;  // the lower end is taken as a point of negative F
    // With the other fractions held, the slope of F is the sum of z (K - 1)^2 / G^2, so F rises
    // with nu[b] and is negative on the low side. Once lo has moved, F is evaluated there too, at
    // the cost of a second inner solve.
    if (!lowerEnd) {
      nu[b] = lo;
      if (!bisectFractions(m, np, K, z, b - 1, tol, nu, box, limit)) return false;
      g = fractionFunction(m, np, K, z, b, nu);
    }
    if (g * F > 0.0) {
      lo = mid;
      lowerEnd = false;
    } else {
      hi = mid;
    }
    // Relative width of the bracket: 0.4 and 0.5 give 0.2. It is measured against an end that is
    // not near zero; with both near zero the bracket counts as closed.
    double h = 0.0;
    if (std::fabs(hi) > 1e-12) h = std::fabs(1.0 - lo / hi);
    else if (std::fabs(lo) > 1e-12) h = std::fabs(1.0 - hi / lo);
    if (h <= tol && std::fabs(F) < fTol) return !std::isnan(F);
    if (i + 1 >= limit) return false;
  }
}

bool NuBoundsSolver::solve(int np, const int* list, int m, const double* K, const double* z, double* fractions,
                           double tol) {
  combinations.clear();
  poolSize = 0;
  bounds.assign(2 * static_cast<std::size_t>(np - 1), 0.0);
  freeFractions.assign(static_cast<std::size_t>(np - 1), 0.0);
  firstCall = true;
  phaseCount = np;
  if (!getNuBounds(np, m, K)) return false;
  // The number that limits the combination list also caps the bisection steps at each level.
  if (!bisectFractions(m, np, K, z, np - 2, tol, freeFractions.data(), bounds.data(), combinationLimit))
    return false;
  double sum = 0.0;
  for (int k = 1; k < np; ++k) {
    fractions[list[k]] = freeFractions[k - 1];
    sum += freeFractions[k - 1];
  }
  // The reference phase takes the remainder, so the fractions sum to 1 even when one of them is
  // negative.
  fractions[list[0]] = 1.0 - sum;
  return true;
}

// ---- multiphase Rachford-Rice (Michelsen's phase-fraction function) ----

double NuBoundsSolver::weight(int i, int j) const {
  // The weight is 1 / K, so dividing an amount by it multiplies by K: K = 4 gives 0.25. The
  // reference test comes first because gas or water may be the reference, and then has weight 1.
  if (j == referencePhase_) return 1.0;
  if (j == gasPhaseIndex) return 1.0 / kValues_[i];
  if (j == waterPhaseIndex) return 1.0 / kValues_[m_ + i];
  return 1.0;
}

// Q is the sum of b minus the sum of z ln t, with t the sum of b / weight over the active phases.
// The t values stay in componentSums, so phaseFractionDerivatives must follow a call at the same
// amounts.
double NuBoundsSolver::phaseFractionObjective(int np, int m, const double* z, const double* b) {
  double q = 0.0;
  for (int j = 0; j < np; ++j)
    if (activePhases[j]) q += b[j];
  for (int i = 0; i < m; ++i) {
    double t = 0.0;
    for (int j = 0; j < np; ++j)
      if (activePhases[j]) t += b[j] / weight(i, j);
    componentSums[i] = t;
    if (t > 0.0) q -= z[i] * std::log(t);
  }
  return q;
}

void NuBoundsSolver::phaseFractionDerivatives(int np, int m, const double* z) {
  for (int j = 0; j < np; ++j) {
    gradient[j] = activePhases[j] ? 1.0 : 0.0;
    for (int k = 0; k < np; ++k) hessian[j * np + k] = 0.0;
  }
  for (int i = 0; i < m; ++i) {
    const double t = componentSums[i];
    if (!(t > 0.0)) continue;
    for (int j = 0; j < np; ++j) {
      if (!activePhases[j]) continue;
      const double ej = weight(i, j);
      gradient[j] -= z[i] / (t * ej);
      for (int k = 0; k < np; ++k)
        if (activePhases[k]) hessian[j * np + k] += z[i] / (t * t * ej * weight(i, k));
    }
  }
  // An inactive phase has a zero gradient and gets a unit row and column, so the linear solve
  // returns a zero step for it.
  for (int j = 0; j < np; ++j) {
    if (activePhases[j]) continue;
    for (int k = 0; k < np; ++k) hessian[j * np + k] = hessian[k * np + j] = 0.0;
    hessian[j * np + j] = 1.0;
  }
  // The Hessian is a sum of at most m rank-one terms and is singular when phases outnumber
  // components; the small diagonal makes it solvable.
  if (np > m)
    for (int j = 0; j < np; ++j) hessian[j * np + j] += 1e-10;
}

bool NuBoundsSolver::multiphaseRachfordRice(int np, const int* list, int m, const double* K, const double* z,
                                            double* fractions) {
  kValues_ = K;
  referencePhase_ = list[0];
  m_ = m;
  componentSums.resize(static_cast<std::size_t>(m));
  std::fill(activePhases.begin(), activePhases.end(), 0);
  std::fill(beta.begin(), beta.end(), 0.0);
  for (int k = 0; k < np; ++k) {
    activePhases[list[k]] = 1;
    beta[list[k]] = fractions[list[k]];
  }
  double* b = beta.data();
  double* bt = betaTrial.data();
  double* d = direction.data();
  double g2 = 0.0;
  bool converged = false;
  for (int count = 0; count < 100; ++count) {
    const double q = phaseFractionObjective(np, m, z, b);
    phaseFractionDerivatives(np, m, z);
    // The elimination works in place: it gets copies.
    std::copy(hessian.begin(), hessian.end(), solveMatrix.begin());
    std::copy(gradient.begin(), gradient.end(), solveRhs.begin());
    if (gaussSolve(solveMatrix.data(), solveRhs.data(), d, np) != 0) return false;
    double alpha = 1.0;
    int blocked = -1;
    for (int j = 0; j < np; ++j) {
      if (!activePhases[j]) continue;
      // Longest step that keeps b - alpha * d within [0, 1]: b = 0.25 with d = 0.5 allows 0.5, and
      // so does b = 0.25 with d = -1.5. Reaching 1 just shortens the step, while reaching 0 marks
      // the phase as blocked.
      const double r = d[j] < 0.0 ? (b[j] - 1.0) / d[j] : d[j] > 0.0 ? b[j] / d[j] : 1.0;
      if (r < alpha) {
        alpha = r;
        blocked = d[j] > 0.0 ? j : -1;
      }
    }
    double slope = 0.0;
    for (int j = 0; j < np; ++j) slope += gradient[j] * d[j];
    // A phase that reaches zero goes inactive without a line search. Otherwise the step is halved
    // until Q falls. A slope near zero leaves the amounts unchanged, and the test below then sees
    // a step of length zero.
    if (blocked >= 0) {
      for (int j = 0; j < np; ++j) bt[j] = b[j] - alpha * d[j];
      activePhases[blocked] = 0;
    } else if (std::fabs(slope) > 1e-10) {
      for (int tries = 0; tries < 100; ++tries) {
        for (int j = 0; j < np; ++j) bt[j] = b[j] - alpha * d[j];
        if (phaseFractionObjective(np, m, z, bt) < q) break;
        alpha *= 0.5;
      }
    } else {
      for (int j = 0; j < np; ++j) bt[j] = b[j];
    }
    // The active set may just have changed, so the sums and the gradient are rebuilt at bt before
    // they are tested.
    phaseFractionObjective(np, m, z, bt);
    phaseFractionDerivatives(np, m, z);
    g2 = 0.0;
    double s2 = 0.0;
    for (int j = 0; j < np; ++j) {
      g2 += gradient[j] * gradient[j];
      s2 += (bt[j] - b[j]) * (bt[j] - b[j]);
    }
    if (g2 < 1e-28 || s2 < 1e-20) {
      bool reactivated = false;
      for (int j = 0; j < np; ++j) {
        if (activePhases[j]) continue;
        // The gradient of an absent phase tells whether a small amount of it would lower Q. If so
        // it becomes active again and the iteration goes on.
        double gj = 1.0;
        for (int i = 0; i < m; ++i)
          if (componentSums[i] > 0.0) gj -= z[i] / (componentSums[i] * weight(i, j));
        if (gj < 1e-14) {
          activePhases[j] = 1;
          reactivated = true;
          if (blocked >= 0) bt[blocked] = 0.0;
        }
      }
      if (!reactivated) {
        converged = true;
        break;
      }
    }
    std::copy(bt, bt + np, b);
  }
  if (!converged) return false;
  // At the minimum the amounts add up to the sum of z, so for a normalised feed this removes
  // little more than rounding.
  double sum = 0.0;
  for (int j = 0; j < np; ++j) sum += bt[j];
  for (int j = 0; j < np; ++j) bt[j] /= sum;
  if (std::isnan(bt[0]) || std::isnan(g2)) return false;
  for (int j = 0; j < np; ++j) fractions[j] = activePhases[j] ? bt[j] : 0.0;
  return true;
}
