#pragma once
// Gamma-space interpolator of the gamma formulation. A point of the gamma
// space (d = nc - np numbers in the unit cube) stands for one tie-line; an
// overall composition is a gamma point and a phase fraction nu along its
// tie-line. The space is tabulated lazily: a point gets its tie-line table
// over pressure (in the shared two-phase CSAT object) when a located simplex
// first needs it, and phase compositions at any gamma point are the
// barycentric mean of those of the simplex vertices.
// Compositions are phase-major: entry p * nc + i is component i of phase p.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "compositional_space/CSATTwoPhase.h"
#include "compositional_space/TesselationBuilder.h"
#include "core/SmallDenseSystem.h"

class CSPInterpolation : public TesselationBuilder {
 public:
  // nc and np from the run's PropertyLayout, the cell count from GlobalData.
  CSPInterpolation(double margin, std::shared_ptr<CSATTwoPhase> csat);
  ~CSPInterpolation() override;

  // Gamma point and nu that reproduce the cell's composition z at (P, T): a
  // damped Newton iteration on the material balance. On success the first d
  // gamma values and nu (nu[0], nu[1] = 1 - nu[0]) are written and the
  // super-critical flag set; on failure nothing changes.
  bool FindGamma(const ADScalar& pressure, const ADScalar& temperature, const ADScalar* z, ADScalar* nu,
                 ADScalar* gamma, int cell, TabulationFluid* fluid, bool& superCritical);
  // Phase compositions of the cell's gamma point: values and the
  // super-critical flag in status mode, with derivatives otherwise.
  bool interpolateGamma(const ADScalar& pressure, const ADScalar& temperature, ADScalar* nu, ADScalar* gamma,
                        int cell, TabulationFluid* fluid, bool statusMode, ADScalar* compositions,
                        ADScalar* densities, ADScalar* mobilities, bool& superCritical);

  // At a step's start: every cell may go back to its interpolated tie-line.
  void releaseOwnTieLines();
  // Per cell, not 0 where it holds its own tie-line: the restart record
  // keeps them, since the step's last properties were computed with them.
  const std::vector<char>& ownTieLines() const { return ownTieLine_; }
  void restoreOwnTieLines(const std::vector<char>& held);
  // Per cell the last own tie-line that its next flash starts from: held
  // (1 or 0), P, T, the d gamma coordinates, the oil's and the gas's nc
  // compositions (tieLineWidth() values).
  const std::vector<double>& lastTieLines() const;
  int tieLineWidth() const;
  void restoreLastTieLines(const std::vector<double>& values);

  bool addPoints(const CellHandle& leaf, const std::vector<int>& codes, GammaPointSet& points);
  bool checkGammaSum(std::vector<double>& coordinates) const;

  double pMax;
  ADVector simplexWeights;
  std::vector<int> cornerCodes;
  std::vector<int> vertexPoints;
  // Per cell, the d + 1 points of its simplex's vertices (first entry -1
  // while it has none), and the search's own copy.
  std::vector<int> cellVertices;
  std::vector<int> cellVerticesWork;
  std::shared_ptr<CSATTwoPhase> csat;
  int pressureIndex = 0, temperatureIndex = 0, upperTemperatureIndex = 0;
  bool thermal;
  double stepMargin;
  GammaPointSet pointSet;
  int64_t propertyTimer = 0;
  double mcpMargin = 15.0;

