// The study engine's history probabilities and their scores: against a direct sum over the
// hidden states, summing to 1 over every history, scores against central differences, and
// missing visits ignored whatever value they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "study/model.h"
#include "study_fixtures.h"

namespace st = occusim::study;
using occusim::testing::StudySite;

namespace {

struct Case {
  const char* name;
  StudySite site;
};

std::vector<Case> binary_cases() {
  return {{"occupancy", occusim::testing::occupancy_site(false)},
          {"occupancy with false positives", occusim::testing::occupancy_site(true)},
          {"dynamic", occusim::testing::dynamic_site(false)},
          {"dynamic with false positives", occusim::testing::dynamic_site(true)}};
}

// Count histories of the counts site with every count up to 'limit'.
std::vector<std::vector<int>> count_histories(int limit) {
  std::vector<std::vector<int>> out;
  for (int a = 0; a <= limit; ++a) {
    for (int b = 0; b <= limit; ++b) out.push_back({a, 0, b});
  }
  return out;
}

double log_pr(const StudySite& s, const std::vector<int>& y, std::vector<double>* score = nullptr) {
  return st::log_probability(s.shape, s.coefficients, s.rows, y,
                             score ? std::span<double>(*score) : std::span<double>());
}

TEST(StudyLikelihood, EqualsTheDirectSumOverHiddenStatesAndSumsToOne) {
  for (const auto& c : binary_cases()) {
    double total = 0;
    for (const auto& y : occusim::testing::binary_histories(c.site.rows)) {
      const double direct = occusim::testing::direct_probability(c.site, y);
      const double pr = std::exp(log_pr(c.site, y));
      EXPECT_NEAR(pr, direct, 1e-14 + 1e-12 * direct) << c.name;
      total += pr;
    }
    EXPECT_NEAR(total, 1.0, 1e-13) << c.name;
  }
  const StudySite counts = occusim::testing::counts_site();
  double total = 0;
  for (const auto& y : count_histories(40)) {
    const double direct = occusim::testing::direct_probability(counts, y);
    const double pr = std::exp(log_pr(counts, y));
    EXPECT_NEAR(pr, direct, 1e-15 + 1e-12 * direct);
    total += pr;
  }
  EXPECT_NEAR(total, 1.0, 1e-13);
}

// The abundance sum stops where the Poisson tail no longer changes the double: against the
// direct sum to a far bound, for a large abundance and a count far above it.
TEST(StudyLikelihood, CountsSumFarEnoughForLargeAbundances) {
  StudySite s = occusim::testing::counts_site();
  s.coefficients.theta[0] = std::log(150.0);
  s.coefficients.theta[1] = 0;
  for (const std::vector<int>& y :
       {std::vector<int>{0, 0, 0}, std::vector<int>{60, 0, 75}, std::vector<int>{190, 0, 2}}) {
    const double direct = occusim::testing::direct_probability(s, y, 2000);
    EXPECT_NEAR(log_pr(s, y), std::log(direct), 1e-11) << y[0] << " " << y[2];
  }
}

void expect_score_matches_differences(const StudySite& s, const std::vector<int>& y,
                                      const char* name) {
  const size_t K = s.coefficients.theta.size();
  std::vector<double> score(K, 0.0);
  log_pr(s, y, &score);
  for (size_t k = 0; k < K; ++k) {
    StudySite up = s, down = s;
    const double h = 1e-5;
    up.coefficients.theta[k] += h;
    down.coefficients.theta[k] -= h;
    const double numeric = (log_pr(up, y) - log_pr(down, y)) / (2 * h);
    EXPECT_NEAR(score[k], numeric, 1e-7 * (1 + std::fabs(numeric)))
        << name << ", coefficient " << k;
  }
}

TEST(StudyLikelihood, ScoresEqualCentralDifferences) {
  for (const auto& c : binary_cases()) {
    for (const auto& y : occusim::testing::binary_histories(c.site.rows)) {
      expect_score_matches_differences(c.site, y, c.name);
    }
  }
  for (const auto& y : count_histories(6)) {
    expect_score_matches_differences(occusim::testing::counts_site(), y, "counts");
  }
}

// A visit not made is absent: whatever its value, the probability and score are those of the
// history without it.
TEST(StudyLikelihood, MissingVisitsAreIgnored) {
  for (const auto& c : binary_cases()) {
    for (auto y : occusim::testing::binary_histories(c.site.rows)) {
      std::vector<double> score(c.site.coefficients.theta.size(), 0.0);
      const double lp = log_pr(c.site, y, &score);
      for (size_t v = 0; v < y.size(); ++v) {
        if (!c.site.rows.made[v]) y[v] = 1;
      }
      std::vector<double> again(score.size(), 0.0);
      EXPECT_EQ(log_pr(c.site, y, &again), lp) << c.name;
      EXPECT_EQ(again, score) << c.name;
    }
  }
  const StudySite counts = occusim::testing::counts_site();
  EXPECT_EQ(log_pr(counts, {2, 0, 1}), log_pr(counts, {2, 7, 1}));
}

}  // namespace
