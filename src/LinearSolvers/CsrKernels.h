#pragma once
// Joining compressed-row pieces into one matrix; out is sized by the caller.
class CompressedRowMatrix;

// Pieces one below the other; column indices unchanged.
void stackCsrRows(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
// Pieces one below the other, each to the right of the previous.
void stackCsrDiagonal(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
// Pieces side by side over the first piece's rows; pieces without columns
// are skipped.
void joinCsrColumns(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
