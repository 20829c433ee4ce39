#pragma once
// Root of every solver and preconditioner: set up on a BlockMatrix, then
// applied to vectors. Int results: 0 success, anything else failure.
#include <map>
#include <memory>
#include <string>
#include <vector>

class BlockMatrix;
class BlockCSRStorage;
class CompressedRowMatrix;
class MV_Vector_double;

enum SolverParameterKey : int {
  PARAM_TOLERANCE = 0,
  PARAM_MAX_ITERATIONS = 1,
  PARAM_RESTART = 2,
  PARAM_CYCLE_TYPE = 4,
  PARAM_DETECT_MATRIX_TYPE = 10101,
};

struct SolverParameter {
  int intValue = 0;
  double realValue = 0.0;
  std::string text;
  bool flag = false;
};

// Systems of this many rows or more trade bit-for-bit repeatable results for
// memory and time: single-precision ILU factors and GMRES directions,
// matrices held once between set-ups, multigrid coarse operators kept
// within a step (for pressure systems from fewer rows: AMGPre).
constexpr int kLargeSystemRows = 10000;

class LinearSolver {
 public:
  LinearSolver() = default;
  LinearSolver(const LinearSolver&) = delete;
  LinearSolver& operator=(const LinearSolver&) = delete;
  virtual ~LinearSolver();

  // The two set-up operations default to each other; a class overrides at
  // least one. One that overrides neither fails its set-up (result 1).
  virtual int setup(BlockMatrix& A, const std::vector<bool>& partChanged);
  virtual int setupMatrix(BlockMatrix& A);
  virtual int apply(const MV_Vector_double& in, MV_Vector_double& out) = 0;
  virtual int getNumIterations();
  // Storage held, that of its own preconditioners included.
  virtual size_t bytes() const { return 0; }
  // Room allocated beyond that and never reached: no pages behind it.
  virtual size_t untouchedBytes() const { return 0; }
  // Drops what a direct factorisation inside kept from the matrices so far.
  virtual void forgetAnalysis() {}
  // Whether apply writes every entry of out whatever out held before: a
  // caller then need not clear it.
  virtual bool writesWholeOutput() const { return false; }

  void setInt(int key, int value) { parameters[key].intValue = value; }
  void setReal(int key, double value) { parameters[key].realValue = value; }
  void setText(int key, const std::string& value) { parameters[key].text = value; }
  void setFlag(int key, bool value) { parameters[key].flag = value; }
  int getInt(int key) const;
  double getReal(int key) const;
  const std::string& getText(int key) const;
  bool getFlag(int key) const;

  std::map<int, SolverParameter> parameters;

 private:
  bool inDefaultSetup = false;
};

class Preconditioner : public LinearSolver {
 public:
  int setup(BlockMatrix& A, const std::vector<bool>& partChanged) override;
  int setupMatrix(BlockMatrix& A) override;
  virtual int setupPartition(BlockCSRStorage& storage, bool structureChanged);
  virtual int factorize(BlockCSRStorage& storage);
  virtual int setupCSR(const CompressedRowMatrix& A);
  // Storage where a caller may form the values of the next matrix (n rows,
  // nnz entries) it hands to setupCSR, as that matrix's values: the stage
  // then keeps no copy of its own. Null: the stage copies them.
  virtual double* valuesInPlace(int n, int nnz);
};

// The preconditioner that does nothing: out becomes a copy of in.
class IdentityPre : public Preconditioner {
 public:
  int apply(const MV_Vector_double& in, MV_Vector_double& out) override;
};

// Krylov solver owning its preconditioner.
class BlockSolver : public LinearSolver {
 public:
  BlockSolver(int preconditionerKind, double tolerance, int maxIterations);
  ~BlockSolver() override;
  int getNumIterations() override;
  void forgetAnalysis() override {
    if (preconditioner) preconditioner->forgetAnalysis();
  }

  int iterations = 0;
  int preconditionerKind;
  std::unique_ptr<LinearSolver> preconditioner;
  BlockMatrix* matrix = nullptr;           // borrowed
};
