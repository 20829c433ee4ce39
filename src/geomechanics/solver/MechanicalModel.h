#pragma once
// The rock's constitutive law and the elastoplastic update of one Gauss
// point. Drucker-Prager (model types 1 and 2, apex rounding, linear
// isotropic hardening) and Matsuoka-Nakai (type 3) give the yield value and
// the associated flow direction on tension-positive full tensors (component
// (i, j) at 3i + j). The return mapping solves the ten local unknowns (stress,
// plastic multiplier) by Newton and hands the converged stress the consistent
// tangent through the implicit-function theorem. Every work area is sized and
// seeded once; one update at a time per model.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ADVector.h"
#include "core/SmallDenseSystem.h"

class GeomechanicalDataSet;
class GlobalData;
class StandardElements;
struct MeshCell;

// Position of the first displacement unknown in a node row.
constexpr int displacementOffset = 0;

class MechanicalModelBase {
 public:
  explicit MechanicalModelBase(GlobalData& g);
  virtual ~MechanicalModelBase() = default;
  MechanicalModelBase(const MechanicalModelBase&) = delete;
  MechanicalModelBase& operator=(const MechanicalModelBase&) = delete;

  // out[a] := dF/dsigma_a with derivatives. Of pressure and temperature only
  // entry 0's value is read; componentCount, the multiplier and direction not.
  virtual void yieldDerivatives(int componentCount, const MeshCell& cell, const ADVector& pressure,
                                const ADVector& temperature, const ADScalar* stress,
                                const ADScalar& plasticMultiplier, const ADScalar* direction, ADScalar* out) = 0;
  // out := F with derivatives; returns F's value.
  virtual double yieldFunction(int componentCount, const MeshCell& cell, const ADVector& pressure,
                               const ADVector& temperature, const ADScalar* stress, const ADScalar& plasticMultiplier,
                               const ADScalar* direction, ADScalar& out) = 0;
  // Flow-cell quantities from the cell's property row.
  virtual void porePressure(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) = 0;
  virtual void temperatureChange(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) = 0;
  virtual void bulkDensity(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) = 0;

  GeomechanicalDataSet* dataSet;
  StandardElements* elements;
  int dimension;
  int dimensionSquared;

 protected:
  GlobalData& global_;
};

class MechanicalModel : public MechanicalModelBase {
 public:
  // The data set held by the process's GlobalData (or by g).
  MechanicalModel();
  explicit MechanicalModel(GlobalData& g);
  ~MechanicalModel() override = default;

  void yieldDerivatives(int componentCount, const MeshCell& cell, const ADVector& pressure,
                        const ADVector& temperature, const ADScalar* stress, const ADScalar& plasticMultiplier,
                        const ADScalar* direction, ADScalar* out) override;
  double yieldFunction(int componentCount, const MeshCell& cell, const ADVector& pressure, const ADVector& temperature,
                       const ADScalar* stress, const ADScalar& plasticMultiplier, const ADScalar* direction,
                       ADScalar& out) override;
  void porePressure(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) override;
  void temperatureChange(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) override;
  void bulkDensity(int flowCell, int mechanicsCell, const ADScalar* properties, ADScalar& out) override;

  // Jacobian of the cell's reference map at a reference point (entry (i, j):
  // physical coordinate j along reference direction i) and its inverse.
  void elementJacobian(const MeshCell& cell, const double* point, std::vector<double>& jacobian,
                       std::vector<double>& inverse);

  // Voigt elastic matrix (6 x 6, xx yy zz yz xz xy): the cell's region table
  // when given, else isotropic from G and lambda (shear on engineering strain).
  void elasticMatrix(const MeshCell& cell, ADVector& D);
  void elasticMatrixValues(const MeshCell& cell, double* D);
  // A digest of the bits elasticMatrixValues forms the cell's matrix from
  // (its region's table, or G and lambda): while the key stays, so does the
  // matrix, without forming it.
  uint64_t elasticMatrixKey(const MeshCell& cell) const;
  // H[3i + j] := sum over the cell's nodes k of u_i(k) dN_k/dx_j, the shape
  // derivatives laid out direction-major (j * nodeCount + k).
  void displacementGradient(const MeshCell& cell, const double* shapeDerivatives, ADScalar* const* nodeRows,
                            ADVector& H);
  void displacementGradientValues(const MeshCell& cell, const double* shapeDerivatives, double* const* nodeRows,
                                  double* H);
  void symmetricStrain(const ADVector& H, ADVector& strain);

  // Elastoplastic update of one Gauss point of cell `cell`: 0 elastic (only
  // f written), 1 plastic (plasticStrain, stress, hardening and f written),
  // -1 failure (only f written). stress holds the trial stress on entry.
  int returnMapping(int cell, const ADScalar& pressure, const ADScalar& temperature, double referencePressureValue,
                    double referenceTemperatureValue, const ADVector& strain, ADVector& plasticStrain,
                    ADVector& stress, ADVector& hardening, double& f, bool retry);
  int returnMappingValues(int cell, double pressure, double temperature, double referencePressureValue,
                          double referenceTemperatureValue, const double* strain, double* plasticStrain,
                          double* stress, double& hardening, double& f, bool retry);

