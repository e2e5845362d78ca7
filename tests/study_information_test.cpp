// Expected information of the study engine's coefficients: against the brute-force sum over
// every history of Pr(h) s(h) s(h)', the closed form of MacKenzie and Royle (2005) without
// covariates, the Monte Carlo route against the exact sum, singular designs named, and the
// power and sites-needed arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "study/information.h"
#include "study_fixtures.h"

namespace st = occusim::study;
using occusim::testing::StudySite;

namespace {

Eigen::MatrixXd brute_force(const StudySite& s, const std::vector<std::vector<int>>& histories) {
  const int K = static_cast<int>(s.coefficients.theta.size());
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(K, K);
  for (const auto& y : histories) {
    Eigen::VectorXd score = Eigen::VectorXd::Zero(K);
    const double pr = occusim::testing::direct_probability(s, y, 300);
    st::log_probability(s.shape, s.coefficients, s.rows, y, std::span<double>(score.data(), K));
    sum += pr * score * score.transpose();
  }
  return sum;
}

Eigen::MatrixXd exact(const StudySite& s) {
  const int K = static_cast<int>(s.coefficients.theta.size());
  Eigen::MatrixXd out = Eigen::MatrixXd::Zero(K, K);
  EXPECT_TRUE(st::add_site_information(s.shape, s.coefficients, s.rows, 1.0, out));
  return out;
}

void expect_close(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double tolerance,
                  const char* name) {
  ASSERT_EQ(a.rows(), b.rows()) << name;
  const double scale = b.cwiseAbs().maxCoeff();
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < a.cols(); ++j) {
      EXPECT_NEAR(a(i, j), b(i, j), tolerance * scale) << name << " (" << i << ", " << j << ")";
    }
  }
}

// Visits with equal rows are pooled by their number of detections: a site whose 6 visits share
// 2 rows checks the pooling, the others have a row per visit.
StudySite pooled_false_positive_site() {
  StudySite s = occusim::testing::occupancy_site(true, 6);
  for (int j = 0; j < 6; ++j) {
    const double effort = j < 4 ? 0.3 : -0.5;
    s.rows.detection[j * 3 + 2] = effort;
    s.rows.false_positives[j * 2 + 1] = effort;
  }
  return s;
}

TEST(StudyInformation, EqualsTheSumOverEveryHistory) {
  struct Case {
    const char* name;
    StudySite site;
  };
  const std::vector<Case> cases{
      {"occupancy", occusim::testing::occupancy_site(false, 7)},
      {"occupancy with false positives", occusim::testing::occupancy_site(true, 6)},
      {"occupancy with false positives, pooled visits", pooled_false_positive_site()},
      {"dynamic", occusim::testing::dynamic_site(false)},
      {"dynamic with false positives", occusim::testing::dynamic_site(true)}};
  for (const auto& c : cases) {
    expect_close(exact(c.site),
                 brute_force(c.site, occusim::testing::binary_histories(c.site.rows)), 1e-9,
                 c.name);
  }
  const StudySite counts = occusim::testing::counts_site();
  std::vector<std::vector<int>> histories;
  for (int a = 0; a <= 40; ++a) {
    for (int b = 0; b <= 40; ++b) histories.push_back({a, 0, b});
  }
  expect_close(exact(counts), brute_force(counts, histories), 1e-9, "counts");
}

// MacKenzie and Royle (2005): Var(psi hat) of the single-season model with constant p, on the
// probability scale; on the logit scale se(logit psi) = se(psi) / (psi (1 - psi)).
TEST(StudyInformation, WithoutCovariatesEqualsTheClosedForm) {
  for (double psi : {0.1, 0.4, 0.8}) {
    for (double p : {0.05, 0.3, 0.7}) {
      for (int K : {2, 3, 5, 10}) {
        StudySite s;
        s.shape = {st::Model::occupancy, 1, K, false};
        s.coefficients = occusim::testing::stack({{st::Block::state, {std::log(psi / (1 - psi))}},
                                                  {st::Block::detection, {std::log(p / (1 - p))}}});
        s.rows.state = {1};
        s.rows.detection.assign(K, 1.0);
        s.rows.made.assign(K, 1);
        Eigen::MatrixXd covariance;
        ASSERT_EQ(st::invert_information(exact(s), s.coefficients.names, covariance), "");
        const double N = 250;
        const double p_star = 1 - std::pow(1 - p, K);
        const double var_psi =
            psi / N * ((1 - psi) + (1 - p_star) / (p_star - K * p * std::pow(1 - p, K - 1)));
        const double expected = std::sqrt(var_psi) / (psi * (1 - psi));
        const double se = std::sqrt(covariance(0, 0) / N);
        EXPECT_NEAR(se / expected, 1.0, 1e-8) << psi << " " << p << " " << K;
      }
    }
  }
}

