#pragma once
// Pieces shared by the multigrid stages (AMGPre, AMGSolver, SAMGPre,
// SAMGSolver): the set-up through a compressed-row copy, the conversion of a
// general matrix to 1-based rows with the diagonal first, the row sign rules
// and the detection of the matrix code.
#include <cmath>
#include <vector>

class BlockMatrix;
class CompressedRowMatrix;
class Preconditioner;

// Copies the matrix into compressed rows and hands them to the stage's
// setupCSR; returns its result.
int setupFromCSRCopy(Preconditioner& stage, BlockMatrix& A);

// Copies rows that already lead with their diagonal (the pressure system) to
// 1-based IA, JA and A (the values not where csr's are A already).
void copyOneBased(const CompressedRowMatrix& csr, int* IA, int* JA, double* A);

// Converts a general matrix: each row's first slot holds its diagonal (0 when
// the row stores none), off-diagonal entries with |a| <= 1e-16 are dropped.
// Returns the kept count; IA, JA, A hold at least rows + 1 and nnz + rows.
int convertDiagonalFirst(const CompressedRowMatrix& csr, int* IA, int* JA, double* A);

// The same conversion entry by entry: begin a row, put its entries in row
// order, end it. A block that writes its rows through it hands the stage
// its matrix without a compressed-row copy between.
struct DiagonalFirstRows {
  int* IA;
  int* JA;
  double* A;
  int kept = 0;
  int row = 0;
  int diagSlot = 0;
  DiagonalFirstRows(int* ia, int* ja, double* a) : IA(ia), JA(ja), A(a) { IA[0] = 1; }
  void beginRow() {
    diagSlot = kept++;
    JA[diagSlot] = row + 1;
    A[diagSlot] = 0.0;
  }
  static bool keeps(double offDiagonal) { return std::fabs(offDiagonal) > 1e-16; }
  void put(int j, double a) {
    if (j == row) {
      A[diagSlot] += a;
    } else if (keeps(a)) {
      JA[kept] = j + 1;
      A[kept++] = a;
    }
  }
  void endRow() { IA[++row] = kept + 1; }
};

// Negates every row whose diagonal is below zero (or at zero with
// flipZero) and lists the rows in flipped; returns the count.
int flipRows(int n, const int* IA, double* A, bool flipZero, int* flipped);

// 11, 12, 21 or 22: symmetric (1) or not (2) by the antisymmetric share of
// the entries, zero row sums (1) or not (2); diagonal-first 1-based rows.
int detectMatrixCode(int n, const int* IA, const int* JA, const double* A);
