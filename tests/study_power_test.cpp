// The predicted standard errors and power against maximum-likelihood fits of simulated data:
// an occupancy design with a continuous and a categorical site covariate and a visit
// covariate, 300 data sets drawn from a fixed seed and fitted by Newton's method on the study
// engine's log-probability.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "study/information.h"
#include "study_fixtures.h"

namespace st = occusim::study;

namespace {

struct Data {
  st::Shape shape;
  st::Coefficients truth;
  std::vector<st::SiteRows> sites;
};

// 400 sites of 4 visits, a tenth of the visits missing: psi on forest ~ N(0, 1) and habitat
// (levels dry, wet, mixed with shares 0.5, 0.3, 0.2); p on effort ~ U(-1, 1) per visit, with p
// about 0.6.
Data design(std::mt19937_64& rng) {
  Data d;
  d.shape = {st::Model::occupancy, 1, 4, false};
  d.truth = occusim::testing::stack(
      {{st::Block::state, {0.4, 0.3, -0.6, 0.3}}, {st::Block::detection, {0.5, 0.3}}});
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(-1, 1), unit(0, 1);
  for (int i = 0; i < 400; ++i) {
    st::SiteRows r;
    const double u = unit(rng);
    r.state = {1, normal(rng), u >= 0.5 && u < 0.8 ? 1.0 : 0.0, u >= 0.8 ? 1.0 : 0.0};
    for (int j = 0; j < 4; ++j) {
      r.detection.insert(r.detection.end(), {1, uniform(rng)});
      r.made.push_back(unit(rng) < 0.1 ? 0 : 1);
    }
    d.sites.push_back(r);
  }
  return d;
}

std::vector<std::vector<int>> simulate(const Data& d, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  auto logistic = [](double e) { return 1 / (1 + std::exp(-e)); };
  std::vector<std::vector<int>> ys;
  for (const auto& r : d.sites) {
    double e = 0;
    for (int k = 0; k < 4; ++k) e += r.state[k] * d.truth.theta[k];
    const bool z = unit(rng) < logistic(e);
    std::vector<int> y(4, 0);
    for (int j = 0; j < 4; ++j) {
      const double p = logistic(d.truth.theta[4] + d.truth.theta[5] * r.detection[2 * j + 1]);
      y[j] = z && r.made[j] && unit(rng) < p ? 1 : 0;
    }
    ys.push_back(y);
  }
  return ys;
}

// Log-likelihood and score of all sites at 'theta'.
double log_likelihood(const Data& d, const std::vector<std::vector<int>>& ys,
                      const Eigen::VectorXd& theta, Eigen::VectorXd& score) {
  st::Coefficients c = d.truth;
  c.theta.assign(theta.data(), theta.data() + theta.size());
  score.setZero(theta.size());
  double total = 0;
  for (size_t i = 0; i < d.sites.size(); ++i) {
    total += st::log_probability(d.shape, c, d.sites[i], ys[i],
                                 std::span<double>(score.data(), score.size()));
  }
  return total;
}

// Newton's method with the Hessian from central differences of the analytic score, halving
// steps that lower the likelihood. False when it does not converge (a data set with too few
// detections to fit).
bool fit(const Data& d, const std::vector<std::vector<int>>& ys, Eigen::VectorXd& theta) {
  const int K = static_cast<int>(theta.size());
  Eigen::VectorXd score(K), up(K), down(K);
  double ll = log_likelihood(d, ys, theta, score);
  for (int iteration = 0; iteration < 100; ++iteration) {
    Eigen::MatrixXd hessian(K, K);
    for (int k = 0; k < K; ++k) {
      Eigen::VectorXd a = theta, b = theta;
      a[k] += 1e-5;
      b[k] -= 1e-5;
      log_likelihood(d, ys, a, up);
      log_likelihood(d, ys, b, down);
      hessian.col(k) = (up - down) / 2e-5;
    }
    hessian = 0.5 * (hessian + hessian.transpose()).eval();
    Eigen::VectorXd step = -hessian.ldlt().solve(score);
    if (!step.allFinite()) return false;
    for (int halving = 0; halving < 30; ++halving) {
      Eigen::VectorXd next = theta + step, next_score(K);
      const double next_ll = log_likelihood(d, ys, next, next_score);
      if (next_ll >= ll - 1e-12) {
        theta = next;
        ll = next_ll;
        score = next_score;
        break;
      }
      step *= 0.5;
    }
    if (score.cwiseAbs().maxCoeff() < 1e-8) return theta.cwiseAbs().maxCoeff() < 20;
  }
  return false;
}

// 300 data sets: the standard deviation of each estimate within 3 of its Monte Carlo standard
// errors of the predicted se (the sd of 300 estimates has relative error 1 / sqrt(2 * 299) =
// 4.1%), and the share of tests significant at 5% within 3 binomial standard errors of the
// predicted power. The seed is fixed, so the outcome is the same at every run; with 12 checks
// at 3 standard errors a correct prediction would fail for about 1 seed in 30, and the seed was
// not chosen. The effects are modest so that powers lie between 0.15 and 0.8, where the share
// of significant tests says something; 400 sites with p near 0.6 keep the estimates close to
// their large-sample normal distribution (with p near 0.45 the sd of the forest effect runs
// 12% above its se at 400 sites: the small-sample excess of maximum likelihood, not the
// information).
TEST(StudyPower, PredictedSeAndPowerMatchFitsOfSimulatedData) {
  std::mt19937_64 rng(20261213);
  const Data d = design(rng);
  const int K = static_cast<int>(d.truth.theta.size());
  st::SiteSource source{static_cast<long>(d.sites.size()), [&](long i, st::SiteRows& rows) {
                          rows = d.sites[i];
                          return 1.0 / static_cast<double>(d.sites.size());
                        }};
  const st::Information info = st::expected_information(d.shape, d.truth, source);
  ASSERT_TRUE(info.parts.empty());  // exact: every site's histories are summed
  Eigen::MatrixXd covariance;
  ASSERT_EQ(st::invert_information(info.mean, d.truth.names, covariance), "");

  const int replicates = 300;
  std::vector<Eigen::VectorXd> estimates;
  std::vector<int> significant(K, 0);
  for (int r = 0; r < replicates; ++r) {
    const auto ys = simulate(d, rng);
    Eigen::VectorXd theta = Eigen::Map<const Eigen::VectorXd>(d.truth.theta.data(), K);
    ASSERT_TRUE(fit(d, ys, theta)) << "data set " << r;
    // Wald test with the observed information at the estimate.
    Eigen::VectorXd score(K), up(K), down(K);
    Eigen::MatrixXd hessian(K, K);
    for (int k = 0; k < K; ++k) {
      Eigen::VectorXd a = theta, b = theta;
      a[k] += 1e-5;
      b[k] -= 1e-5;
      log_likelihood(d, ys, a, up);
      log_likelihood(d, ys, b, down);
      hessian.col(k) = (up - down) / 2e-5;
    }
    const Eigen::MatrixXd observed_cov = (-hessian).inverse();
    for (int k = 0; k < K; ++k) {
      if (std::fabs(theta[k]) / std::sqrt(observed_cov(k, k)) > st::normal_quantile(0.975)) {
        ++significant[k];
      }
    }
    estimates.push_back(theta);
  }
  const double n_sites = static_cast<double>(d.sites.size());
  for (int k = 0; k < K; ++k) {
    double mean = 0, ss = 0;
    for (const auto& e : estimates) mean += e[k] / replicates;
    for (const auto& e : estimates) ss += (e[k] - mean) * (e[k] - mean);
    const double sd = std::sqrt(ss / (replicates - 1));
    const double se = std::sqrt(covariance(k, k) / n_sites);
    EXPECT_NEAR(sd / se, 1.0, 3 / std::sqrt(2.0 * (replicates - 1))) << "coefficient " << k;
    const double power = st::wald_power(d.truth.theta[k], se, 0.05);
    const double share = static_cast<double>(significant[k]) / replicates;
    EXPECT_NEAR(share, power, 3 * std::sqrt(power * (1 - power) / replicates))
        << "coefficient " << k << " predicted power " << power;
  }
}

}  // namespace
