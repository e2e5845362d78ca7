// The study engine's CSV reader and its portable random streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "study/csv.h"
#include "study/error.h"
#include "study/rng.h"

namespace {

using occusim::study::parse_csv;
using occusim::study::StudyError;

TEST(StudyCsv, RealFilesQuotesLineEndsAndMissingCells) {
  const auto t = parse_csv(
      "\xEF\xBB\xBFsite,name,depth\r\n"
      "1,\"Pond, \"\"big\"\"\",2.5\r\n"
      "\r\n"
      "2,\"two\nlines\",NA\r\n"
      "3,,\"NA\"\n"
      "4,x ,  7 ",
      "t.csv");
  EXPECT_EQ(t.columns, (std::vector<std::string>{"site", "name", "depth"}));
  ASSERT_EQ(t.cells.size(), 4u);
  EXPECT_EQ(t.cells[0][1], "Pond, \"big\"");
  EXPECT_EQ(t.cells[1][1], "two\nlines");
  EXPECT_EQ(t.lines, (std::vector<int>{2, 4, 6, 7}));
  EXPECT_EQ(t.missing[1], (std::vector<bool>{false, false, true}));
  EXPECT_EQ(t.missing[2], (std::vector<bool>{false, true, true}));
  EXPECT_EQ(t.missing[3], (std::vector<bool>{false, false, false}));
  EXPECT_EQ(occusim::study::parse_number(t.cells[3][2]), 7.0);
  EXPECT_EQ(t.column("depth"), 2);
  EXPECT_EQ(t.column("Depth"), -1);
}

TEST(StudyCsv, MistakesNameTheLine) {
  const std::map<std::string, std::string> cases = {
      {"a,b\n1,2\n3\n", "t.csv:3: row has 1 cells; the header has 2"},
      {"a,b\r\n1,\"2\r\n", "t.csv:2: a quoted field is not closed"},
      {"a,a\n", "t.csv:1: column \"a\" appears twice in the header"},
      {"a,\n", "t.csv:1: column 2 of the header has no name"},
      {"a,b\n\"1\"x,2\n", "t.csv:2: text follows the closing quote of a field"},
      {"", "t.csv:1: the table is empty; a header line is expected"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      parse_csv(text, "t.csv");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const StudyError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

TEST(StudyCsv, NumbersAreDecimalOrExponentOnly) {
  using occusim::study::parse_number;
  EXPECT_EQ(parse_number("1e3"), 1000.0);
  EXPECT_EQ(parse_number(" -0.25"), -0.25);
  EXPECT_EQ(parse_number("+2"), 2.0);
  for (const char* bad : {"", "NA", "inf", "nan", "1,5", "0x10", "2m", "--1"})
    EXPECT_FALSE(parse_number(bad).has_value()) << bad;
}

// The portable exp and log agree with the platform's to a few units in the last place.
TEST(StudyRng, PortableExpAndLog) {
  for (double x = -700; x < 700; x += 0.37) {
    const double expected = std::exp(x);
    EXPECT_NEAR(occusim::study::portable_exp(x), expected, 8e-16 * expected) << x;
  }
  for (double x = 1e-300; x < 1e300; x *= 1.7) {
    const double expected = std::log(x);
    EXPECT_NEAR(occusim::study::portable_log(x), expected, 4e-16 * std::fabs(expected) + 1e-300)
        << x;
  }
  EXPECT_EQ(occusim::study::portable_exp(0), 1.0);
  EXPECT_EQ(occusim::study::portable_log(1), 0.0);
  EXPECT_EQ(occusim::study::inverse_logit(800), 1.0);
  EXPECT_EQ(occusim::study::inverse_logit(-800), 0.0);
}

// Streams: one (seed, stream) pair is one sequence; neighbouring streams and seeds differ.
TEST(StudyRng, StreamsRepeatAndDiffer) {
  using occusim::study::Rng;
  Rng a(1, 1), b(1, 1), c(1, 2), d(2, 1);
  int same_c = 0, same_d = 0;
  for (int k = 0; k < 1000; ++k) {
    const auto x = a.next();
    EXPECT_EQ(x, b.next());
    same_c += x == c.next();
    same_d += x == d.next();
  }
  EXPECT_EQ(same_c, 0);
  EXPECT_EQ(same_d, 0);
}

// Moments of each draw against their expected values, 200,000 draws at a fixed seed; the
// limits are five standard errors, which a correct generator does not reach at this seed.
TEST(StudyRng, DrawsHaveTheirMoments) {
  occusim::study::Rng rng(42, 0);
  const int n = 200000;
  auto check = [&](const char* what, auto draw, double mean, double variance) {
    double sum = 0, squares = 0;
    for (int k = 0; k < n; ++k) {
      const double x = draw();
      sum += x;
      squares += x * x;
    }
    const double m = sum / n;
    const double v = squares / n - m * m;
    EXPECT_NEAR(m, mean, 5 * std::sqrt(variance / n)) << what;
    EXPECT_NEAR(v, variance, 5 * variance * std::sqrt(3.0 / n)) << what;
  };
  check(
      "uniform", [&] { return rng.uniform(); }, 0.5, 1.0 / 12);
  check(
      "normal", [&] { return rng.normal(); }, 0, 1);
  check(
      "poisson 3", [&] { return static_cast<double>(rng.poisson(3)); }, 3, 3);
  check(
      "poisson 40", [&] { return static_cast<double>(rng.poisson(40)); }, 40, 40);
  check(
      "binomial", [&] { return static_cast<double>(rng.binomial(12, 0.3)); }, 3.6, 12 * 0.3 * 0.7);
  // Poisson(0.5): the share of zeros is exp(-0.5).
  int zeros = 0;
  for (int k = 0; k < n; ++k) zeros += rng.poisson(0.5) == 0;
  EXPECT_NEAR(static_cast<double>(zeros) / n, std::exp(-0.5), 5 * std::sqrt(0.6 * 0.4 / n));
}

// A draw against threshold(p) is the same draw as uniform() < p, bit for bit: checked at
// every top-53-bit value where the two could part (either side of the threshold, the ends of
// the range) for probabilities at the edges (0, the smallest, around 2^-53, around 1/2, just
// below 1, 1, above 1, negative, NaN), and on a stream against the double comparison.
TEST(StudyRng, ThresholdDrawsEqualUniformComparisons) {
  using occusim::study::Rng;
  using occusim::study::threshold;
  const double two53 = 0x1.0p53;
  const std::uint64_t top = std::uint64_t{1} << 53;
  std::vector<double> ps = {0.0,
                            -0.0,
                            -0.25,
                            std::nan(""),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            0x1.0p-53,
                            std::nextafter(0x1.0p-53, 0.0),
                            std::nextafter(0x1.0p-53, 1.0),
                            0x1.8p-53,
                            0x1.0p-52,
                            1.0 / 3,
                            0.5,
                            std::nextafter(0.5, 0.0),
                            std::nextafter(0.5, 1.0),
                            0.1,
                            0.7310585786300049,
                            1 - 0x1.0p-53,
                            std::nextafter(1 - 0x1.0p-53, 0.0),
                            1.0,
                            1.5,
                            HUGE_VAL};
  for (int k = 1; k < 200; ++k) ps.push_back(occusim::study::inverse_logit(-12 + 0.12 * k));
  for (const double p : ps) {
    const std::uint64_t t = threshold(p);
    ASSERT_LE(t, top) << p;
    std::vector<std::uint64_t> ks = {0, 1, 2, top - 2, top - 1};
    for (std::uint64_t d = 0; d < 3; ++d) {
      if (t >= d && t - d < top) ks.push_back(t - d);
      if (t + d < top) ks.push_back(t + d);
    }
    for (const std::uint64_t k : ks) {
      const double u = static_cast<double>(k) * 0x1.0p-53;
      EXPECT_EQ(u < p, k < t) << "p " << p << " k " << k << " threshold " << t;
    }
    EXPECT_EQ(p > 0, t > 0) << p;  // a draw is taken exactly where one was before
    if (p > 0 && p < 1) {          // the least whole number at or above p 2^53
      EXPECT_LT(static_cast<double>(t - 1), p * two53) << p;
      EXPECT_GE(static_cast<double>(t), p * two53) << p;
    }
  }
  Rng a(7, 3), b(7, 3);
  for (int k = 0; k < 100000; ++k) {
    const double p = ps[static_cast<std::size_t>(k) % ps.size()];
    ASSERT_EQ(a.bernoulli(p), b.below(threshold(p))) << "draw " << k << " p " << p;
  }
}

}  // namespace
