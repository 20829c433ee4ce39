#pragma once
// Inverse and determinant of the 2 x 2 and 3 x 3 matrices of the mechanics
// (face and cell Jacobians), row by row in a vector whose size gives the order.
#include <vector>

// inverse must hold as many entries as matrix and be another vector. A
// singular matrix is not refused: its inverse holds the unguarded quotients.
void invertSmallMatrix(const std::vector<double>& matrix, std::vector<double>& inverse);
double smallMatrixDeterminant(const std::vector<double>& matrix);
// out := A * B^T for 3 x 3 matrices row by row; out holds at least 9 entries.
void multiplyTransposed3(const double* a, const double* b, double* out);
