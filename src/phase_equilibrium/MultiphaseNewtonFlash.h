#pragma once
// Phase split engine: splits a feed z at (P, T) into every phase of a list
// (two or three; the first entry is the reference phase, K-values are ratios
// to it). Successive substitution on fugacity ratios first, to the loose SSI
// tolerance; then Newton on the full equilibrium system:
//   unknowns, component-major: x_{i,list[k]} is unknown i*c + k, then the
//   fractions nu_{list[k]} for k < c-1 (the last is 1 - the others);
//   rows: nc*(c-1) fugacity equalities f_{i,ref} - f_{i,k}, nc component
//   balances z_i - sum_k nu_k x_{i,k}, c-1 equal composition sums.
// No phase is ever removed: a vanishing phase comes back with a fraction at
// or beyond 0, or as identical to another; the caller decides the state.
// Every work array is sized at construction; iterations do not allocate
// once derivative buffers have grown.
#include <vector>

#include "core/ADVector.h"
#include "core/SmallDenseSystem.h"
#include "phase_equilibrium/PhaseFractionSolvers.h"

class FlashOwner;

class MultiphaseNewtonFlash {
 public:
  MultiphaseNewtonFlash(int nc, int np);
  MultiphaseNewtonFlash(const MultiphaseNewtonFlash&) = delete;
  MultiphaseNewtonFlash& operator=(const MultiphaseNewtonFlash&) = delete;
  virtual ~MultiphaseNewtonFlash() = default;

  // 0 on success, -2 on failure. The counts are set from 0.
  virtual int flash(int np, double pressure, double temperature, const std::vector<double>& z, const int* phaseList,
                    std::vector<double>& kValues, std::vector<double>& compositions, std::vector<double>& fractions,
                    int& ssiIterations, int& newtonIterations, bool startFromSplit, double ssiTolerance,
                    double newtonTolerance, bool updateK, int limit);
  // Fractions from the K-values, then the compositions; false on failure.
  virtual bool phaseSplit(int np, const double* z, const int* phaseList, double tolerance, int limit,
                          const double* kValues, double* fractions, double* compositions, bool usePrevious);
  // 0 converged, 1 not converged or singular, -1 identical phases, -2 fugacity failure.
  virtual int newton(int np, double pressure, double temperature, const double* z, const int* phaseList,
                     double tolerance, int limit, double* compositions, double* fractions, int& iterations);
  // 0 converged, 1 limit reached, -1 split failed, -2 fugacity failure.
  int successiveSubstitution(int np, double pressure, double temperature, const double* z, const int* phaseList,
                             double* kValues, double tolerance, int limit, bool startFromSplit,
                             std::vector<double>& compositions, double* fractions, int& iterations, int m);

  FlashOwner* ownerFluid = nullptr;  // set by the owner right after construction
  NuBoundsSolver nuBoundsSolver;
  int nc;
  int np;
  ADVector fugacities;    // f_{i,p} at i + nc*p
  ADVector compositions;  // x_{i,p} at i + nc*p
  ADVector componentWork;  // handed to the MFLASH status hook only
  std::vector<double> newtonSolution;
  ADVector phaseFractions;
  ADVector residuals;
  SmallDenseSystem twoPhaseSystem;
  std::vector<std::vector<int>> indexMaps;  // per slot nc + 2: -1, -1, unknown of x_{i,p}
  std::vector<double> fractionWork;
  SmallDenseSystem fullSystem;

 protected:
  // K of the first m components of every listed phase over the reference
  // (the first listed), from compositions at stride nc.
  void kValuesFromSplit(int phases, const int* list, const std::vector<double>& x, std::vector<double>& K,
                        int m) const;
  // The split over the first m components (compositions at stride nc).
  bool splitComponents(int np, const double* z, const int* phaseList, double tolerance, int limit,
                       const double* kValues, double* fractions, double* compositions, bool usePrevious, int m);
  // Fugacities of every listed phase (at stride m); with the index maps for
  // the Newton. False when one fails.
  bool listedFugacities(int c, const int* phaseList, int m, bool withMaps);
  // Residual rows (fugacities over m components, balances and sums over nc)
  // into the system, solved into newtonSolution; false when singular.
  bool solveNewtonSystem(int c, const int* phaseList, const double* z, int m, SmallDenseSystem& system);
  // A flash of the owner's flash object per iteration in MFLASH runs; its
  // result is not used.
  void mflashStatusHook(double pressure, double temperature, std::vector<double>& compositionsOut);
  void copyOut(int c, const int* phaseList, double* compositionsOut, double* fractionsOut) const;
  ADScalar pressure_, temperature_;  // constants handed to the fugacities
  std::vector<double> mflashCompositions_;
};

// |1 - b/a| when |a| > 1e-8, else |1 - a/b| when |b| > 1e-8, else 0, at
// most tol; NaN in either never passes.
bool relativelyClose(double a, double b, double tol);
// True when every f_{i,list[k]} agrees with f_{i,list[0]} within tolerance
// (relative; both below 1e-8 in magnitude pass; NaN never passes).
bool fugacitiesEqual(int np, int m, const int* phaseList, const ADVector& fugacities, double tolerance);
// Values below lo become loValue, above hi hiValue; if any was replaced all
// are rescaled to sum 1 and capped at hiValue. Derivative lists untouched.
void clampComposition(double lo, double hi, double loValue, double hiValue, ADScalar* values, int n);
// Squared distance of two phases, area of the triangle of three; 1e10 otherwise.
double phaseDistance(const ADVector& compositions, int n, int c);
double triangleArea(const ADVector& compositions, int n);
// The same for the listed phase slots (two listed phases need not be slots 0 and 1).
double listedPhaseDistance(const ADVector& compositions, int n, int c, const int* phaseList);
double edgeDot(const ADVector& compositions, int n, int a0, int a1, int b0, int b1);
void applyNewtonStep(int nc, int c, const int* phaseList, const double* step, ADVector& compositions,
                     ADVector& fractions);
// Start of the active-set solve from the caller's fractions: negatives
// dropped, the rest rescaled to sum 1, or an even start when fewer than two
// phases or less than 0.1 are left.
void rescalePreviousFractions(double* fractions, int np, int layoutPhases);
