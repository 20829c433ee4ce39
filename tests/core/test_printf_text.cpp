// The numbers of the state text file and the VTK files must read as printf
// writes them, to the character.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/PrintfText.h"

// Ties and near-ties at the last digit, carries into a new digit, the
// switches between the fixed and exponent notations, the ends of the scaled
// ranges, and what only the exact conversion handles, for "%g", "%e", "%f".
TEST(PrintfText, MatchesPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,      -0.0,      1.0,       0.5,     0.35,     220,      360,       0.99995,
                                0.999995, 9.9995e-5, 9.9996e-5, 1e-4,    99999.5,  999995,   999999.5,  123456.5,
                                0.125,    9999.5,    99995,     0.099995, 1e5,     1e6,      1e-15,     9.99e-16,
                                1e20,     9.999e19,  1e-300,    5e-324,  1.7976931348623157e308,   inf, -inf,
                                std::nan(""), 0.0078125, 2.5e-7, 5e-7, 4.9999999e-7, 0.9999995, 999999999.9999995,
                                1e9, 999999999.5, 9.9999995, 99999995, 9.9999995e-16};
  std::mt19937_64 random(81);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 5000; ++i) {
    const int e = static_cast<int>(random() % 40) - 19;
    values.push_back(unit(random) * std::pow(10.0, e));
    for (const int p : {4, 6, 7}) {  // halfway between two p digit values, and its neighbours
      const double tie = (std::floor(unit(random) * std::pow(10.0, p)) + 0.5) * std::pow(10.0, e - p);
      values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, inf)});
    }
    // halfway between two millionths
    const double tie = (std::floor(unit(random) * std::pow(10.0, random() % 16)) + 0.5) * 1e-6;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, inf)});
  }
  struct Format {
    const char* spec;
    char* (*write)(char*, double, int);
    int lowest;
  };
  const Format formats[] = {{"%.*g", printftext::general, 1},
                            {"%.*e", printftext::scientific, 0},
                            {"%.*f", printftext::fixed, 0}};
  for (const double v : values)
    for (const double x : {v, -v})
      for (const Format& f : formats)
        for (int p = f.lowest; p <= 6; ++p) {
          char got[400], want[400];
          const std::string text(got, f.write(got, x, p));
          std::snprintf(want, sizeof want, f.spec, p, x);
          ASSERT_EQ(text, want) << f.spec << " precision " << p << ", value " << std::hexfloat << x;
        }
}