// Two dynamic sites of 3 seasons of 6 visits, each visit its own row: 2^18 histories, beyond
// the listing bound, so the information is the mean outer product of scores of drawn
// histories. Against the exact sum over all histories: every coefficient's standard error within 4
// of its own reported Monte Carlo errors. Fixed seed: the comparison is deterministic; 4 errors
// leave room for the error estimate's own noise without hiding a biased mean.
TEST(StudyInformation, DrawnHistoriesAgreeWithTheExactSumWithinTheirError) {
  StudySite s = occusim::testing::dynamic_site(false);
  const int T = 3, J = 6;
  s.shape.visits = J;
  s.rows.detection.clear();
  s.rows.made.assign(T * J, 1);
  for (int v = 0; v < T * J; ++v)
    s.rows.detection.insert(s.rows.detection.end(), {1, 0.1 * v - 0.9});
  const int K = static_cast<int>(s.coefficients.theta.size());
  Eigen::MatrixXd scratch = Eigen::MatrixXd::Zero(K, K);
  EXPECT_FALSE(st::add_site_information(s.shape, s.coefficients, s.rows, 1.0, scratch));

  StudySite other = s;
  other.rows.state = {1, -0.9};
  st::SiteSource two{2, [&](long i, st::SiteRows& rows) {
                       rows = i == 0 ? s.rows : other.rows;
                       return 0.5;
                     }};
  const st::Information drawn = st::expected_information(s.shape, s.coefficients, two);
  EXPECT_EQ(drawn.drawn_histories, st::monte_carlo_draws);
  ASSERT_EQ(drawn.parts.size(), static_cast<size_t>(st::monte_carlo_parts));
  const auto histories = occusim::testing::binary_histories(s.rows);
  Eigen::MatrixXd truth_cov, drawn_cov;
  ASSERT_EQ(
      st::invert_information(0.5 * (brute_force(s, histories) + brute_force(other, histories)),
                             s.coefficients.names, truth_cov),
      "");
  ASSERT_EQ(st::invert_information(drawn.mean, s.coefficients.names, drawn_cov), "");
  for (int k = 0; k < K; ++k) {
    const Eigen::VectorXd unit = Eigen::VectorXd::Unit(K, k);
    const double error = st::relative_error(drawn, drawn_cov, unit);
    EXPECT_GT(error, 0) << k;
    EXPECT_LT(error, 0.02) << k;
    const double ratio = std::sqrt(drawn_cov(k, k) / truth_cov(k, k));
    EXPECT_NEAR(ratio, 1.0, 4 * error) << k;
  }
}

TEST(StudyInformation, SingularDesignsNameTheCoefficients) {
  // A covariate of 2 at every site moves with the intercept.
  StudySite s = occusim::testing::occupancy_site(false);
  s.rows.state = {1, 2.0, 0};
  s.coefficients.names = {"occupancy:intercept", "occupancy:forest", "occupancy:habitat=wet",
                          "detection:intercept", "detection:forest", "detection:effort"};
  const int K = 6;
  Eigen::MatrixXd info = Eigen::MatrixXd::Zero(K, K), covariance;
  st::add_site_information(s.shape, s.coefficients, s.rows, 1.0, info);
  EXPECT_EQ(st::invert_information(info, s.coefficients.names, covariance),
            "the design carries no information on occupancy:habitat=wet (a covariate that is 0 "
            "at every site, or a block no history depends on)");
  s.rows.state = {1, 2.0, 1};
  s.rows.detection = {1, 2, 0.5, 1, 2, 0.5, 1, 2, -0.5, 1, 2, 1.0};
  info.setZero();
  st::add_site_information(s.shape, s.coefficients, s.rows, 1.0, info);
  EXPECT_EQ(st::invert_information(info, s.coefficients.names, covariance),
            "the information is singular: this design cannot separate occupancy:intercept, "
            "occupancy:forest, occupancy:habitat=wet, detection:intercept, detection:forest "
            "(a covariate constant over the sites, or levels and covariates that coincide)");
}

TEST(StudyInformation, PowerAndSitesNeeded) {
  // Two-sided test at 5%: z = 1.959963984540054; se equal to the value / (z + z_0.8) gives
  // 80% from one tail plus Phi(-2 z - z_0.8) from the other.
  const double z = 1.959963984540054, z80 = 0.8416212335729143;
  EXPECT_NEAR(st::normal_quantile(0.975), z, 1e-15);
  EXPECT_NEAR(st::normal_quantile(0.8), z80, 1e-15);
  EXPECT_NEAR(st::wald_power(0.5, 0.5 / (z + z80), 0.05),
              0.8 + 0.5 * std::erfc((2 * z + z80) / std::sqrt(2.0)), 1e-14);
  EXPECT_NEAR(st::wald_power(0, 0.1, 0.05), 0.05, 1e-15);
  // se1 = 2 for one site, value 0.4: 80% needs n with 0.4 sqrt(n) / 2 >= 2.8016, n = 196.2.
  const long n = st::sites_for_power(0.4, 2.0, 0.05, 0.8);
  EXPECT_EQ(n, 197);
  EXPECT_LT(st::wald_power(0.4, 2.0 / std::sqrt(196.0), 0.05), 0.8);
  EXPECT_GE(st::wald_power(0.4, 2.0 / std::sqrt(197.0), 0.05), 0.8);
  EXPECT_EQ(st::sites_for_power(0, 2.0, 0.05, 0.8), -1);
  EXPECT_EQ(st::sites_for_se(2.0, 0.1), 400);
  EXPECT_EQ(st::sites_for_se(2.0, 0.0999), 401);
}

}  // namespace
