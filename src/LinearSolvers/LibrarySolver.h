#pragma once
// Sparse direct solver over a CsrMatrix: analyse the pattern, factorise the
// values, solve, release. analyse, factorise and solve return false when the
// library reports an error or the result is not usable; the caller must then
// treat the linear solve as failed.
class CsrMatrix;
class ParametersForLibrarySolvers;

class LibrarySolver {
 public:
  LibrarySolver() = default;
  LibrarySolver(const LibrarySolver&) = delete;
  LibrarySolver& operator=(const LibrarySolver&) = delete;
  virtual ~LibrarySolver();

  virtual void init(ParametersForLibrarySolvers* parameters);
  virtual bool analyse(CsrMatrix* matrix, int nRhs) = 0;
  virtual bool factorise() = 0;
  // x := A^-1 b (A^-T b when transposed), nrhs columns with stride nRows.
  virtual bool solve(double* x, const double* b) = 0;
  virtual void release() = 0;
  // Where each of the next matrix's `rows` rows sits (ascending) among
  // `size` rows that keep their numbering while the matrix grows and shrinks
  // (columns alike: the matrix is square). A solver may factorise at that
  // size, the other rows identity, so that one analysis serves every row
  // count; null forgets the places.
  virtual void placeRows(const int* places, int rows, int size) {
    (void)places;
    (void)rows;
    (void)size;
  }
  // Drops what one analysis kept for the next matrices (a pattern, an
  // ordering), so that the next factorisation depends on its matrix alone.
  virtual void forgetAnalysis() {}
  // The cell of each of the next matrix's rows (and of the unknown of the
  // same number), -1 for rows of no cell; null forgets them. A solver may
  // eliminate the unknowns a cell's own rows determine before factorising.
  virtual void groupRows(const int* cells, int rows) {
    (void)cells;
    (void)rows;
  }

  bool transposed = false;
  int iterations = 0;
  ParametersForLibrarySolvers* libraryParameters = nullptr;
  CsrMatrix* matrix = nullptr;

 protected:
  // A direct solve needs a square matrix: rows are equations, columns unknowns.
  static bool checkSquare(const CsrMatrix* m);
};
