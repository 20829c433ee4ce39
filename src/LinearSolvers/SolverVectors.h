#pragma once
// Copies of the solvers' vectors on the calling thread. The vectors' own
// assignment runs as a parallel loop; inside a solve, where copies come once
// per iteration between single-threaded kernels, waking the team costs more
// than the copy (and much more on a machine whose cores are busy).
#include <algorithm>

#include "core/MV_Vector.h"

// dst := src with the assignment's sizing: an owning dst takes src's length,
// a view must have it already (the assignment reports the mismatch).
inline void copyVector(MV_Vector_double& dst, const MV_Vector_double& src) {
  if (dst.size != src.size) {
    dst = src;
    return;
  }
  if (dst.data != src.data) std::copy(src.data, src.data + src.size, dst.data);
}
