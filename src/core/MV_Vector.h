#pragma once
// Plain dense vectors of the linear-algebra code: a heap array, its length
// and a flag for a view of storage owned elsewhere. Copies, assignments and
// the in-place sum and difference of double vectors are OpenMP loops with a
// static schedule. Errors end the process with status 1.

// Tag of the constructor that makes a reference (a view that neither owns
// nor frees its storage and cannot be resized).
struct MV_VectorRefTag {};
inline constexpr MV_VectorRefTag mvReference{};

template <class T>
class MV_VectorBase {
 public:
  T& operator[](int i) { return data[i]; }
  const T& operator[](int i) const { return data[i]; }
  // Same size: nothing happens. Otherwise new uninitialised storage.
  void newsize(int n);
  // Becomes a view of p's n entries (p null: an empty vector of its own);
  // storage it owned is freed.
  void view(T* p, int n);

  T* data = nullptr;
  int size = 0;
  int isReference = 0;

 protected:
  MV_VectorBase() = default;
  explicit MV_VectorBase(int n);
  MV_VectorBase(const T* p, int n);
  MV_VectorBase(T* p, int n, MV_VectorRefTag) : data(p), size(n), isReference(1) {}
  MV_VectorBase(const MV_VectorBase& other);
  MV_VectorBase& operator=(const MV_VectorBase&) = delete;
  ~MV_VectorBase();
  void assign(const MV_VectorBase& other);
};

extern template class MV_VectorBase<double>;
extern template class MV_VectorBase<int>;

class MV_Vector_double : public MV_VectorBase<double> {
 public:
  MV_Vector_double() = default;
  explicit MV_Vector_double(int n) : MV_VectorBase(n) {}
  MV_Vector_double(const double* p, int n) : MV_VectorBase(p, n) {}  // owning copy
  MV_Vector_double(double* p, int n, MV_VectorRefTag tag) : MV_VectorBase(p, n, tag) {}
  MV_Vector_double(const MV_Vector_double& other) : MV_VectorBase(other) {}
  MV_Vector_double& operator=(const MV_Vector_double& other) {
    assign(other);
    return *this;
  }
  MV_Vector_double& operator+=(const MV_Vector_double& other);
  MV_Vector_double& operator-=(const MV_Vector_double& other);
};

class MV_Vector_int : public MV_VectorBase<int> {
 public:
  MV_Vector_int() = default;
  explicit MV_Vector_int(int n) : MV_VectorBase(n) {}
  MV_Vector_int(const int* p, int n) : MV_VectorBase(p, n) {}  // owning copy
  MV_Vector_int(int* p, int n, MV_VectorRefTag tag) : MV_VectorBase(p, n, tag) {}
  MV_Vector_int(const MV_Vector_int& other) : MV_VectorBase(other) {}
  MV_Vector_int& operator=(const MV_Vector_int& other) {
    assign(other);
    return *this;
  }
};
