/*
 * Manages the storage of dense double and int vectors and adds or subtracts double vectors in
 * place. Owned arrays come from allocateOrFail, which ends the process rather than return null. A
 * view writes through to the storage it points at, and newsize and assign refuse to change its
 * length. Copies go through copyElements, which chooses by whether the ranges overlap; long
 * disjoint double copies and the sums are shared among threads. The explicit instantiations supply
 * the template members that the header declares extern.
 */
#include "core/MV_Vector.h"

#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <type_traits>

#include "core/Fatal.h"

namespace {
// Below this length a parallel region costs more than the loop itself.
constexpr int kParallelMin = 16384;

// Constructor messages by element type. The primary template has no body, so constructing with
// another element type does not compile.
template <class T>
struct Names;
template <>
struct Names<double> {
  static constexpr const char* sized = "Error: NULL pointer in MV_Vector_double(int) constructor ";
  static constexpr const char* fromArray = "Error: Null pointer in MV_Vector_double(double*, int) ";
  static constexpr const char* copy = "Error:  Null pointer in MV_Vector_double(const MV_Vector&); ";
};
template <>
struct Names<int> {
  static constexpr const char* sized = "Error: NULL pointer in MV_Vector_int(int) constructor ";
  static constexpr const char* fromArray = "Error: Null pointer in MV_Vector_int(int*, int) ";
  static constexpr const char* copy = "Error:  Null pointer in MV_Vector_int(const MV_Vector&); ";
};

[[noreturn]] void fail(std::ostream& os, const char* message) {
  os << message;
  os.flush();
  fatalExit(1);
}

// Null on failure (also for a negative length) so the callers can report it.
template <class T>
T* allocate(int n) {
  if (n < 0) return nullptr;
  // Entries are left uninitialised. With nothrow, running out of memory gives null instead of an
  // exception, and n = 0 gives a non-null pointer, so an empty vector does not count as a failure.
  return new (std::nothrow) T[n];
}

template <class T>
T* allocateOrFail(int n, const char* message, bool outOfMemoryLine = false) {
  T* p = allocate<T>(n);
  if (!p) {
    std::cerr << message << "\n";
    if (outOfMemoryLine) std::cerr << "       Most likely out of memory... " << "\n";
    fatalExit(1);
  }
  return p;
}

// The ranges must not overlap, since memcpy and the threaded loop both rely on that. For the same
// length and thread count, the static schedule gives each thread the same chunk as in
// updateInPlace.
void copyDisjoint(double* dst, const double* src, int n) {
  if (n < kParallelMin) {
    std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
    return;
  }
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) dst[i] = src[i];
}
void copyDisjoint(int* dst, const int* src, int n) { std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(int)); }

// Correct for any relative position of the two ranges, as a move would be.
template <class T>
void copyElements(T* dst, const T* src, int n) {
  if (n <= 0 || dst == src) return;
  const auto d = reinterpret_cast<std::uintptr_t>(dst);
  const auto s = reinterpret_cast<std::uintptr_t>(src);
  const std::uintptr_t bytes = static_cast<std::uintptr_t>(n) * sizeof(T);
  // Four doubles take 32 bytes: with the source at 1000, a target at 1032 is disjoint, while one
  // at 1016 overlaps and needs memmove. The addresses are compared as integers because ordering
  // pointers into different arrays is unspecified.
  if (s + bytes <= d || d + bytes <= s)
    copyDisjoint(dst, src, n);
  else
    std::memmove(dst, src, bytes);
}
}  // namespace

template <class T>
MV_VectorBase<T>::MV_VectorBase(int n) : data(allocateOrFail<T>(n, Names<T>::sized, true)), size(n) {}

template <class T>
MV_VectorBase<T>::MV_VectorBase(const T* p, int n) : data(allocateOrFail<T>(n, Names<T>::fromArray)), size(n) {
  copyElements(data, p, n);
}

template <class T>
MV_VectorBase<T>::MV_VectorBase(const MV_VectorBase& other)
    : data(allocateOrFail<T>(other.size, Names<T>::copy)), size(other.size) {
  copyElements(data, other.data, size);
}

template <class T>
MV_VectorBase<T>::~MV_VectorBase() {
  if (data && !isReference) delete[] data;
}

template <class T>
void MV_VectorBase<T>::newsize(int n) {
  // Tested before the length, so a view is refused even when n equals its size.
  if (isReference) fail(std::cerr, "MV_Vector::newsize can't operator on references.\n");
  if (n == size) return;
  T* fresh = allocateOrFail<T>(n, "Error : NULL pointer in operator= ");
  delete[] data;
  data = fresh;
  size = n;
}

template <class T>
void MV_VectorBase<T>::view(T* p, int n) {
  // Owned storage is freed before p is stored, so p must not point into it.
  if (!isReference) delete[] data;
  data = p;
  size = p ? n : 0;
  // A null p leaves an owning vector, which newsize and assign can resize again.
  isReference = p != nullptr;
}

template <class T>
void MV_VectorBase<T>::assign(const MV_VectorBase& other) {
  const int n = other.size;
  if (isReference) {
    if (n != size) fail(std::cerr, "MV_VectorRef::operator=  non-conformant assignment.\n");
    // The view stays bound to its storage, and the values land there.
    copyElements(data, other.data, n);
    return;
  }
  if (n != size) {
    // The old storage goes only after the copy: the source may view it.
    T* fresh = allocateOrFail<T>(n, "Error : NULL pointer in operator= ");
    copyElements(fresh, other.data, n);
    delete[] data;
    data = fresh;
    size = n;
    return;
  }
  // Equal lengths keep the storage, so pointers into it stay valid; self-assignment stops at the
  // dst == src test in copyElements.
  copyElements(data, other.data, n);
}

template class MV_VectorBase<double>;
template class MV_VectorBase<int>;

namespace {
void checkLengths(int a, int b) {
  if (a != b) {
    std::cout << "Incompatible vector lengths in -." << "\n";
    fatalExit(1);
  }
}

// a[i] = op(a[i], b[i]); each thread takes one contiguous chunk.
template <class Op>
void updateInPlace(double* a, const double* b, int n, Op op) {
  // Entry i depends only on a[i] and b[i], so adding a vector to itself works in either loop.
  if (n < kParallelMin) {
    for (int i = 0; i < n; ++i) a[i] = op(a[i], b[i]);
    return;
  }
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) a[i] = op(a[i], b[i]);
}
}  // namespace

MV_Vector_double& MV_Vector_double::operator+=(const MV_Vector_double& other) {
  checkLengths(size, other.size);
  updateInPlace(data, other.data, size, [](double x, double y) { return x + y; });
  return *this;
}

MV_Vector_double& MV_Vector_double::operator-=(const MV_Vector_double& other) {
  checkLengths(size, other.size);
  updateInPlace(data, other.data, size, [](double x, double y) { return x - y; });
  return *this;
}
