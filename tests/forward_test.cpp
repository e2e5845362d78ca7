// The forward pass of the deterministic trees against the recursive trees, which stay the
// reference: a sweep of random deterministic command lines (single season, multi-season,
// multi-method, correlated and two-species; probabilities of few decimals, whose products
// often end on a rounding point of the sixth decimal, and huge numbers of sites) run through
// the program must give the same bytes as the recursive tree's frequencies written by the
// same writer pass.
#include "models/forward.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "draws/draws.h"
#include "models/single_species.h"
#include "models/two_species.h"
#include "output/output.h"
#include "settings/settings.h"
#include "support.h"

namespace {

using occusim::testing::format;
using occusim::testing::Outcome;

// Random parts of a command line.
class LineMaker {
 public:
  explicit LineMaker(unsigned seed) : engine_(seed) {}

  int below(int n) { return static_cast<int>(engine_() % static_cast<unsigned>(n)); }

  // A probability with one to four decimals; 0 and 1 one time in ten each.
  std::string probability() {
    const int pick = below(20);
    if (pick == 0) return "0";
    if (pick == 1) return "1";
    const int decimals = 1 + below(4);
    int scale = 1;
    for (int d = 0; d < decimals; ++d) scale *= 10;
    return format("%.*f", decimals, below(scale + 1) / static_cast<double>(scale));
  }

  // A number of sites: whole or fractional, from a fraction of one to a million, and a few
  // huge ones whose "%f" texts show every bit of the sums.
  std::string sites() {
    switch (below(7)) {
      case 5:
        return format("%d.%03d", below(1000000), below(1000));
      case 6:
        return format("%de%d", 1 + below(9), 9 + below(6));
      case 0:
        return std::to_string(1 + below(100));
      case 1:
        return std::to_string(1 + below(1000000));
      case 2:
        return format("%.3f", below(100000) / 7.0);
      case 3:
        return format("%.2f", below(100) / 100.0 + 0.01);
      default:
        return "1000";
    }
  }

  std::string probabilities(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += ' ';
      text += probability();
    }
    return text;
  }

 private:
  std::mt19937 engine_;
};

// The recursive tree's frequencies for the run the driver has just set up (its settings are
// still in place), written by the writer pass; returns the two files.
// 'psi' holds psiA, psiB1 and psiB2 of a two-species run (empty otherwise).
std::pair<std::string, std::string> recursive_files(double N, const std::vector<double>& psi) {
  std::fill(occusim::nx.begin(), occusim::nx.end(), 0.0);
  return occusim::testing::recursive_tree_files(N, psi);
}

TEST(ForwardPass, RandomDeterministicLinesGiveTheRecursiveTreesBytes) {
  LineMaker make(20261212);
  int compared = 0;
  for (int i = 0; i < 1200; ++i) {
    const int kind = i % 6;  // single season, multi-season (twice), multi-method, SSOCC, 2SP
    int T = 1;
    std::string values;
    std::string option;
    if (kind <= 2) {
      T = 1 + make.below(kind == 0 ? 12 : 10);
      values = make.probabilities(1 + T);
      // Closed population (no eps, gam) or the multi-season values.
      if (kind != 0) values += make.probabilities(2 * (T - 1));
    } else if (kind == 3) {
      const int M = 2 + make.below(2);
      T = 1 + make.below(M == 2 ? 5 : 4);
      values = make.probabilities(1 + M * T + T);
      option = format(" METH=%d", M);
    } else if (kind == 4) {
      T = 1 + make.below(10);
      values = make.probabilities(3 + T);
      option = " SSOCC=1";
    } else {
      T = 1 + make.below(5);
      values = make.probabilities(3 + 5 * T);
      option = " 2SP";
    }
    const bool two_species = kind == 5;
    const std::string N = make.sites();
    std::string line = format("%d %s", T, N.c_str());
    line += values;
    line += option;
    line += " QUIET";
    SCOPED_TRACE(line);
    ::testing::internal::CaptureStdout();
    const Outcome run = occusim::testing::run_inprocess(occusim::testing::words(line));
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> w = occusim::testing::words(line);
    std::vector<double> psi;
    if (two_species) {
      for (int k = 2; k <= 4; ++k) psi.push_back(occusim::to_real(w[k].c_str()));
    }
    const auto reference = recursive_files(occusim::to_real(N.c_str()), psi);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.file("occusim.inp"), reference.first);
    ASSERT_EQ(run.file("occusim.sdh"), reference.second);
    ++compared;
  }
  EXPECT_EQ(compared, 1200);
  occusim::reset_settings();
}

// A long history costs 2^T group updates: T = 20 here, whose recursive tree has 1.7 * 10^9
// nodes. Its frequencies add up to N, each one equals the product of its path's chances
// (all detections certain except where p = 0.5, so every history's frequency is exact), and
// no draw is made.
TEST(ForwardPass, LongHistoryIsExact) {
  occusim::reset_settings();
  occusim::script_stream({});
  occusim::determ = 1;
  const int T = 20;
  occusim::nper = T;
  occusim::pa.assign(T, 0.5);
  occusim::eps.assign(T + 1, 0.0);
  occusim::gam.assign(T + 1, 0.0);
  occusim::gam[0] = 0.5;
  occusim::nx.assign(size_t{1} << T, 0.0);
  const double N = 1 << 22;
  occusim::forward_caphis(N);
  // Present sites: N / 2 spread evenly over the 2^T histories; absent ones all in code 0.
  const double each = N / 2 / (1 << T);
  EXPECT_EQ(occusim::nx[0], N / 2 + each);
  double total = 0.0;
  for (size_t code = 1; code < occusim::nx.size(); ++code) {
    ASSERT_EQ(occusim::nx[code], each) << code;
    total += occusim::nx[code];
  }
  EXPECT_EQ(total + occusim::nx[0], N);
  EXPECT_EQ(occusim::draws_made(), 0);
  occusim::reset_settings();
}

}  // namespace
