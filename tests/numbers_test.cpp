// The printf-free number texts: put_fixed6 gives the bytes of "%f" and append_int those of "%d"
// over a large random set (random bit patterns and values in the ranges the program writes)
// and the edge cases of rounding: ties, near-ties, zeros, subnormals and the extremes.
#include "output/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

using occusim::testing::format;

std::string fixed6(double value) {
  std::string text;
  occusim::append_fixed6(text, value);
  return text;
}

double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Counts the values whose text differs from printf's and reports the first few.
void expect_same_as_printf(const std::vector<double>& values) {
  int differences = 0;
  for (double v : values) {
    const std::string expected = format("%f", v);
    char buffer[occusim::kFixed6Max];
    const std::string written(buffer, occusim::put_fixed6(buffer, v));
    if (written != expected || fixed6(v) != expected) {
      if (++differences <= 5) {
        ADD_FAILURE() << format("%a", v) << ": " << written << " instead of " << expected;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(Numbers, Fixed6IsPrintfOnEdgeCases) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5e-6,
                                -0.5e-6,
                                1.5e-6,
                                2.5e-6,
                                0.4999999e-6,
                                0.5000001e-6,
                                0.9999995,
                                0.9999994999,
                                0.9765625,  // 125/128: an exact tie at the seventh decimal
                                1e-7,
                                123456.0000005,
                                4503599627370495.5,
                                9007199254740993.0,
                                1e15,
                                1e16,
                                1e20,
                                1e22,
                                1e23,
                                1e300,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                -DBL_MIN,
                                DBL_TRUE_MIN,
                                -DBL_TRUE_MIN,
                                DBL_EPSILON,
                                2147483647.0,
                                4294967296.0,
                                std::nextafter(4294967296.0, 0.0),
                                4294967295.9999995,
                                4294967295.0000005,
                                -2147483648.0,
                                inf,
                                -inf,
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  // Exact ties: every multiple of 2^-7 ends in 5 at the seventh decimal or earlier, and
  // k + j / 2^7 for odd j is a tie that rounds to even.
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 128; ++j) values.push_back(k + j / 128.0);
  }
  // Near-ties: the doubles next to d.dddddd5 on both sides.
  std::mt19937_64 engine(7);
  for (int i = 0; i < 20000; ++i) {
    const double tie = (static_cast<double>(engine() % 2000000000) + 0.5) * 1e-6;
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1e300));
    values.push_back(-tie);
  }
  expect_same_as_printf(values);
}

TEST(Numbers, Fixed6IsPrintfOnRandomDoubles) {
  std::mt19937_64 engine(2024);
  std::vector<double> values;
  // Every finite double is equally likely by its bits: all exponents, signs, subnormals.
  while (values.size() < 200000) {
    const double v = from_bits(engine());
    if (std::isfinite(v)) values.push_back(v);
  }
  // The ranges the program writes: counts, frequencies and covariates with a few or many
  // decimals, and products of probabilities.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(engine() % 16) - 6);
    values.push_back(unit(engine) * scale);
    values.push_back(normal(engine));
    values.push_back(std::round(unit(engine) * 1e7) / 1e3 * scale);
    values.push_back(1000.0 * unit(engine) * unit(engine) * unit(engine));
  }
  expect_same_as_printf(values);
}

TEST(Numbers, AppendIntIsPrintf) {
  std::mt19937_64 engine(11);
  std::vector<long long> values = {0,
                                   1,
                                   -1,
                                   9,
                                   10,
                                   std::numeric_limits<int>::max(),
                                   std::numeric_limits<int>::min(),
                                   std::numeric_limits<long long>::max(),
                                   std::numeric_limits<long long>::min()};
  for (int i = 0; i < 100000; ++i) {
    values.push_back(static_cast<long long>(engine()) >> (engine() % 64));
  }
  for (long long v : values) {
    std::string text = "x";
    occusim::append_int(text, v);
    ASSERT_EQ(text, format("x%lld", v));
  }
}

}  // namespace
