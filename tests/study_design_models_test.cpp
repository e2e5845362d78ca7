// occusim2-study design end to end for the models beyond single-season occupancy: a study with
// false positives, a dynamic study with its trend row and a counts study. The exact bytes of
// each table and summary are checked, and every number of each table against an information
// computed here from the models' definitions alone: the sum over every history of Pr(h) s s',
// with Pr(h) written out (a mixture over the occupancy state, a forward pass over the seasons,
// a sum over the abundance) and the score s by central differences of log Pr(h), averaged over
// the levels of the habitat covariate in their shares.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "study_support.h"

namespace {

namespace tst = occusim::study::testing;

double logistic(double e) {
  return 1 / (1 + std::exp(-e));
}

double normal_cdf(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The upper 1 - alpha/2 quantile of the standard normal, by bisection of its distribution.
double normal_quantile_two_sided(double alpha) {
  double low = 0, high = 10;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (low + high);
    (normal_cdf(mid) < 1 - alpha / 2 ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

// Power of the two-sided Wald test of value = 0 at level alpha when its se is 'se'.
double power_of(double value, double se, double alpha) {
  const double z = normal_quantile_two_sided(alpha), shift = std::fabs(value) / se;
  return normal_cdf(shift - z) + normal_cdf(-z - shift);
}

// A model as this test writes it: the probability of a history at coefficients theta for a site
// of habitat level 'wet' (0 or 1).
using Probability =
    std::function<double(const Eigen::VectorXd& theta, int wet, const std::vector<int>& y)>;

// The expected information of one site: per level share, the sum over histories of
// Pr(h) s(h) s(h)'.
Eigen::MatrixXd site_information(const Probability& pr, const Eigen::VectorXd& theta,
                                 const std::vector<double>& shares,
                                 const std::vector<std::vector<int>>& histories) {
  const int K = static_cast<int>(theta.size());
  const double h = 1e-5;
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(K, K);
  for (int wet = 0; wet < static_cast<int>(shares.size()); ++wet) {
    for (const auto& y : histories) {
      const double p = pr(theta, wet, y);
      if (p <= 0) continue;
      Eigen::VectorXd score(K);
      for (int k = 0; k < K; ++k) {
        Eigen::VectorXd up = theta, down = theta;
        up[k] += h;
        down[k] -= h;
        score[k] = (std::log(pr(up, wet, y)) - std::log(pr(down, wet, y))) / (2 * h);
      }
      sum += shares[wet] * p * score * score.transpose();
    }
  }
  return sum;
}

// Every history of 'n' binary observations.
std::vector<std::vector<int>> binary_histories(int n) {
  std::vector<std::vector<int>> out;
  for (int code = 0; code < (1 << n); ++code) {
    std::vector<int> y(n);
    for (int j = 0; j < n; ++j) y[j] = (code >> j) & 1;
    out.push_back(y);
  }
  return out;
}

// One row of the expected table: a name and the quantity's gradient in theta with its value.
struct Expected {
  std::string name;
  double value;
  Eigen::VectorXd gradient;
};

// Checks every number of a table (parameter,value,se,z,power,sites_needed) against the
// quantities at N sites with the site information I1.
void check_table(const std::string& table, const std::vector<Expected>& rows,
                 const Eigen::MatrixXd& I1, long N, double alpha, double power) {
  const Eigen::MatrixXd inverse = I1.inverse();
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line, "parameter,value,se,z,power,sites_needed");
  for (const Expected& e : rows) {
    ASSERT_TRUE(std::getline(in, line)) << e.name;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 6u) << line;
    EXPECT_EQ(cells[0], e.name);
    const double se1 = std::sqrt(e.gradient.dot(inverse * e.gradient));
    const double se = se1 / std::sqrt(static_cast<double>(N));
    EXPECT_NEAR(std::stod(cells[1]), e.value, 1e-12) << e.name;
    EXPECT_NEAR(std::stod(cells[2]) / se, 1, 1e-7) << e.name;
    EXPECT_NEAR(std::stod(cells[3]) / (e.value / se), 1, 1e-7) << e.name;
    EXPECT_NEAR(std::stod(cells[4]), power_of(e.value, se, alpha), 1e-8) << e.name;
    // The fewest sites with the power: enough at that number, not at one fewer.
    const long n = std::stol(cells[5]);
    EXPECT_GE(power_of(e.value, se1 / std::sqrt(static_cast<double>(n)), alpha), power - 1e-9)
        << e.name;
    if (n > 1) {
      EXPECT_LT(power_of(e.value, se1 / std::sqrt(n - 1.0), alpha), power + 1e-9) << e.name;
    }
  }
  EXPECT_FALSE(std::getline(in, line)) << line;
}

// The exact bytes of occusim2-study design FILE --power 0.8, and no file written.
void expect_run(const std::string& file, const std::string& text, const std::string& out,
                const std::string& err) {
  const tst::Run run = tst::run_study({"design", file, "--power", "0.8"}, {{file, text}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.entries(), std::vector<std::string>{file});
  std::filesystem::remove_all(run.folder);
}

Eigen::VectorXd unit(int K, int k) {
  return Eigen::VectorXd::Unit(K, k);
}

// Occupancy with false positives: an occupied site is detected with p at each of 3 visits, an
// unoccupied one with p10; psi depends on habitat.
TEST(StudyDesignModels, FalsePositives) {
  const std::string text =
      "model = \"occupancy\"\nsites = 80\nvisits = 3\n\n"
      "[site_covariates]\nhabitat = \"categorical(dry = 0.6, wet = 0.4)\"\n\n"
      "[occupancy]\nintercept = 0.3\n\"habitat=wet\" = -0.7\n\n"
      "[detection]\nintercept = 0.4\n\n[false_positives]\nintercept = -2\n";
  const std::string out =
      "parameter,value,se,z,power,sites_needed\n"
      "occupancy:intercept,0.3,0.9152860336868598,0.3277663910062861,0.06239554760262227,5845\n"
      "occupancy:habitat=wet,-0.7,0.6431469299474291,-1.088398260809887,0.19287313013726318,531\n"
      "detection:intercept,0.4,0.497963553714378,0.803271639091547,0.12656061083141362,974\n"
      "false_positives:intercept,-2,0.928426670273692,-2.1541819769249173,0.5770168331655244,136\n";
  const std::string err =
      "occusim2-study design: fp.toml, 80 sites, 3 visits; two-sided Wald tests at alpha 0.05; "
      "information exact\n";
  const Probability pr = [](const Eigen::VectorXd& t, int wet, const std::vector<int>& y) {
    const double psi = logistic(t[0] + t[1] * wet), p = logistic(t[2]), p10 = logistic(t[3]);
    double occupied = psi, empty = 1 - psi;
    for (int v : y) {
      occupied *= v ? p : 1 - p;
      empty *= v ? p10 : 1 - p10;
    }
    return occupied + empty;
  };
  Eigen::VectorXd theta(4);
  theta << 0.3, -0.7, 0.4, -2;
  const Eigen::MatrixXd I1 = site_information(pr, theta, {0.6, 0.4}, binary_histories(3));
  check_table(out,
              {{"occupancy:intercept", 0.3, unit(4, 0)},
               {"occupancy:habitat=wet", -0.7, unit(4, 1)},
               {"detection:intercept", 0.4, unit(4, 2)},
               {"false_positives:intercept", -2, unit(4, 3)}},
              I1, 80, 0.05, 0.8);
  expect_run("fp.toml", text, out, err);
}

// Three seasons of two visits: psi of season 1, colonization on habitat, extinction and
// detection constant; the trend row is mean psi of season 3 less that of season 1, its se by
// the delta method with the gradient by central differences.
TEST(StudyDesignModels, DynamicWithItsTrend) {
  const std::string text =
      "model = \"dynamic\"\nsites = 60\nvisits = 2\nseasons = 3\n\n"
      "[site_covariates]\nhabitat = \"categorical(dry = 0.6, wet = 0.4)\"\n\n"
      "[occupancy]\nintercept = 0.3\n\"habitat=wet\" = -0.9\n\n"
      "[colonization]\nintercept = -1.2\n\"habitat=wet\" = 0.5\n\n"
      "[extinction]\nintercept = -0.8\n\n[detection]\nintercept = 0.1\n";
  const std::string out =
      "parameter,value,se,z,power,sites_needed\n"
      "occupancy:intercept,0.3,0.463047492866962,0.6478817067824896,0.09930188834261958,1122\n"
      "occupancy:habitat=wet,-0.9,0.6705377969010038,-1.3422062173966807,0.2688472124101332,262\n"
      "colonization:intercept,-1.2,0.5939894970046248,-2.020237741662723,0.5240656270472444,116\n"
      "colonization:habitat=wet,0.5,0.7722392845388918,0.6474677085335703,0.09923758433784438,"
      "1124\n"
      "extinction:intercept,-0.8,0.4802720247174102,-1.665722671377156,0.3844308542269084,170\n"
      "detection:intercept,0.1,0.2506612018927038,0.39894486759384995,0.06842399869997234,2959\n"
      "trend:psi_last-psi_first,-0.012938952034668993,0.10175158034574326,-0.12716217272207006,0."
      "05185439090132781,29124\n";
  const std::string err =
      "occusim2-study design: dynamic.toml, 60 sites, 2 visits x 3 seasons; two-sided Wald tests "
      "at alpha 0.05; information exact\n";
  const int S = 3, J = 2;
  const Probability pr = [](const Eigen::VectorXd& t, int wet, const std::vector<int>& y) {
    const double gam = logistic(t[2] + t[3] * wet), eps = logistic(t[4]), p = logistic(t[5]);
    // Forward pass: the probability of the history so far and each state of the season.
    double alpha1 = logistic(t[0] + t[1] * wet), alpha0 = 1 - alpha1;
    for (int s = 0; s < S; ++s) {
      if (s > 0) {
        const double to1 = alpha1 * (1 - eps) + alpha0 * gam;
        alpha0 = alpha1 * eps + alpha0 * (1 - gam);
        alpha1 = to1;
      }
      for (int j = 0; j < J; ++j) {
        const int v = y[s * J + j];
        alpha1 *= v ? p : 1 - p;
        alpha0 *= v ? 0 : 1;
      }
    }
    return alpha1 + alpha0;
  };
  auto trend = [](const Eigen::VectorXd& t) {
    double first = 0, last = 0;
    for (int wet = 0; wet < 2; ++wet) {
      const double share = wet ? 0.4 : 0.6;
      double psi = logistic(t[0] + t[1] * wet);
      first += share * psi;
      for (int s = 1; s < S; ++s) {
        psi = psi * (1 - logistic(t[4])) + (1 - psi) * logistic(t[2] + t[3] * wet);
      }
      last += share * psi;
    }
    return last - first;
  };
  Eigen::VectorXd theta(6);
  theta << 0.3, -0.9, -1.2, 0.5, -0.8, 0.1;
  Eigen::VectorXd gradient(6);
  for (int k = 0; k < 6; ++k) {
    Eigen::VectorXd up = theta, down = theta;
    up[k] += 1e-6;
    down[k] -= 1e-6;
    gradient[k] = (trend(up) - trend(down)) / 2e-6;
  }
  const Eigen::MatrixXd I1 = site_information(pr, theta, {0.6, 0.4}, binary_histories(S * J));
  check_table(out,
              {{"occupancy:intercept", 0.3, unit(6, 0)},
               {"occupancy:habitat=wet", -0.9, unit(6, 1)},
               {"colonization:intercept", -1.2, unit(6, 2)},
               {"colonization:habitat=wet", 0.5, unit(6, 3)},
               {"extinction:intercept", -0.8, unit(6, 4)},
               {"detection:intercept", 0.1, unit(6, 5)},
               {"trend:psi_last-psi_first", trend(theta), gradient}},
              I1, 60, 0.05, 0.8);
  expect_run("dynamic.toml", text, out, err);
}

// N-mixture counts: N ~ Poisson(lambda) with log lambda on habitat, two visits with
// y ~ Binomial(N, p). Histories up to 30 each and abundances up to 60 leave out a probability
// far below the tolerances (lambda is at most 1.8).
TEST(StudyDesignModels, Counts) {
  const std::string text =
      "model = \"counts\"\nsites = 50\nvisits = 2\n\n"
      "[site_covariates]\nhabitat = \"categorical(dry = 0.6, wet = 0.4)\"\n\n"
      "[abundance]\nintercept = 0.6\n\"habitat=wet\" = -0.5\n\n[detection]\nintercept = 0.2\n";
  const std::string out =
      "parameter,value,se,z,power,sites_needed\n"
      "abundance:intercept,0.6,0.21994790500957964,2.7279186858991338,0.778744331530967,53\n"
      "abundance:habitat=wet,-0.5,0.29115821436554623,-1.7172793873926393,0.40424275428751,134\n"
      "detection:intercept,0.2,0.4010828365507662,0.4986501085909355,0.07893838434855198,1579\n";
  const std::string err =
      "occusim2-study design: counts.toml, 50 sites, 2 visits; two-sided Wald tests at alpha 0.05; "
      "information exact\n";
  const Probability pr = [](const Eigen::VectorXd& t, int wet, const std::vector<int>& y) {
    const double lambda = std::exp(t[0] + t[1] * wet), p = logistic(t[2]);
    double sum = 0;
    for (int n = std::max(y[0], y[1]); n <= 60; ++n) {
      double term = std::exp(-lambda + n * std::log(lambda) - std::lgamma(n + 1.0));
      for (int v : y) {
        term *= std::exp(std::lgamma(n + 1.0) - std::lgamma(v + 1.0) - std::lgamma(n - v + 1.0)) *
                std::pow(p, v) * std::pow(1 - p, n - v);
      }
      sum += term;
    }
    return sum;
  };
  std::vector<std::vector<int>> histories;
  for (int a = 0; a <= 30; ++a) {
    for (int b = 0; b <= 30; ++b) histories.push_back({a, b});
  }
  Eigen::VectorXd theta(3);
  theta << 0.6, -0.5, 0.2;
  const Eigen::MatrixXd I1 = site_information(pr, theta, {0.6, 0.4}, histories);
  check_table(out,
              {{"abundance:intercept", 0.6, unit(3, 0)},
               {"abundance:habitat=wet", -0.5, unit(3, 1)},
               {"detection:intercept", 0.2, unit(3, 2)}},
              I1, 50, 0.05, 0.8);
  expect_run("counts.toml", text, out, err);
}

}  // namespace
