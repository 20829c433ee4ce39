#pragma once
// Contact state of the fractures: per contact point (a Gauss point of a
// fractured face, numbered through the faces' gaussPoints lists) the
// penalties, the status (0 stick, 1 slip, 2 gap) with its five-pass history
// and lock, the local tractions and jumps of the last derivative pass and of
// the last accepted step, the slip bookkeeping and the projection onto the
// first side. The passes turn the point terms into nodal contact forces, with
// derivatives for the Newton system or on trial values for the step searches.
// Three-component point quantities are component-major: entry c * n + p.
// The per-point arrays are sized once; the passes allocate nothing.
#include <random>
#include <type_traits>
#include <vector>

#include "core/ADVector.h"

class GeomechanicalDataSet;
class GeomechanicsVtkWriter;
class GlobalData;
class MechanicalModel;
class StandardElements;
class TabulatedValues;
struct FractureFace;

inline double valueOf(double x) { return x; }
inline double valueOf(const ADScalar& x) { return x.val; }

enum ContactStatus { CONTACT_STICK = 0, CONTACT_SLIP = 1, CONTACT_GAP = 2 };

// Scratch of the point terms in one scalar kind (ADScalar for the derivative
// pass, double for the trial passes), sized once.
template <class T>
struct ContactScratch {
  using Vector = std::conditional_t<std::is_same_v<T, ADScalar>, ADVector, std::vector<double>>;
  Vector frame, positions, cellTractions, uA, uB, b, c;          // the passes
  Vector difference, jump, relative, Y, cellSide, mixed, look;   // the contact traction
  Vector gradient, strain, elastic, stress, plastic, hardening;  // the adjacent-cell stress
  Vector normalWork;                                             // frame and magnitudes
  void size(int gaussMax);
};

class ContactMechanics {
 public:
  // The data set of the process's GlobalData (or of g).
  explicit ContactMechanics(MechanicalModel& model);
  ContactMechanics(MechanicalModel& model, GlobalData& g);
  ContactMechanics(const ContactMechanics&) = delete;
  ContactMechanics& operator=(const ContactMechanics&) = delete;

  void setupPenalties();
  void reset();
  // Tiny pseudo-random displacements (k/100 * 1e-12) of the first-side nodes,
  // so that the first frames and projections are defined; a fixed seed keeps
  // runs repeatable.
  void seedFractureDisplacements(ADScalar* const* nodeRows);
  // Every contact point projected onto the first side of its face.
  void projectContactPoints(ADScalar* const* nodeRows);
  void projectContactPointsValues(double* const* nodeValues);
  void projectPoint(int face, int q, const double* positionsA, const double* positionsB, double* out);
  int fractureStatus(int face, double normal, double tangential, double threshold, int stored) const;
  void updateStatusHistory(int face, const std::vector<int>& snapshot, int& counter);
  double maxOpeningChange();
  bool heldTransmissibility(int connection, ADScalar& out) const;
  void acceptStep();
  void writeFractures(GeomechanicsVtkWriter& writer);

  // ---- terms at one contact point ----
  // Current positions of the first three first-side nodes (9 values).
  void gatherFrameNodes(int face, const std::vector<int>& nodesA, ADScalar* const* nodeRows, ADScalar* positions);
  void gatherFrameNodesValues(int face, const std::vector<int>& nodesA, double* const* nodeValues, double* positions);
  // Row 0 of frame := the unit normal (P2 - P0) x (P1 - P0) / |.|; the value
  // form returns the cross product's length.
  void unitNormalOfNodes(const ADScalar* positions, ADScalar* frame);
  double unitNormalOfNodesValues(const double* positions, double* frame);
  // Rows: normal, the stored tangent made normal to it, their cross product.
  void computeContactFrame(const std::vector<double>& storedFrame, const ADScalar* positions, ADScalar* frame);
  void computeContactFrameValues(const std::vector<double>& storedFrame, const double* positions, double* frame);
  // Tractions of both adjacent cells at Gauss point q of face f (point p),
  // into buffer[(2q + side) * 3 + component].
  void adjacentCellTractions(int face, int q, int p, const double* referencePorePressure,
                             const double* referenceTemperatureChange, const ADScalar* cellPorePressure,
                             const ADScalar* cellTemperatureChange, const ADScalar* contactFluidPressure,
                             ADScalar* const* nodeRows, const ADScalar* frame, ADScalar* buffer);
  void adjacentCellTractionsValues(int face, int q, int p, const double* referencePorePressure,
                                   const double* referenceTemperatureChange, const double* cellPorePressure,
                                   const double* cellTemperatureChange, const double* contactFluidPressure,
                                   double* const* nodeValues, const double* frame, double* buffer);
  // Contact traction b and the traction c the point reports (b, or the
  // cell-side traction under formulation 0); writes the point's status.
  void contactTraction(int face, int q, const ADScalar* frame, const ADScalar* uA, const ADScalar* uB,
                       const ADScalar* cellTractions, int p, ADScalar* b, ADScalar* c);
  void contactTractionValues(int face, int q, const double* frame, const double* uA, const double* uB,
                             const double* cellTractions, int p, double* b, double* c);
  void tabulatedShearTraction(int face, int status, const ADScalar* jump, ADScalar* Y);
  void tabulatedShearTractionValues(int face, int status, const double* jump, double* Y);