 private:
  void setUp(const ADScalar& pressure, const ADScalar& temperature, TabulationFluid* fluid, int cell);
  // The simplex of the gamma point with its vertex points tabulated: 0, or
  // 1 when no simplex was found, 2 when its points could not be added.
  int locateWithPoints(const ADScalar* gamma, int cell, bool constantWeights);
  // The three forms of x_e = sum_j w_j y_e(v_j).
  void searchCompositions(ADVector& x);
  void interpolateCompositions(ADScalar* x);
  void compositionValues(ADScalar* x);
  const double* vertexComposition(int vertex);
  double boundaryStepFraction() const;
  void applyStep(double factor);
  bool isSuperCritical(double pressure, double margin) const;
  // A vertex of the located simplex whose tie-line ended short of a critical
  // point at or below the pressure (or its refined band reaches it): its
  // tabulated tie-line there is not the fluid's.
  bool pastLostTieLine(double pressure) const;
  // Whether the located simplex reproduces the fluid's tie-line within the
  // tables' tolerance over the pressure interval: checked once per simplex
  // and interval at its barycentre against the gamma flash, then remembered.
  bool simplexWithinTolerance(double temperature, TabulationFluid* fluid);
  // Whether the cell takes its own tie-line, and why: 1 past a lost one, 2 in
  // a simplex that misses the fluid's tie-line by more than the tolerance; 0
  // neither. Held from the first iteration of a step that needs it to the
  // step's end, so that its iterations do not swing between the two answers.
  char needsOwnTieLine(int cell, double pressure, double temperature, TabulationFluid* fluid);
  // The cell's own tie-line by the gamma flash, started from the K-values of
  // its last own tie-line, else of the interpolated x; false (x unchanged)
  // when it finds none. Derivatives
  // of x: none (values only), with respect to gamma, or to P and gamma.
  enum class FlashDerivatives { none, gamma, pressureAndGamma };
  // start: the values of the interpolated x.
  bool flashCompositions(const ADScalar& pressure, double temperature, const ADScalar* gamma, int cell,
                         TabulationFluid* fluid, FlashDerivatives derivatives, const double* start, ADScalar* x);
  // The values of x_e = sum_j w_j y_e(v_j) into blend_; x's values into it.
  void blendValues();
  const double* startValues(const ADVector& x);
  // Whether the cell's last own tie-line was found at this (P, T, gamma):
  // then flashOil_, flashGas_ and flashDerivatives_ hold it.
  bool recallFlash(int cell, double pressure, double temperature, TabulationFluid* fluid);
  // flashK_ from a tie-line, gas block first (or, fromTieLine, oil first);
  // false when a K is not positive.
  bool startKValues(const double* start, bool fromTieLine);

  CellHandle located_;  // the leaf cell of the last location
  std::vector<double> gammaCoordinates_;
  std::vector<int> key_;
  double tP_ = 0.0, tT_ = 0.0;
  ADScalar tPAD_, tTAD_, pressureAD_;
  ADVector lowAD_, highAD_, blendAD_;
  std::vector<double> low_, high_, blend_;
  ADVector residuals_, working_, saved_;
  ADScalar workingNu_, savedNu_, oneMinusNu_;
  ADVector x_;
  ADScalar product_;
  SmallDenseSystem system_;
  std::vector<double> step_;
  std::vector<double> flashGamma_, flashK_, flashOil_, flashGas_, flashDerivatives_;
  std::vector<char> ownTieLine_;  // per cell: 0, or why it holds its own tie-line
  // Per cell, its last own tie-line and where it was found: P, T, the d gamma
  // coordinates, the oil's and the gas's nc compositions, then their
  // derivatives (d + 1 columns of 2 nc). The property evaluation of an
  // iteration asks at the status one's point and takes it in place of a
  // flash of its own; the next flash starts from it. It is the cell's state:
  // the restart record keeps it, or a restarted run would start its flashes
  // elsewhere.
  std::vector<double> flashMemo_;
  // 0 none, 1 held, kTieLineOnly held without its derivatives (restored).
  std::vector<char> flashMemoHeld_;
  static constexpr char kTieLineOnly = 2;
  std::size_t flashMemoStride_ = 0;
  mutable std::vector<double> tieLineRecord_;
  // Per simplex (its vertex points, sorted) and pressure interval: 1 within
  // the tolerance, 0 not.
  std::map<std::vector<int>, char> simplexChecked_;
  std::vector<int> checkKey_;
  std::vector<double> checkGamma_, checkTable_, checkBlend_;
};
