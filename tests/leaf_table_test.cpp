// Stochastic trees collect their leaves in a list sized by the sites they simulate: random
// stochastic command lines give the same bytes as the dense table of every history filled by
// the same tree with the same seed, and the list merges a code's counts in the order reached.
#include "output/leaf_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(LeafTable, MergesEachCodeInTheOrderReached) {
  occusim::reset_settings();
  // 0.1 + 0.2 + 0.3 differs from 0.3 + 0.2 + 0.1 in its last bit: the sum must follow the
  // order in which the tree reached the leaves, as a dense table adds them.
  occusim::add_leaf(5, 0.1);
  occusim::add_leaf(2, 1.0);
  occusim::add_leaf(5, 0.2);
  occusim::add_leaf(7, 0.0);  // a zero adds nothing
  occusim::add_leaf(5, 0.3);
  occusim::add_leaf(0, 4.0);
  std::vector<std::pair<long long, double>> visited;
  occusim::for_each_leaf(8, [&](long long code, double count) {
    visited.push_back({code, count});
  });
  const std::vector<std::pair<long long, double>> expected = {
      {0, 4.0}, {2, 1.0}, {5, 0.1 + 0.2 + 0.3}};
  EXPECT_EQ(visited, expected);
  EXPECT_NE(0.1 + 0.2 + 0.3, 0.3 + 0.2 + 0.1);
  // A sized table takes the leaves itself.
  occusim::reset_settings();
  occusim::nx.assign(4, 0.0);
  occusim::set_first_leaf(0, 2.5);
  occusim::add_leaf(0, 1.0);
  occusim::add_leaf(3, 1.0);
  EXPECT_EQ(occusim::nx, (std::vector<double>{3.5, 0, 0, 1.0}));
  EXPECT_TRUE(occusim::leaves.empty());
  occusim::reset_settings();
}

// The same tree on a dense table, with the run's seed, written by the writer pass.
std::pair<std::string, std::string> dense_files(long seed, double N,
                                                const std::vector<double>& psi) {
  const bool two_species = !psi.empty();
  occusim::leaves.clear();
  occusim::nx.assign(size_t{1} << (two_species ? 2 * occusim::nper : occusim::nper), 0.0);
  occusim::nx2.assign(occusim::nx.size(), 0.0);
  occusim::reset_stream();
  occusim::seed_stream(seed);
  return occusim::testing::recursive_tree_files(N, psi);
}

TEST(LeafTable, RandomStochasticLinesGiveTheDenseTablesBytes) {
  std::mt19937 engine(99);
  auto below = [&](int n) { return static_cast<int>(engine() % static_cast<unsigned>(n)); };
  auto probabilities = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += format(" %.3f", below(1001) / 1000.0);
    return text;
  };
  for (int i = 0; i < 200; ++i) {
    const int kind = i % 4;  // multi-season, multi-method, SSOCC, 2SP
    const long seed = 1 + below(100000);
    // Stochastic trees take whole numbers of sites: a quarter of the lines have up to 714,
    // zero included, the others 1 to 2000.
    const std::string N =
        below(4) == 0 ? std::to_string(below(5000) / 7) : std::to_string(1 + below(2000));
    int T = 1 + below(12);
    std::string values;
    std::string option;
    if (kind == 0) {
      values = probabilities(1 + T + 2 * (T - 1));
    } else if (kind == 1) {
      T = 1 + below(4);
      values = probabilities(1 + 3 * T);
      option = " METH=2";
    } else if (kind == 2) {
      values = probabilities(3 + T);
      option = " SSOCC=1";
    } else {
      T = 1 + below(6);
      values = probabilities(3 + 5 * T);
      option = " 2SP";
    }
    std::string line = format("%d %s", -T, N.c_str());
    line += values;
    line += option;
    line += format(" SEED=%ld QUIET", seed);
    SCOPED_TRACE(line);
    const std::vector<std::string> w = occusim::testing::words(line);
    ::testing::internal::CaptureStdout();
    const auto run = occusim::testing::run_inprocess(w);
    ASSERT_EQ(run.status, 0);
    // The run filled only the list, never a table of every history.
    EXPECT_TRUE(occusim::nx.empty());
    std::vector<double> psi;
    if (kind == 3) {
      for (int k = 2; k <= 4; ++k) psi.push_back(occusim::to_real(w[k].c_str()));
    }
    const auto reference = dense_files(seed, occusim::to_real(N.c_str()), psi);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.file("occusim.inp"), reference.first);
    ASSERT_EQ(run.file("occusim.sdh"), reference.second);
  }
  occusim::reset_settings();
}

}  // namespace