  // ---- passes over all points ----
  void updateStatuses(const ADScalar* contactFluidPressure, const ADScalar* cellPorePressure,
                      const ADScalar* cellTemperatureChange, const double* referencePorePressure,
                      const double* referenceTemperatureChange, ADScalar* const* nodeRows, ADScalar* contactForce,
                      double* referenceForce);
  void updateStatusesValues(const double* contactFluidPressure, const double* cellPorePressure,
                            const double* cellTemperatureChange, const double* referencePorePressure,
                            const double* referenceTemperatureChange, double* const* nodeValues, double* force,
                            double* referenceForce);
  bool checkTractionChange(const double* contactFluidPressure, const double* cellPorePressure,
                           const double* cellTemperatureChange, const double* referencePorePressure,
                           const double* referenceTemperatureChange, double* const* nodeValues, double bound);

  // ---- flow transmissibilities from the apertures ----
  void updateTransmissibilities();
  bool connectionTransmissibility(int connection, ADScalar& out);
  void pointAperture(int face, int q, ADScalar& out);

  int dimension;
  int dimensionSquared;
  int contactPointCount = 0;
  int nodeCount, componentsPerNode, cellCount, faceCount, fractureFaceCount;
  int evaluationCount = 0;
  int stickCount = 0, slipCount = 0, gapCount = 0;
  GeomechanicalDataSet& dataSet;
  StandardElements& elements;
  MechanicalModel& mechanicalModel;
  TabulatedValues* tabulatedValues;  // null without active fractures
  ADVector pointTractions;
  std::vector<double> projectedPoints;
  std::vector<double> hardeningAccepted, hardeningCurrent;
  std::vector<double> traction, tractionAccepted;
  std::vector<double> normalTractionChange;
  std::vector<double> jump, jumpAccepted;
  std::vector<double> lastOpening;
  std::vector<int> status, statusSnapshot, slipState;
  std::vector<double> slipAccumulated, slipIncrement;
  std::vector<double> storedStatus;
  std::vector<double> normalPenalty, tangentialPenalty;
  std::vector<double> statusHistory;  // five per point, oldest first
  std::vector<double> normalAugmentation, tangentialAugmentation;
  ADVector apertureWork;
  std::vector<int> flowCellFractureFace;
  int transmissibilityConnectionCount = 0;
  ADVector heldTransmissibilities;
  std::vector<double> transmissibilityValues;
  std::vector<double> basisGradientWork;
  std::vector<double> inverseJacobianWork;

 private:
  template <class T>
  void gatherFrameNodesT(const std::vector<int>& nodesA, T* const* rows, T* positions);
  template <class T>
  double unitNormalT(const T* positions, T* frame);
  template <class T>
  void contactFrameT(const std::vector<double>& storedFrame, const T* positions, T* frame);
  template <class T>
  void adjacentCellTractionsT(int face, int q, int p, const double* referencePorePressure,
                              const double* referenceTemperatureChange, const T* cellPorePressure,
                              const T* cellTemperatureChange, const T* contactFluidPressure, T* const* rows,
                              const T* frame, T* buffer);
  template <class T>
  void contactTractionT(int face, int q, const T* frame, const T* uA, const T* uB, const T* cellTractions, int p,
                        T* b, T* c);
  template <class T>
  void tabulatedShearTractionT(int face, const T* jump, T* Y);
  template <class T>
  void forcePass(const T* contactFluidPressure, const T* cellPorePressure, const T* cellTemperatureChange,
                 const double* referencePorePressure, const double* referenceTemperatureChange, T* const* rows,
                 T* force, double* referenceForce);
  template <class T>
  void interpolateSides(const FractureFace& f, int q, int p, T* const* rows, T* uA, T* uB);
  template <class T>
  void projectAll(T* const* rows);
  template <class T>
  ContactScratch<T>& scratch();
  bool hasNormalLaw(int table, double normalJump) const;
  void startPass();
  void reportStatuses() const;

  ContactScratch<ADScalar> adScratch_;
  ContactScratch<double> valueScratch_;
  std::vector<double> contactAreaScales_;  // per contact point: face area scale at the point
  std::vector<double> positionsA_, positionsB_, shapeA_, shapeB_;
  ADScalar transmissibilityWork_;
  std::minstd_rand random_{1u};  // fixed seed: repeatable runs
};
