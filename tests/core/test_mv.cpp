/*
 * Pins down who owns the storage of the vectors and the compressed row matrix. An owning vector
 * copies what it is given and changes size on assignment; one built with mvReference writes
 * through to the caller's array and keeps its length. Comparing data pointers tells a real copy
 * from a shared buffer. Error paths end the process, so they sit in a death test.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/CompressedRowMatrix.h"
#include "core/MV_Vector.h"
#include "support/test_support.h"

namespace {
std::vector<double> values(const MV_Vector_double& v) { return std::vector<double>(v.data, v.data + v.size); }

TEST(MVVector, NewsizeKeepsOnlyForSameSize) {
  double init[] = {1, 2, 3};
  MV_Vector_double v(init, 3);
  EXPECT_NE(v.data, init);
  double* before = v.data;
  v.newsize(3);
  EXPECT_EQ(v.data, before);
  EXPECT_EQ(values(v), (std::vector<double>{1, 2, 3}));
  v.newsize(5);
  // Only the size is checked, as the old entries needn't survive a real change of size.
  EXPECT_EQ(v.size, 5);
}

TEST(MVVector, AssignmentResizesOwnerAndCopies) {
  double init[] = {1, 2, 3};
  MV_Vector_double a(init, 3), b(5);
  b = a;
  EXPECT_EQ(b.size, 3);
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(values(b), (std::vector<double>{1, 2, 3}));
  MV_Vector_double c(b);
  c += a;
  c -= b;
  // Source and target are the same vector here; {1, 2, 3} doubles to {2, 4, 6}.
  c += c;
  EXPECT_EQ(values(c), (std::vector<double>{2, 4, 6}));
  int ints[] = {4, 5};
  MV_Vector_int i(ints, 2), j;
  j = i;
  MV_Vector_int k(j);
  EXPECT_EQ(k.size, 2);
  EXPECT_EQ(k[1], 5);
}

TEST(MVVector, EmptyVectorsCopyAssignAndAdd) {
  MV_Vector_double a, b(0);
  MV_Vector_double c(a);
  b = a;
  b += c;
  b -= a;
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(c.size, 0);
}

TEST(MVVector, LongVectorsMatchSerialResult) {
  const int n = 100003;  // above the parallel threshold, not a multiple of the thread count
  MV_Vector_double a(n), b(n);
  for (int i = 0; i < n; ++i) {
    a[i] = i;
    b[i] = 0.5 * i;
  }
  MV_Vector_double c(a);
  c -= b;
  c += a;
  MV_Vector_double d;
  d = c;
  // i - 0.5i + i = 1.5i, with each term exact in a double, so equality holds however the work is
  // split. The stride misses the last entry, which is checked on its own.
  for (int i = 0; i < n; i += 997) ASSERT_EQ(d[i], 1.5 * i);
  ASSERT_EQ(d[n - 1], 1.5 * (n - 1));
}

TEST(MVVector, OverlappingReferenceAssignmentActsAsMove) {
  for (int shift : {1, -1, 3, -3}) {
    std::vector<double> store(20);
    std::iota(store.begin(), store.end(), 0.0);
    std::vector<double> expect = store;
    const int from = 8, to = from + shift, n = 6;
    // Built from the untouched store, so it shows what a move gives. With shift 1, a plain forward
    // copy would spread entry 8 over 9 to 14; with shift -1, a backward copy fails likewise.
    std::copy(store.begin() + from, store.begin() + from + n, expect.begin() + to);
    MV_Vector_double src(store.data() + from, n, mvReference), dst(store.data() + to, n, mvReference);
    dst = src;
    EXPECT_EQ(store, expect) << "shift " << shift;
  }
}

TEST(MVVectorDeathTest, FatalErrors) {
  MV_Vector_double a(3), b(4);
  EXPECT_FATAL(a += b, 1, "^Incompatible vector lengths in -\\.\n$");
  EXPECT_FATAL(a -= b, 1, "^Incompatible vector lengths in -\\.\n$");
  double store[4] = {};
  MV_Vector_double ref(store, 4, mvReference);
  EXPECT_FATAL(ref.newsize(2), 1, "MV_Vector::newsize can't operator on references\\.");
  // A reference can't adopt length 3 in place of 4, so it fails where an owner would resize.
  EXPECT_FATAL(ref = a, 1, "MV_VectorRef::operator=  non-conformant assignment\\.");
  EXPECT_FATAL(MV_Vector_int bad(-1), 1,
               "Error: NULL pointer in MV_Vector_int\\(int\\) constructor \n       Most likely out of memory");
  EXPECT_FATAL(a.newsize(-2), 1, "Error : NULL pointer in operator= ");
}

TEST(CompressedRowMatrix, NewsizeAndCopy) {
  CompressedRowMatrix m;
  EXPECT_EQ(m.values.size, 0);
  m.newsize(4, 4, 10);
  EXPECT_EQ(m.values.size, 10);
  EXPECT_EQ(m.colIndex.size, 10);
  // One offset per row plus the end: 4 + 1.
  EXPECT_EQ(m.rowStart.size, 5);
  m.values[9] = 1.5;
  m.rowStart[4] = 10;
  CompressedRowMatrix copy(m), assigned;
  assigned = m;
  for (const CompressedRowMatrix* c : {&copy, &assigned}) {
    EXPECT_EQ(c->nnz, 10);
    EXPECT_EQ(c->nRows, 4);
    EXPECT_EQ(c->nCols, 4);
    EXPECT_EQ(c->values[9], 1.5);
    EXPECT_EQ(c->rowStart[4], 10);
    EXPECT_NE(c->values.data, m.values.data);
  }
}
}  // namespace
