// The expectation of a site's information over a study's drawn design: the sum over levels and
// over the number of visits made against every level and every subset of visits made; the
// quadrature over normal and uniform covariates (one standardized) against a sample of 10^5
// sites drawn by the study's own design draw.
#include <gtest/gtest.h>

#include <cmath>

#include "study/expectation.h"
#include "study/rows.h"
#include "study/study.h"

namespace st = occusim::study;

namespace {

TEST(StudyExpectation, LevelsAndVisitsMadeEqualTheSumOverEverySubset) {
  const st::Study study = st::parse_study(
      "model = \"occupancy\"\nsites = 50\nvisits = 3\nmissing_visits = 0.3\n\n"
      "[site_covariates]\nhabitat = \"categorical(dry = 0.5, wet = 0.3, mixed = 0.2)\"\n\n"
      "[occupancy]\nintercept = 0.4\n\"habitat=wet\" = -1.2\n\"habitat=mixed\" = 0.3\n\n"
      "[detection]\nintercept = -0.5\n\"habitat=wet\" = 0.7\n",
      "levels.toml", ".");
  const st::StudyInformation info = st::study_information(study);
  ASSERT_TRUE(info.information.parts.empty());
  EXPECT_EQ(info.method, "exact");

  const int K = 5;
  Eigen::MatrixXd brute = Eigen::MatrixXd::Zero(K, K);
  const double shares[] = {0.5, 0.3, 0.2};
  for (int level = 0; level < 3; ++level) {
    for (int made = 0; made < 8; ++made) {
      st::SiteRows rows;
      rows.state = {1, level == 1 ? 1.0 : 0.0, level == 2 ? 1.0 : 0.0};
      double weight = shares[level];
      for (int j = 0; j < 3; ++j) {
        rows.detection.insert(rows.detection.end(), {1, level == 1 ? 1.0 : 0.0});
        rows.made.push_back((made >> j) & 1);
        weight *= rows.made.back() ? 0.7 : 0.3;
      }
      st::add_site_information(info.shape, info.coefficients, rows, weight, brute);
    }
  }
  const double scale = brute.cwiseAbs().maxCoeff();
  EXPECT_LT((info.information.mean - brute).cwiseAbs().maxCoeff(), 1e-12 * scale);
}

// Against a sample: each standard error within 4 of its Monte Carlo errors (fixed seeds, so
// deterministic; 4 errors keep a correct quadrature from failing by chance while a wrong
// node, weight or standardization, off by far more than 0.5%, fails).
TEST(StudyExpectation, QuadratureAgreesWithASampleOfDrawnSites) {
  const std::string text =
      "model = \"occupancy\"\nsites = 80\nvisits = 4\nstandardize = [\"elevation\"]\n\n"
      "[site_covariates]\nforest = \"normal(0.5, 2)\"\nelevation = \"uniform(200, 1800)\"\n\n"
      "[occupancy]\nintercept = 0.4\nforest = 0.6\nelevation = -0.7\n\n"
      "[detection]\nintercept = -0.5\nforest = 0.3\n";
  const st::Study study = st::parse_study(text, "quadrature.toml", ".");
  const st::StudyInformation exact = st::study_information(study);
  ASSERT_TRUE(exact.information.parts.empty());
  EXPECT_EQ(exact.method.rfind("exact (Gauss quadrature of ", 0), 0u) << exact.method;

  st::Study many = study;
  many.sites = 100000;
  st::Design design = st::draw_design(many, 77);
  // Standardized by the distribution's own mean and sd, as the expectation is.
  for (size_t c = 0; c < study.covariates.size(); ++c) {
    if (study.covariates[c].name == "elevation") {
      design.centre[c] = 1000;
      design.scale[c] = 1600 / std::sqrt(12.0);
    }
  }
  st::SiteSource sample{design.sites,
                        [&](long i, st::SiteRows& rows) {
                          st::site_rows(study, design, static_cast<int>(i), rows);
                          return 1.0 / design.sites;
                        },
                        true};
  const st::Information drawn = st::expected_information(exact.shape, exact.coefficients, sample);
  Eigen::MatrixXd exact_cov, drawn_cov;
  ASSERT_EQ(st::invert_information(exact.information.mean, exact.coefficients.names, exact_cov),
            "");
  ASSERT_EQ(st::invert_information(drawn.mean, exact.coefficients.names, drawn_cov), "");
  const int K = static_cast<int>(exact.coefficients.theta.size());
  for (int k = 0; k < K; ++k) {
    const double error = st::relative_error(drawn, drawn_cov, Eigen::VectorXd::Unit(K, k));
    EXPECT_GT(error, 0);
    EXPECT_NEAR(std::sqrt(drawn_cov(k, k) / exact_cov(k, k)), 1.0, 4 * error)
        << exact.coefficients.names[k];
  }
}

}  // namespace

namespace {

// The trend of a dynamic study: mean psi of the first and last season against psi carried by
// hand through colonization and extinction at the quadrature's own answer, and its gradient
// against central differences of the coefficients in the study.
TEST(StudyExpectation, TrendOfADynamicStudyAndItsGradient) {
  const std::string text =
      "model = \"dynamic\"\nsites = 60\nvisits = 2\nseasons = 3\n\n"
      "[site_covariates]\nhabitat = \"categorical(dry = 0.6, wet = 0.4)\"\n\n"
      "[occupancy]\nintercept = 0.3\n\"habitat=wet\" = -0.9\n\n"
      "[colonization]\nintercept = -1.2\n\"habitat=wet\" = 0.5\n\n"
      "[extinction]\nintercept = -0.8\n\n[detection]\nintercept = 0.1\n";
  const st::Study study = st::parse_study(text, "trend.toml", ".");
  const st::StudyInformation info = st::study_information(study);
  auto logistic = [](double e) { return 1 / (1 + std::exp(-e)); };
  double first = 0, last = 0;
  for (int wet = 0; wet < 2; ++wet) {
    const double share = wet ? 0.4 : 0.6;
    double psi = logistic(0.3 - 0.9 * wet);
    first += share * psi;
    for (int t = 0; t < 2; ++t) {
      psi = psi * (1 - logistic(-0.8)) + (1 - psi) * logistic(-1.2 + 0.5 * wet);
    }
    last += share * psi;
  }
  EXPECT_NEAR(info.psi_first, first, 1e-15);
  EXPECT_NEAR(info.psi_last, last, 1e-15);

  const int K = static_cast<int>(info.coefficients.theta.size());
  ASSERT_EQ(K, 6);
  int k = 0;
  for (int b = 0; b < st::block_count; ++b) {
    for (size_t term = 0; term < study.blocks[b].terms.size(); ++term, ++k) {
      st::Study up = study, down = study;
      up.blocks[b].terms[term].value += 1e-6;
      down.blocks[b].terms[term].value -= 1e-6;
      const st::StudyInformation u = st::study_information(up), d = st::study_information(down);
      EXPECT_NEAR(info.psi_first_gradient[k], (u.psi_first - d.psi_first) / 2e-6, 1e-8) << k;
      EXPECT_NEAR(info.psi_last_gradient[k], (u.psi_last - d.psi_last) / 2e-6, 1e-8) << k;
    }
  }
  EXPECT_EQ(k, K);
}

}  // namespace
