#pragma once
// Fill-reducing ordering of a sparse pattern by nested dissection of the
// graph of A + A^T: unknowns with the same pattern (the unknowns of one
// cell) are ordered together; each piece is split by the smaller of a
// multilevel separator and a level-structure one (platform/GraphBisection.h),
// numbered after the two halves; pieces of up to 64 cells are ordered by
// minimum degree.
#include <vector>

// order[k] = the unknown eliminated k-th; rowPtr/colInd 0-based, n x n.
std::vector<int> nestedDissectionOrder(int n, const int* rowPtr, const int* colInd);