  // The flow rule rows 0 to 8 of the local residual (eps_p0 - eps + dl g +
  // C^-1 sigma) at the stress and multiplier given, with the flow direction
  // into yieldGradient; row 9 is the caller's.
  void flowRuleResidual(const MeshCell& cell, const ADScalar* stress, const ADScalar& multiplier,
                        const ADScalar* strain, const double* compliance, const double* plasticStrainStartValues,
                        ADScalar* residual);

  // Work areas of the update (see the update's steps).
  ADVector hardeningState;
  ADVector plasticMultiplier;
  ADVector localStress;
  ADVector pressureTensor, temperatureTensor;
  ADVector strainState, plasticStrainState, flowDirection;
  double plasticStrainStart[9] = {};
  double elasticTensor[81] = {};
  double complianceTensor[81] = {};
  double inversionWork[81] = {};
  int stressComponentCount = 9;
  bool retryFlag = false;
  double sqrtTwoThirds;
  double referencePressure[9] = {};
  double referenceTemperature[9] = {};
  int pivotOrder[9] = {};
  double inversionRhs[81] = {};
  ADVector localSolution, strainCopy;
  ADScalar yieldValue;
  ADVector yieldGradient;
  ADVector localResidual;
  double newtonStep[10] = {};
  SmallDenseSystem localSystem{10};

 private:
  std::vector<double> nodeDerivatives_;  // elementJacobian: every node's along one direction
  void setupWorkAreas();
  // Steps 1 to 5 of the update on values: 0 elastic, 1 converged (localStress
  // and plasticMultiplier hold the solution), -1 failure.
  int solveLocalProblem(int cell, double pressure, double temperature, double referencePressureValue,
                        double referenceTemperatureValue, const double* strain, const double* plasticStrainValues,
                        const double* stressValues, double hardeningValue, double& f, bool retry);
  void buildIsotropicCompliance(const MeshCell& cell);
  double matsuokaNakai(const MeshCell& cell, double shift, const ADScalar* stress, ADScalar* gradient, ADScalar* value);
  void druckerPragerRadius(const MeshCell& cell, double A, const ADScalar* stress);
  // e^2 of the apex rounding, from the last accepted pressure, temperature and hardening.
  double apexRounding(const MeshCell& cell, double A) const;
  // Closed-form Drucker-Prager return of the trial stress in localStress (exact
  // without rounding) into localStress and plasticMultiplier; true when it
  // lands on the sharp apex, whose rates it keeps for the derivatives.
  bool coneReturnEstimate(const MeshCell& cell, double pressure, double temperature, double e2, double A, double B);

  ADVector scratch_;        // shifted diagonal, invariants, cofactors
  ADVector strainConstants_;  // strain values without derivatives (local residual)
  ADVector voigtStrain_;    // trial-stress scratch
  double complianceShear_ = NAN, complianceLambda_ = NAN;  // the moduli complianceTensor holds
  bool apexReturn_ = false;  // the last converged return ended on the sharp apex
  double apexStressRate_ = 0.0, apexMultiplierRate_ = 0.0;  // per unit volumetric strain there
};

// sigma := D (eps - eps_p) in full-tensor form; D is the Voigt matrix, the
// shear columns act on twice the tensor strain.
void computeTrialStress(const ADVector& D, const ADVector& strain, const ADVector& plasticStrain, ADVector& stress);
void computeTrialStressValues(const double* D, const double* strain, const double* plasticStrain, double* stress);
// Its normal components xx yy zz alone, by the same operations.
void trialNormalStressValues(const double* D, const double* strain, const double* plasticStrain, double* normal);
// H(i, j) = sum over the n nodes k of dN(j, k) u(i of node k), u three
// values per node; every entry summed in node order, nodes in the outer loop.
inline void localDisplacementGradient(const double* dN, int n, const double* u, double* H) {
  for (int a = 0; a < 9; ++a) H[a] = 0.0;
  for (int k = 0; k < n; ++k) {
    const double g0 = dN[k], g1 = dN[n + k], g2 = dN[2 * n + k];
    for (int i = 0; i < 3; ++i) {
      const double v = u[3 * k + i];
      H[3 * i] += g0 * v;
      H[3 * i + 1] += g1 * v;
      H[3 * i + 2] += g2 * v;
    }
  }
}

// Inverse of a 9 x 9 matrix by elimination with complete pivoting over the
// identity right-hand sides (a and rhs destroyed). Returns the step at which a
// singular pivot stopped it, else 0. Right-hand side c fills row c of
// inverse: entry (k, c) of A^-1 is at 9c + k, so a symmetric A gives A^-1 row-major.
int invert9x9(double* a, double* inverse, double* rhs, int* order);
