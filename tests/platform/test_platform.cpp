/*
 * Exercises the platform layer directly: the performance counter, wildcard matching and file
 * operations in a temporary directory, and the program's own dgemv_ and dtrsv_. The BLAS test runs
 * each routine twice on the same random data, once by its linked name and once through a pointer
 * looked up in the loaded library, and compares the results byte by byte.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/HostInfo.h"
#include "platform/PerformanceCounter.h"
#include "platform/SmallBlas.h"
#include "support/test_support.h"

TEST(Platform, CounterIsMonotonicWithPositiveFrequency) {
  int64_t a = platform::queryPerformanceCounter();
  int64_t b = platform::queryPerformanceCounter();
  // Two reads may fall on the same tick, so equal values pass.
  EXPECT_LE(a, b);
  EXPECT_GT(platform::queryPerformanceFrequency(), 0);
}

TEST(Platform, WildcardAndListing) {
  struct C {
    const char* pat;
    const char* name;
    bool match;
  } cases[] = {{"*", "a", true},        {"*.vtk", "disp.vtk", true}, {"*.vtk", "disp.vtu", false},
               {"d?sp*", "disp.1", true}, {"", "", true},            {"a*b*c", "axxbyyc", true},
               {"a*b*c", "axxbyy", false}};
  for (const C& c : cases) EXPECT_EQ(platform::wildcardMatch(c.pat, c.name), c.match) << c.pat << " " << c.name;
  std::string dir = testsupport::makeTempDir("list");
  testsupport::writeFile(dir + "/b.txt", "");
  testsupport::writeFile(dir + "/a.txt", "");
  testsupport::writeFile(dir + "/c.dat", "");
  // The pattern sits in the last path component, and the names come back without the directory,
  // a.txt first although b.txt was written first.
  auto names = platform::listDirectory(dir + "/*.txt");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "a.txt");
  EXPECT_TRUE(platform::renameFile(dir + "/a.txt", dir + "/d.txt"));
  EXPECT_TRUE(platform::deleteFile(dir + "/d.txt"));
  EXPECT_FALSE(platform::deleteFile(dir + "/d.txt"));
  EXPECT_TRUE(platform::listDirectory(dir + "/nosuch/*").empty());
  // Neither x nor y exists yet, so the missing parent has to be created too.
  EXPECT_TRUE(platform::createDirectory(dir + "/x/y"));
}

extern "C" {
void dgemv_(const char*, const int*, const int*, const double*, const double*, const int*, const double*, const int*,
            const double*, double*, const int*);
void dtrsv_(const char*, const char*, const char*, const int*, const double*, const int*, double*, const int*);
}

// The program's small-block dgemv_ and dtrsv_ against the loaded BLAS's own,
// on the shapes SuperLU's column updates use and past their limits: the
// same bits, zeros and magnitudes far apart included.
TEST(Platform, SmallBlasKeepsTheBlasBits) {
  if (!platform::smallBlasOwn()) GTEST_SKIP() << "the loaded BLAS does every call";
  using Gemv = decltype(&dgemv_);
  using Trsv = decltype(&dtrsv_);
  // RTLD_NEXT searches the objects after this one in the lookup order, which skips the program's
  // own definition that a plain call binds to.
  auto gemv = reinterpret_cast<Gemv>(dlsym(RTLD_NEXT, "dgemv_"));
  auto trsv = reinterpret_cast<Trsv>(dlsym(RTLD_NEXT, "dtrsv_"));
  ASSERT_TRUE(gemv && trsv);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Factors from exp(-20) to exp(20), about 2e-9 to 5e8, make a sum depend on the order of its
  // additions, so a kernel that adds in another order can show in the last bits. With zeros set,
  // entries 0, 3, 6 and so on are exactly zero.
  auto fill = [&](std::vector<double>& v, bool zeros) {
    for (size_t k = 0; k < v.size(); ++k) v[k] = zeros && k % 3 == 0 ? 0.0 : u(random) * std::exp(20.0 * u(random));
  };
  const int one = 1;
  const double zero = 0.0;
  for (int m : {1, 2, 3, 4, 5, 7, 8, 13, 30, 54, 97, 300})
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 15, 16, 20, 33})
      for (int pad : {0, 5}) {
        const int lda = m + pad;
        const double alpha = pad ? -1.5 : 1.0;
        // The results start from different values, 3 and 4, because a beta of zero means y is
        // overwritten; a leftover would make the two differ.
        std::vector<double> a(static_cast<size_t>(lda) * n), x(n), ours(m, 3.0), theirs(m, 4.0);
        fill(a, pad > 0);
        fill(x, false);
        dgemv_("N", &m, &n, &alpha, a.data(), &lda, x.data(), &one, &zero, ours.data(), &one);
        gemv("N", &m, &n, &alpha, a.data(), &lda, x.data(), &one, &zero, theirs.data(), &one);
        // Comparing bytes also tells 0.0 from -0.0, which == would not.
        EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), sizeof(double) * m), 0) << m << " x " << n << " " << lda;
      }
  // L x = b in the factorisation, L^T and U^T in a transposed solve, one the library does not make.
  const char* solves[][3] = {{"L", "N", "U"}, {"L", "T", "U"}, {"U", "T", "N"}, {"U", "N", "N"}};
  std::vector<int> sizes;
  for (int n = 1; n <= 70; ++n) sizes.push_back(n);
  for (int n : {97, 128, 129, 130, 131, 200}) sizes.push_back(n);  // blocks of 64, the kernel's last rows
  for (const auto& solve : solves)
    for (int n : sizes)
      for (int pad : {0, 3}) {
        const int lda = n + pad;
        std::vector<double> a(static_cast<size_t>(lda) * n), ours(n);
        fill(a, pad > 0);
        for (double& v : a) v = std::max(-1.0, std::min(1.0, v));  // a solve that stays finite
        // A diagonal between 1 and 2 keeps the divisions from enlarging the solution. In the
        // unit-diagonal solves BLAS takes ones instead, so using these stored values would change
        // the result.
        for (int i = 0; i < n; ++i) a[i + static_cast<size_t>(i) * lda] = 1.0 + std::abs(u(random));
        fill(ours, pad > 0);
        // dtrsv solves in place, so the right-hand side is copied before the first call overwrites
        // it.
        std::vector<double> theirs = ours;
        dtrsv_(solve[0], solve[1], solve[2], &n, a.data(), &lda, ours.data(), &one);
        trsv(solve[0], solve[1], solve[2], &n, a.data(), &lda, theirs.data(), &one);
        EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), sizeof(double) * n), 0)
            << solve[0] << solve[1] << solve[2] << " " << n << " " << lda;
      }
}
