#pragma once
// Joining compressed-row pieces into one matrix; out is sized by the caller.
#include <vector>

class CompressedRowMatrix;
struct PerforationRecord;

// Pieces one below the other; column indices unchanged.
void stackCsrRows(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
// Pieces one below the other, each to the right of the previous.
void stackCsrDiagonal(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
// Pieces side by side over the first piece's rows; pieces without columns
// are skipped.
void joinCsrColumns(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);

// Pattern (row pointers and columns, each row led by its diagonal) of the
// pressure system: the cells' adjacency (compressed rows, no diagonal) plus
// the wells, either as unknowns after the cells or eliminated, in which case
// the cells a well perforates become coupled to each other.
void buildBlockIndex(CompressedRowMatrix& out, const int* adjRowPtr, const int* adjCols, int nCells,
                     const std::vector<PerforationRecord>& perforations, bool eliminateWells);
