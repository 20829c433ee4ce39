#pragma once
// Phase fractions of a split for given K-values of every non-reference phase
// (K[i + m*k] for the (k+1)-th non-reference phase, k < np-1):
// - rachfordRice: two phases, bisection on the reference (oil) fraction
//   between the poles of the Rachford-Rice function;
// - multiphaseRachfordRice: Michelsen's convex function minimised by Newton
//   steps with an active set, fractions kept in [0, 1];
// - NuBoundsSolver::solve: any number of phases, nested bisection, each
//   fraction bracketed by the box of the region where every denominator
//   G_i = 1 + sum_k (K_ik - 1) nu_k stays positive (a negative flash).
// The box comes from the vertices of that region: every combination of d
// components whose denominators vanish together; the vertex matrices are
// inverted once per K-values and reused.
#include <vector>

// Two phases: fractions and the two phase compositions (at the given stride,
// phase-major, the slots of the run's gas and oil phases). False, with
// nothing written, when the bisection reaches limit - 1 iterations.
bool rachfordRice(const double* z, const double* K, double* fractions, double* compositions, double tolerance,
                  int limit, int m, int stride);

// dst := p[a..b] . q[a..b]; 0 when b < a.
double dotRange(const double* p, const double* q, int a, int b);

// In-place inversion with full pivoting; false (level-3 message) when singular.
bool invertVertexSystem(int n, double* matrix, int* pivotWork);

class NuBoundsSolver {
 public:
  explicit NuBoundsSolver(int np);

  // The most entries the combination list may hold.
  static constexpr int kCombinationLimit = 500;
  // Entries of the combination list for np phases and m components (combinations
  // of size 1..np-1), and whether they fit the limit.
  static long long combinationCount(int np, int m);
  static bool fitsCombinationLimit(int np, int m) { return combinationCount(np, m) <= kCombinationLimit + 1; }
  // Refuses, with the flash's message and status 1, a component count whose
  // combination list would not fit.
  static void requireCombinationLimit(int np, int m);

  // Fractions by slot through the phase list (first entry the reference).
  bool solve(int np, const int* phaseList, int m, const double* K, const double* z, double* fractions,
             double tolerance);
  // Builds the combination list and the inverse of every vertex matrix.
  bool getNuBounds(int np, int m, const double* K);
  // Box of the feasible region in the first d fractions, the others fixed at
  // their values in fractions (which receive the vertex values).
  void getNuBoundsVertices(int m, int np, int d, const double* K, double* fractions, bool& first, double* bounds);
  bool multiphaseRachfordRice(int np, const int* phaseList, int m, const double* K, const double* z,
                              double* fractions);
  bool bisectFractions(int m, int np, const double* K, const double* z, int level, double tolerance,
                       double* fractions, double* bounds, int limit);

  std::vector<double> rhsWork;
  std::vector<double> inversePool;
  std::vector<int> combinations;  // per entry: size d, then d ascending components
  int poolSize = 0;
  int combinationLimit = kCombinationLimit;
  bool firstCall = false;
  int phaseCount = 0;
  std::vector<int> combination;
  std::vector<double> matrixWork;
  std::vector<int> pivotWork;
  std::vector<double> bounds;
  std::vector<double> freeFractions;
  std::vector<double> betaTrial;
  std::vector<double> beta;
  std::vector<double> direction;
  std::vector<double> hessian;
  std::vector<double> gradient;
  std::vector<double> componentSums;
  std::vector<char> activePhases;
  std::vector<double> solveMatrix;  // copies for the in-place elimination
  std::vector<double> solveRhs;

 private:
  void generateCombinations(int start, int depth, int size, int m, bool write);
  void addVertex(int np, int d, int m, const double* K, const int* members, const double* inverse,
                 double* fractions, double* box, bool& first);
  double fractionFunction(int m, int np, const double* K, const double* z, int k, const double* fractions) const;
  // Michelsen's function Q at amounts b, with componentSums; gradient and
  // Hessian when wanted.
  double phaseFractionObjective(int np, int m, const double* z, const double* b);
  void phaseFractionDerivatives(int np, int m, const double* z);
  double weight(int i, int j) const;

  const double* kValues_ = nullptr;  // of the current multiphase solve
  int referencePhase_ = -1;
  int m_ = 0;
};
