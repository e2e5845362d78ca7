// occusim2-design: the standard errors against the closed form of MacKenzie and Royle (2005),
// the information from the trees against the independent calculator of history
// probabilities for every model, the spread of maximum-likelihood estimates from stochastic
// runs of occusim2, and the exact bytes of the tool's output and refusals.
#include "design/design.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "design/information.h"
#include "history_probabilities.h"
#include "settings/settings.h"
#include "support.h"

namespace v = occusim::verify;
namespace fs = std::filesystem;
using occusim::Design;
using occusim::DesignMatrix;
using occusim::testing::format;
using occusim::testing::words;

namespace {

// Reads a design from an occusim2 command line; the test fails on a refusal.
Design design_of(const std::string& command, const std::vector<std::string>& constant = {}) {
  Design d;
  EXPECT_EQ(occusim::read_design(words(command), constant, d), 0) << command;
  return d;
}

std::vector<double> standard_errors(Design& d, double N) {
  std::vector<double> se;
  EXPECT_EQ(occusim::standard_errors(d, occusim::site_information(d), N, se), 0);
  return se;
}

// MacKenzie and Royle (2005): Var(psi hat) of the single-season model with constant p.
double closed_form_variance(double psi, double p, int K, double N) {
  const double p_star = 1.0 - std::pow(1.0 - p, K);
  return psi / N * ((1.0 - psi) + (1.0 - p_star) / (p_star - K * p * std::pow(1.0 - p, K - 1)));
}

TEST(DesignClosedForm, SingleSeasonConstantPOverAGrid) {
  for (double psi : {0.1, 0.4, 0.8}) {
    for (double p : {0.05, 0.3, 0.7}) {
      for (int K : {2, 3, 5, 10}) {
        for (double N : {25.0, 1000.0}) {
          std::string command = format("%d %g %g", K, N, psi);
          for (int k = 0; k < K; ++k) command += format(" %g", p);
          Design d = design_of(command, {"p"});
          ASSERT_EQ(d.parameters.size(), 2u);
          ASSERT_EQ(d.parameters[0].name, "psi");
          const double se = standard_errors(d, N)[0];
          const double expected = std::sqrt(closed_form_variance(psi, p, K, N));
          EXPECT_NEAR(se * se / (expected * expected), 1.0, 1e-6) << command;
        }
      }
    }
  }
}

// One visit cannot separate psi from p (only their product is seen): every point of the grid
// is refused as singular, naming both.
TEST(DesignClosedForm, OneVisitIsRefusedAsSingular) {
  occusim::program_name = "occusim2-design";  // as the tool's main sets it
  for (double psi : {0.1, 0.4, 0.8}) {
    for (double p : {0.05, 0.3, 0.7}) {
      Design d = design_of(format("1 100 %g %g", psi, p), {"p"});
      std::vector<double> se;
      testing::internal::CaptureStderr();
      const int status = occusim::standard_errors(d, occusim::site_information(d), 100, se);
      const std::string message = testing::internal::GetCapturedStderr();
      EXPECT_EQ(status, 1) << psi << " " << p;
      EXPECT_EQ(message,
                "occusim2-design: the histories cannot separate psi and p: the information "
                "matrix is singular for this design\n");
    }
  }
}

// Pr(h) of the single-season model with constant p is psi p^d (1-p)^(K-d) (+ 1 - psi for the
// empty history): its derivatives, of degree K - 1 in p, are known exactly.
TEST(DesignDerivatives, SingleSeasonAgreeWithExactDerivativesTo1e8) {
  const int K = 8;
  const double psi = 0.35;
  const double p = 0.27;
  std::string command = format("%d 100 %g", K, psi);
  for (int k = 0; k < K; ++k) command += format(" %g", p);
  Design d = design_of(command, {"p"});
  const auto d_psi = occusim::history_derivatives(d, 0);
  const auto d_p = occusim::history_derivatives(d, 1);
  ASSERT_EQ(d_psi.size(), 1u << K);
  for (int code = 0; code < (1 << K); ++code) {
    const int n = __builtin_popcount(code);
    const double exact_psi = std::pow(p, n) * std::pow(1 - p, K - n) - (n == 0 ? 1.0 : 0.0);
    const double exact_p = psi * (n * std::pow(p, n - 1) * std::pow(1 - p, K - n) -
                                  (K - n) * std::pow(p, n) * std::pow(1 - p, K - n - 1));
    EXPECT_NEAR(d_psi.at(code), exact_psi, 1e-8 * std::fabs(exact_psi)) << code;
    EXPECT_NEAR(d_p.at(code), exact_p, 1e-8 * std::fabs(exact_p)) << code;
  }
}

// Standard errors of the single-season model from its exact derivatives: Pr(h) = psi prod q_k
// (+ 1 - psi for the empty history), q_k = p_k or 1 - p_k, so dPr/dpsi = prod q_k - [h empty]
// and dPr/dp_k = +-psi prod_{j != k} q_j. With 'constant' one p for every visit (the sum of
// its cells' derivatives). The information is summed in long double and inverted by Eigen.
std::vector<double> exact_single_season_se(double psi, const std::vector<double>& p, bool constant,
                                           double N) {
  const int K = static_cast<int>(p.size());
  const int n = constant ? 2 : K + 1;
  std::vector<std::vector<long double>> info(n, std::vector<long double>(n, 0.0L));
  for (int code = 0; code < (1 << K); ++code) {
    std::vector<long double> q(K);
    for (int k = 0; k < K; ++k) q[k] = ((code >> k) & 1) != 0 ? p[k] : 1.0 - p[k];
    long double all = 1.0L;
    for (int k = 0; k < K; ++k) all *= q[k];
    const long double pr = psi * all + (code == 0 ? 1.0L - psi : 0.0L);
    std::vector<long double> g(n, 0.0L);
    g[0] = all - (code == 0 ? 1.0L : 0.0L);
    for (int k = 0; k < K; ++k) {
      long double others = psi;
      for (int j = 0; j < K; ++j) {
        if (j != k) others *= q[j];
      }
      g[constant ? 1 : k + 1] += ((code >> k) & 1) != 0 ? others : -others;
    }
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) info[a][b] += g[a] * g[b] / pr;
    }
  }
  Eigen::MatrixXd scaled(n, n);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      scaled(a, b) = static_cast<double>(info[a][b] / std::sqrt(info[a][a] * info[b][b]));
    }
  }
  const Eigen::MatrixXd inverse = scaled.inverse();
  std::vector<double> se(n);
  for (int a = 0; a < n; ++a) {
    se[a] = std::sqrt(inverse(a, a) / static_cast<double>(info[a][a]) / N);
  }
  return se;
}

// Values a hair from 0 or 1: the room a parameter has to move there is far below any step a
// difference can take, yet its standard error is an ordinary number that the exact
// derivatives give. Where the tree itself cannot keep the digits (a detection chance next to
// 1 leaves its misses as the difference of two nearly equal numbers), the design is refused,
// naming the standard error and the value.
TEST(DesignPrecision, ValuesNextToZeroOrOneKeepTheirStandardErrorsOrAreRefused) {
  occusim::program_name = "occusim2-design";
  struct Case {
    std::string psi;
    std::vector<std::string> p;
    bool constant;
    std::string refusal;  // empty: the standard errors agree with the exact ones
  };
  const std::string lost =
      "the standard error of %s cannot be computed to the digits printed: "
      "%s lies too close to 1 for the tree's arithmetic";
  const Case cases[] = {
      {"0.999", {"0.3", "0.3", "0.3", "0.3"}, true, ""},
      {"0.9999999999", {"0.3", "0.3", "0.3", "0.3"}, true, ""},
      {"0.9999999999999", {"0.3", "0.3", "0.3", "0.3"}, true, ""},
      {"0.99999999999999", {"0.3", "0.3", "0.3", "0.3"}, true, ""},
      {"0.9999999999999999", {"0.3", "0.3", "0.3", "0.3"}, true, ""},
      {"1e-13", {"0.3", "0.3", "0.3", "0.3"}, true, ""},
      {"0.4", {"0.9999", "0.99", "0.3"}, false, ""},
      {"0.4",
       {"0.9999999999999", "0.9999999999999", "0.9999999999999"},
       true,
       format(lost.c_str(), "p", "p=0.99999999999989997")},
      {"0.4",
       {"0.9999999999999999", "0.3", "0.3", "0.3"},
       false,
       format(lost.c_str(), "p1", "p1=0.99999999999999989")},
      {"0.9999999999999",
       {"0.2", "0.9999999999999", "0.5"},
       false,
       format(lost.c_str(), "p2", "p2=0.99999999999989997")},
  };
  for (const auto& c : cases) {
    std::string command = format("%zu 60 %s", c.p.size(), c.psi.c_str());
    std::vector<double> p;
    for (const auto& value : c.p) {
      command += " " + value;
      p.push_back(std::stod(value));
    }
    SCOPED_TRACE(command);
    Design d =
        design_of(command, c.constant ? std::vector<std::string>{"p"} : std::vector<std::string>{});
    std::vector<double> got;
    testing::internal::CaptureStderr();
    const int status = occusim::checked_standard_errors(d, 60, got);
    const std::string message = testing::internal::GetCapturedStderr();
    if (!c.refusal.empty()) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(message, "occusim2-design: " + c.refusal + "\n");
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(message, "");
    const std::vector<double> expected =
        exact_single_season_se(std::stod(c.psi), p, c.constant, 60);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t j = 0; j < got.size(); ++j) {
      EXPECT_NEAR(got[j] / expected[j], 1.0, 1e-6) << d.parameters[j].name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Every model against the independent calculator.

// A parameter value by cell name: the cell's own parameter, the constant block it belongs
// to, or the value the command line holds for a fixed cell.
struct Values {
  std::map<std::string, double> by_name;
  double operator()(const std::string& cell, const std::string& block) const {
    if (by_name.count(cell) != 0) return by_name.at(cell);
    if (by_name.count(block) != 0) return by_name.at(block);
    ADD_FAILURE() << "no value for cell " << cell;
    return 0.0;
  }
};

using Calculator = std::function<std::map<std::string, double>(const Values&)>;

std::map<std::string, double> keyed_by_text(const v::Row& probabilities, bool base4, int T) {
  std::map<std::string, double> out;
  for (size_t code = 0; code < probabilities.size(); ++code) {
    out[base4 ? v::base4_text(static_cast<long long>(code), T)
              : v::binary_text(static_cast<long long>(code), T)] = probabilities[code];
  }
  return out;
}

std::string name(const std::string& block, int index) {
  const bool digit_end = std::isdigit(static_cast<unsigned char>(block.back())) != 0;
  return format(digit_end ? "%s_%d" : "%s%d", block.c_str(), index);
}

Calculator occupancy(int T, bool multiseason) {
  return [=](const Values& val) {
    v::Occupancy m;
    m.psi = val("psi", "");
    m.p.assign(T, 0.0);
    m.eps.assign(T, 0.0);
    m.gam.assign(T, 0.0);
    for (int k = 0; k < T; ++k) m.p[k] = val(name("p", k + 1), "p");
    for (int k = 1; k < T && multiseason; ++k) {
      m.eps[k] = val(name("eps", k), "eps");
      m.gam[k] = val(name("gam", k), "gam");
    }
    return keyed_by_text(v::occupancy_probabilities(m), false, T);
  };
}

Calculator multimethod(int T, int M) {
  return [=](const Values& val) {
    v::MultiMethod m;
    m.psi = val("psi", "");
    m.theta.assign(T, 0.0);
    m.p.assign(T, v::Row(M, 0.0));
    for (int j = 0; j < T; ++j) {
      m.theta[j] = val(name("theta", j + 1), "theta");
      for (int k = 0; k < M; ++k) {
        const std::string block = name("p", k + 1);
        m.p[j][k] = val(name(block, j + 1), block);
      }
    }
    return keyed_by_text(v::multimethod_probabilities(m), false, T * M);
  };
}

Calculator correlated(int T) {
  return [=](const Values& val) {
    v::Correlated m;
    m.psi = val("psi", "");
    m.ss1 = val("ssPsi1", "");
    m.ss2 = val("ssPsi2", "");
    for (int k = 0; k < T; ++k) m.p.push_back(val(name("p", k + 1), "p"));
    return keyed_by_text(v::correlated_probabilities(m), false, T);
  };
}

Calculator two_species(int T) {
  return [=](const Values& val) {
    v::TwoSpecies m;
    m.psiA = val("psiA", "");
    m.psiB1 = val("psiB1", "");
    m.psiB2 = val("psiB2", "");
    for (int k = 0; k < T; ++k) {
      m.pA.push_back(val(name("pA", k + 1), "pA"));
      m.pB.push_back(val(name("pB", k + 1), "pB"));
      m.rA.push_back(val(name("rA", k + 1), "rA"));
      m.rB1.push_back(val(name("rB1", k + 1), "rB1"));
      m.rB2.push_back(val(name("rB2", k + 1), "rB2"));
    }
    return keyed_by_text(v::two_species_probabilities(m), true, T);
  };
}

Calculator breeding(int T, bool multiseason) {
  return [=](const Values& val) {
    v::Row dlta, p1, p2;
    for (int t = 0; t < T; ++t) {
      dlta.push_back(val(name("dlta", t + 1), "dlta"));
      p1.push_back(val(name("p1", t + 1), "p1"));
      p2.push_back(val(name("p2", t + 1), "p2"));
    }
    v::Breeding m =
        v::breeding_single_season(val("psi0_1", "psi0"), val("R0_1", "R0"), dlta, p1, p2);
    for (int t = 1; t < T && multiseason; ++t) {
      for (int s = 0; s < 3; ++s) {
        const std::string psi = format("psi%d", s);
        const std::string R = format("R%d", s);
        m.psi[s][t] = val(name(psi, t + 1), psi);
        m.R[s][t] = val(name(R, t + 1), R);
      }
    }
    return v::merge_leaves(v::breeding_leaves(m));
  };
}

Calculator general(int S, int T) {
  return [=](const Values& val) {
    v::General m = v::general_model(S, T);
    for (int r = 0; r < S; ++r) {
      for (int s = 1; s < S; ++s) {
        for (int t = (r == 0 ? 0 : 1); t < T; ++t) {
          const std::string block = format("psi%d%d", r, s);
          m.psi[r][s][t] = val(name(block, t + 1), block);
        }
      }
    }
    for (int o = 1; o < S; ++o) {
      for (int s = 0; s < S; ++s) {
        for (int t = 0; t < T; ++t) {
          const std::string block = format("p%d%d", o, s);
          m.p[o][s][t] = val(name(block, t + 1), block);
        }
      }
    }
    return v::merge_leaves(v::general_leaves(m));
  };
}

// The design's probabilities with the calculator's history texts.
std::map<std::string, double> tree_by_text(Design& d) {
  std::map<std::string, double> out;
  for (const auto& [code, probability] : occusim::history_probabilities(d)) {
    std::string text;
    switch (d.model) {
      case occusim::DesignModel::two_species:
        text = v::base4_text(code, d.T);
        break;
      case occusim::DesignModel::breeding:
      case occusim::DesignModel::general:
        text = format("%0*lld", d.T, code);
        break;
      default:
        text = v::binary_text(code, d.T * d.methods);
    }
    out[text] += probability;
  }
  return out;
}

// Information of one site from the calculator, with five-point differences (exact for the
// polynomials of degree 4 or less that these designs give).
DesignMatrix calculator_information(const Design& d, const Calculator& calculate) {
  Values base;
  for (const auto& q : d.parameters) base.by_name[q.name] = q.value;
  for (const auto& f : d.fixed) {
    const size_t eq = f.find('=');
    base.by_name[f.substr(0, eq)] = std::stod(f.substr(eq + 1));
  }
  const auto pr = calculate(base);
  const size_t n = d.parameters.size();
  std::vector<std::map<std::string, double>> derivative(n);
  const double h = 1e-3;
  for (size_t j = 0; j < n; ++j) {
    auto at = [&](double shift) {
      Values moved = base;
      moved.by_name[d.parameters[j].name] += shift;
      return calculate(moved);
    };
    const auto up2 = at(2 * h), up = at(h), down = at(-h), down2 = at(-2 * h);
    for (const auto& [text, probability] : pr) {
      derivative[j][text] =
          (-up2.at(text) + 8 * up.at(text) - 8 * down.at(text) + down2.at(text)) / (12 * h);
    }
  }
  DesignMatrix info(n, occusim::DesignRow(n, 0.0));
  for (const auto& [text, probability] : pr) {
    if (!(probability > 0)) continue;
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) {
        info[a][b] += derivative[a][text] * derivative[b][text] / probability;
      }
    }
  }
  return info;
}

struct ModelCase {
  const char* label;
  std::string command;
  std::vector<std::string> constant;
  Calculator calculate;
  size_t parameters;  // how many the design estimates
};

TEST(DesignInformation, EveryModelEqualsTheIndependentCalculator) {
  const std::vector<ModelCase> cases = {
      {"single season, p(t)", "4 60 0.4 0.2 0.3 0.4 0.5", {}, occupancy(4, false), 5},
      {"single season, p fixed at 1 on occasion 2",
       "3 60 0.4 0.2 1 0.5",
       {},
       occupancy(3, false),
       3},
      {"multi-season, constant p",
       "3 100 0.5 0.4 0.4 0.4 0.1 0.2 0.05 0.1",
       {"p"},
       occupancy(3, true),
       6},
      {"multi-season, eps1 fixed at 0",
       "4 100 0.6 0.5 0.5 0.5 0.5 0 0.2 0.3 0.1 0.15 0.2",
       {"p"},
       occupancy(4, true),
       7},
      {"multi-method", "2 100 0.6 0.3 0.4 0.5 0.6 0.8 0.7 METH=2", {}, multimethod(2, 2), 7},
      {"multi-method, p of each method constant",
       "3 100 0.5 0.3 0.3 0.3 0.6 0.6 0.6 0.8 0.7 0.6 METH=2",
       {"p"},
       multimethod(3, 2),
       6},
      {"correlated, constant p",
       "4 100 0.6 0.4 0.8 0.5 0.5 0.5 0.5 SSOCC",
       {"p"},
       correlated(4),
       4},
      {"two species",
       "2 100 0.5 0.6 0.3 0.4 0.5 0.3 0.4 0.6 0.7 0.5 0.6 0.4 0.3 2SP",
       {},
       two_species(2),
       13},
      {"breeding, single season",
       "2 100 0.6 0.4 0.5 0.5 0.6 0.7 0.8 0.8 MULTISTATE",
       {},
       breeding(2, false),
       8},
      {"breeding, multi-season",
       "3 100 0.6 0.4 0.2 0.3 0.7 0.8 0.6 0.75 0.3 0.35 0.4 0.5 0.55 0.6 0.5 0.5 0.5 0.6 0.6 0.6 "
       "0.7 0.7 0.7 MULTISTATE MULTISEASON",
       {"dlta", "p1", "p2"},
       breeding(3, true),
       17},
      {"general, two states",
       "3 100 0.6 0.1 0.2 0.7 0.8 0 0 0 0.5 0.5 0.5 NSTATES=2",
       {"p11"},
       general(2, 3),
       6},
      {"general, three states",
       "3 100 0.3 0.25 0.2 0.25 0.3 0.3 0.4 0.35 0.3 0.35 0.2 0.25 0.5 0.45 0 0 0 0.5 0.5 0.5 0.4 "
       "0.4 0.4 0 0 0 0 0 0 0.35 0.35 0.35 NSTATES=3",
       {"p11", "p12", "p22"},
       general(3, 3),
       17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Design d = design_of(c.command, c.constant);
    ASSERT_EQ(d.parameters.size(), c.parameters);
    Values base;
    for (const auto& q : d.parameters) base.by_name[q.name] = q.value;
    for (const auto& f : d.fixed) {
      base.by_name[f.substr(0, f.find('='))] = std::stod(f.substr(f.find('=') + 1));
    }
    // The leaves of one observed history, summed over the true states, are its probability.
    const auto expected_pr = c.calculate(base);
    const auto tree_pr = tree_by_text(d);
    for (const auto& [text, probability] : expected_pr) {
      const double got = tree_pr.count(text) != 0 ? tree_pr.at(text) : 0.0;
      EXPECT_NEAR(got, probability, 1e-12) << text;
    }
    const DesignMatrix tree = occusim::site_information(d);
    const DesignMatrix calculator = calculator_information(d, c.calculate);
    const size_t n = tree.size();
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) {
        const double scale = std::sqrt(calculator[a][a] * calculator[b][b]);
        EXPECT_NEAR(tree[a][b], calculator[a][b], 1e-6 * scale)
            << d.parameters[a].name << ", " << d.parameters[b].name;
      }
    }
    std::vector<double> se_tree, se_calculator;
    ASSERT_EQ(occusim::standard_errors(d, tree, 100, se_tree), 0);
    ASSERT_EQ(occusim::standard_errors(d, calculator, 100, se_calculator), 0);
    for (size_t j = 0; j < n; ++j) {
      EXPECT_NEAR(se_tree[j] / se_calculator[j], 1.0, 1e-6) << d.parameters[j].name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Monte Carlo: the spread of maximum-likelihood estimates from stochastic runs of occusim2.

// Counts of each history code in a stochastic data file (one row per site).
std::vector<double> history_counts(const std::string& sdh, int T) {
  const v::DataFile data = v::read_data(sdh);
  std::vector<double> counts(static_cast<size_t>(1) << T, 0.0);
  for (const auto& row : data.body) {
    int code = 0;
    for (int k = 0; k < T; ++k) code = 2 * code + (row[k] == "1" ? 1 : 0);
    counts[code] += 1.0;
  }
  return counts;
}

double logit(double x) {
  return std::log(x / (1 - x));
}
double expit(double x) {
  return 1 / (1 + std::exp(-x));
}

// Maximum-likelihood estimates of the probabilities that 'model' maps to history
// probabilities: Newton's method on the logit scale with difference derivatives and step
// halving, from 'start'. Logits are kept within +-15, so an estimate on the boundary stops
// there instead of running off.
std::vector<double> fit(const std::vector<double>& counts, const std::vector<double>& start,
                        const std::function<v::Row(const std::vector<double>&)>& model) {
  const size_t n = start.size();
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = logit(start[i]);
  auto loglik = [&](const std::vector<double>& y) {
    std::vector<double> natural(n);
    for (size_t i = 0; i < n; ++i) natural[i] = expit(y[i]);
    const v::Row pr = model(natural);
    double sum = 0;
    for (size_t h = 0; h < counts.size(); ++h) {
      if (counts[h] > 0) sum += counts[h] * std::log(pr[h]);
    }
    return sum;
  };
  const double e = 1e-4;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double here = loglik(x);
    std::vector<double> g(n);
    DesignMatrix H(n, occusim::DesignRow(n));
    auto shifted = [&](size_t i, double di, size_t j, double dj) {
      std::vector<double> y = x;
      y[i] += di;
      y[j] += dj;
      return loglik(y);
    };
    for (size_t i = 0; i < n; ++i) {
      g[i] = (shifted(i, e, i, 0) - shifted(i, -e, i, 0)) / (2 * e);
      H[i][i] = (shifted(i, e, i, 0) - 2 * here + shifted(i, -e, i, 0)) / (e * e);
      for (size_t j = 0; j < i; ++j) {
        H[i][j] = H[j][i] = (shifted(i, e, j, e) - shifted(i, e, j, -e) - shifted(i, -e, j, e) +
                             shifted(i, -e, j, -e)) /
                            (4 * e * e);
      }
    }
    // Solve H d = -g by Gaussian elimination with partial pivoting.
    std::vector<double> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = -g[i];
    for (size_t c = 0; c < n; ++c) {
      size_t pivot = c;
      for (size_t r = c + 1; r < n; ++r) {
        if (std::fabs(H[r][c]) > std::fabs(H[pivot][c])) pivot = r;
      }
      std::swap(H[c], H[pivot]);
      std::swap(d[c], d[pivot]);
      for (size_t r = c + 1; r < n; ++r) {
        const double f = H[r][c] / H[c][c];
        for (size_t k = c; k < n; ++k) H[r][k] -= f * H[c][k];
        d[r] -= f * d[c];
      }
    }
    for (size_t c = n; c-- > 0;) {
      for (size_t k = c + 1; k < n; ++k) d[c] -= H[c][k] * d[k];
      d[c] /= H[c][c];
    }
    // Not an ascent direction (H not negative definite): follow the gradient instead.
    double slope = 0;
    for (size_t i = 0; i < n; ++i) slope += d[i] * g[i];
    if (!(slope > 0)) d = g;
    double step = 1.0;
    std::vector<double> next = x;
    bool moved = false;
    for (int half = 0; half < 40 && !moved; ++half, step /= 2) {
      for (size_t i = 0; i < n; ++i) next[i] = std::clamp(x[i] + step * d[i], -15.0, 15.0);
      moved = loglik(next) >= here;
    }
    double change = 0;
    for (size_t i = 0; i < n; ++i) change = std::max(change, std::fabs(next[i] - x[i]));
    x = next;
    if (change < 1e-7) break;
  }
  for (auto& value : x) value = expit(value);
  return x;
}

struct Spread {
  std::vector<double> mean, sd;
  int boundary = 0;  // fits whose first estimate ran to 1
};

// Fits 'replicates' stochastic runs of 'command' (seeds 1, 2, ...) and returns the mean and
// standard deviation of each estimate.
Spread replicate_fits(const std::string& command, int T, int replicates,
                      const std::vector<double>& truth,
                      const std::function<v::Row(const std::vector<double>&)>& model) {
  const size_t n = truth.size();
  std::vector<double> sum(n, 0.0), square(n, 0.0);
  int boundary = 0;
  for (int seed = 1; seed <= replicates; ++seed) {
    const auto run =
        occusim::testing::run_inprocess(words(command + format(" SEED=%d QUIET", seed)));
    EXPECT_EQ(run.status, 0);
    const auto estimate = fit(history_counts(run.file("occusim.sdh"), T), truth, model);
    if (estimate[0] > 0.999) ++boundary;
    for (size_t i = 0; i < n; ++i) {
      sum[i] += estimate[i];
      square[i] += estimate[i] * estimate[i];
    }
  }
  Spread s;
  s.boundary = boundary;
  for (size_t i = 0; i < n; ++i) {
    const double mean = sum[i] / replicates;
    s.mean.push_back(mean);
    s.sd.push_back(std::sqrt((square[i] - replicates * mean * mean) / (replicates - 1)));
  }
  return s;
}

v::Row single_season_model(int T, const std::vector<double>& x) {
  v::Occupancy m;
  m.psi = x[0];
  m.p.assign(T, x[1]);
  m.eps.assign(T, 0.0);
  m.gam.assign(T, 0.0);
  return v::occupancy_probabilities(m);
}

v::Row multi_season_model(int T, const std::vector<double>& x) {
  v::Occupancy m;
  m.psi = x[0];
  m.p.assign(T, x[1]);
  m.eps.assign(T, x[2]);
  m.gam.assign(T, x[3]);
  return v::occupancy_probabilities(m);
}

// The standard deviation of R estimates from a normal sampling distribution has a relative
// standard error of 1 / sqrt(2 (R - 1)), 3.5% for R = 400; the tolerance is three of those,
// plus 2% for the departure of the sampling distribution at 1000 sites from its normal limit
// (of order 1/N in the variance; the designs are chosen with every cv at most 0.1, where
// that departure stays small: a multi-season design with cvs near 0.2 gave ratios near 1.09
// at 1000 sites and 1.03 at 8000). The means are checked too, within four of their Monte Carlo
// standard errors, so that a fitter that wanders is caught.
// Replicates: 400 in an optimised build; a sanitizer build runs the same check with 150
// (tolerance widened by the same rule), which keeps it to a few seconds there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kReplicates = 150;
#else
constexpr int kReplicates = 400;
#endif

void expect_spread(const Spread& s, const std::vector<double>& truth, const std::vector<double>& se,
                   const std::vector<std::string>& names) {
  const double tolerance = 3.0 / std::sqrt(2.0 * (kReplicates - 1)) + 0.02;
  for (size_t i = 0; i < truth.size(); ++i) {
    EXPECT_NEAR(s.sd[i] / se[i], 1.0, tolerance) << names[i];
    EXPECT_NEAR(s.mean[i], truth[i], 4 * se[i] / std::sqrt(kReplicates)) << names[i];
    v::report("design Monte Carlo " + names[i],
              format("sd of %d estimates %.4f, predicted se %.4f (ratio %.3f), mean %.4f for %g",
                     kReplicates, s.sd[i], se[i], s.sd[i] / se[i], s.mean[i], truth[i]));
  }
}

TEST(DesignMonteCarlo, SpreadOfEstimatesMatchesTheStandardErrors) {
  {
    const std::string command = "4 1000 0.4 0.3 0.3 0.3 0.3";
    Design d = design_of(command, {"p"});
    const std::vector<double> truth = {0.4, 0.3};
    const Spread s =
        replicate_fits("-" + command, 4, kReplicates, truth,
                       [](const std::vector<double>& x) { return single_season_model(4, x); });
    expect_spread(s, truth, standard_errors(d, 1000), {"psi (single season)", "p (single season)"});
  }
  {
    const std::string command =
        "5 1000 0.6 0.7 0.7 0.7 0.7 0.7 0.2 0.2 0.2 0.2 0.15 0.15 0.15 0.15";
    Design d = design_of(command, {"p", "eps", "gam"});
    const std::vector<double> truth = {0.6, 0.7, 0.2, 0.15};
    const Spread s =
        replicate_fits("-" + command, 5, kReplicates, truth,
                       [](const std::vector<double>& x) { return multi_season_model(5, x); });
    expect_spread(
        s, truth, standard_errors(d, 1000),
        {"psi (multi-season)", "p (multi-season)", "eps (multi-season)", "gam (multi-season)"});
  }
  {
    // The worked plan of docs/design.md, 60 sites and 4 visits: far from the asymptotic
    // regime, so its spread is reported for the guide, not held to the standard error.
    const std::string command = "4 60 0.4 0.3 0.3 0.3 0.3";
    Design d = design_of(command, {"p"});
    const std::vector<double> truth = {0.4, 0.3};
    const Spread s =
        replicate_fits("-" + command, 4, kReplicates, truth,
                       [](const std::vector<double>& x) { return single_season_model(4, x); });
    const auto se = standard_errors(d, 60);
    v::report("design worked plan psi",
              format("sd of %d estimates %.4f (at the boundary psi = 1: %d), predicted se %.4f, "
                     "mean %.4f",
                     kReplicates, s.sd[0], s.boundary, se[0], s.mean[0]));
    v::report("design worked plan p",
              format("sd of %d estimates %.4f, predicted se %.4f, mean %.4f", kReplicates, s.sd[1],
                     se[1], s.mean[1]));
  }
}

// ---------------------------------------------------------------------------------------------
// The tool end to end: exact bytes of both streams and the status, in an empty directory that
// must stay empty.

struct DesignRun {
  int status = -1;
  std::string out, err;
  bool wrote_files = false;
};

DesignRun run_tool(const std::string& command_line) {
  const occusim::testing::ToolRun tool =
      occusim::testing::run_tool(OCCUSIM2_DESIGN_BIN, words(command_line), {}, "occusim2-design");
  return {tool.status, tool.out, tool.err, !tool.files.empty()};
}

std::vector<std::vector<std::string>> table_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string field;
    while (std::getline(cells, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// The worked plan of docs/design.md: psi 0.4, p 0.3, 60 sites and 4 visits; the sites for a
// standard error of 0.05; the power against psi = 0.2; the visits for a budget of 400 visits
// when a site's first visit costs 2 (the whole sites it buys).
TEST(DesignTool, WorkedPlanBytesAndTheirClosedForms) {
  const DesignRun run = run_tool(
      "--constant p --target-se 0.05 --null 0.2 --budget 400 --first-visit-cost 2 -- 4 60 0.4 "
      "0.3 0.3 0.3 0.3");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.wrote_files);
  EXPECT_EQ(run.out,
            "parameter\tvalue\tse\tcv\n"
            "psi\t0.4\t0.0927128\t0.231782\n"
            "p\t0.3\t0.0690837\t0.230279\n"
            "sites_needed\t207\n"
            "power\t0.578198\n"
            "\n"
            "visits\tsites\tse_psi\n"
            "2\t133\t0.134829\n"
            "3\t100\t0.0935513\n"
            "4\t80\t0.0802916\n"
            "5\t66\t0.0761277\n"
            "6\t57\t0.0750627\n"
            "7\t50\t0.0760426\n"
            "8\t44\t0.0784747\n"
            "9\t40\t0.0806344\n"
            "10\t36\t0.0838786\n"
            "best_visits\t6\n");
  EXPECT_EQ(run.err,
            "model: single-season, 4 occasions, 60 sites\n"
            "estimated: psi p\n"
            "fixed: none\n");
  // The same figures from the closed form.
  const auto rows = table_rows(run.out);
  const double se = std::sqrt(closed_form_variance(0.4, 0.3, 4, 60));
  EXPECT_NEAR(std::stod(rows[1][2]), se, 1e-6);
  const double per_site = closed_form_variance(0.4, 0.3, 4, 1);
  EXPECT_EQ(std::stoll(rows[3][1]), static_cast<long long>(std::ceil(per_site / (0.05 * 0.05))));
  const double shift = (0.4 - 0.2) / se;
  const double z = 1.959963984540054;
  const double power = 0.5 * std::erfc(-(shift - z) / std::sqrt(2.0)) +
                       0.5 * std::erfc((shift + z) / std::sqrt(2.0));
  EXPECT_NEAR(std::stod(rows[4][1]), power, 1e-5);
  double best_se = 1e300;
  int best = 0;
  for (int K = 2; K <= 10; ++K) {
    const auto& row = rows[5 + K];
    // The whole sites the budget buys.
    const double sites = std::floor(400.0 / (K + 1));
    const double expected = std::sqrt(closed_form_variance(0.4, 0.3, K, sites));
    EXPECT_EQ(std::stoi(row[0]), K);
    EXPECT_EQ(row[1], format("%.0f", sites));
    EXPECT_NEAR(std::stod(row[2]), expected, 1e-5 * expected);
    if (expected < best_se) {
      best_se = expected;
      best = K;
    }
  }
  EXPECT_EQ(rows.back()[1], std::to_string(best));
}

// --target-se with --visits: the sites needed at each number of visits, their cost and the
// cheapest, against the closed form (the fewest n with Var1 / n <= target^2).
TEST(DesignTool, TargetOverVisitsGivesTheSitesNeededAndTheCheapestDesign) {
  const DesignRun run = run_tool(
      "--constant p --target-se 0.05 --visits 2-8 --first-visit-cost 2 -- 4 60 0.4 0.3 0.3 0.3 "
      "0.3");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.wrote_files);
  EXPECT_EQ(run.out,
            "parameter\tvalue\tse\tcv\n"
            "psi\t0.4\t0.0927128\t0.231782\n"
            "p\t0.3\t0.0690837\t0.230279\n"
            "sites_needed\t207\n"
            "\n"
            "visits\tsites_needed\tcost\n"
            "2\t968\t2904\n"
            "3\t351\t1404\n"
            "4\t207\t1035\n"
            "5\t153\t918\n"
            "6\t129\t903\n"
            "7\t116\t928\n"
            "8\t109\t981\n"
            "cheapest_visits\t6\n");
  EXPECT_EQ(run.err,
            "model: single-season, 4 occasions, 60 sites\nestimated: psi p\nfixed: none\n");
  const auto rows = table_rows(run.out);
  int cheapest = 0;
  double cheapest_cost = 1e300;
  for (int K = 2; K <= 8; ++K) {
    const auto& row = rows[K + 4];
    const double n = std::ceil(closed_form_variance(0.4, 0.3, K, 1) / (0.05 * 0.05) - 1e-9);
    EXPECT_EQ(row[0], std::to_string(K));
    EXPECT_EQ(std::stod(row[1]), n) << K;
    EXPECT_EQ(std::stod(row[2]), n * (K + 1)) << K;
    if (n * (K + 1) < cheapest_cost) {
      cheapest_cost = n * (K + 1);
      cheapest = K;
    }
  }
  EXPECT_EQ(rows.back()[1], std::to_string(cheapest));
}

TEST(DesignTool, OutputOfOtherModelsAndOptions) {
  struct Case {
    const char* command;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      // Fixed cells are named on the summary and left out of the table.
      {"-- 3 100 0.5 1 0.4 0.5 0 0.2 0.05 1",
       "parameter\tvalue\tse\tcv\npsi\t0.5\t0.05\t0.1\np2\t0.4\t0.069282\t0.173205\n"
       "p3\t0.5\t0.0737893\t0.147579\neps2\t0.2\t0.183612\t0.918061\n"
       "gam1\t0.05\t0.0502494\t1.00499\n",
       "model: multi-season, 3 occasions, 100 sites\nestimated: psi p2 p3 eps2 gam1\n"
       "fixed: p1=1 eps1=0 gam2=1\n"},
      // Another parameter's target and test; the options of a stochastic run change nothing.
      {"--constant p --target-se p=0.01 --null p=0.25 --alpha 0.01 -- -5 200 0.4 0.3 0.3 0.3 "
       "0.3 0.3 STOCH SEED=3 QUIET",
       "parameter\tvalue\tse\tcv\npsi\t0.4\t0.0437321\t0.10933\np\t0.3\t0.0304266\t0.101422\n"
       "sites_needed\t1852\npower\t0.175544\n",
       "model: single-season, 5 occasions, 200 sites\nestimated: psi p\nfixed: none\n"},
      {"--constant pA,pB,rA,rB1,rB2 -- 3 500 0.5 0.6 0.3 0.4 0.4 0.4 0.3 0.3 0.3 0.6 0.6 0.6 "
       "0.5 0.5 0.5 0.4 0.4 0.4 2SP",
       "parameter\tvalue\tse\tcv\npsiA\t0.5\t0.0289955\t0.0579911\n"
       "psiB1\t0.6\t0.0476259\t0.0793765\npsiB2\t0.3\t0.0572769\t0.190923\n"
       "pA\t0.4\t0.0526628\t0.131657\npB\t0.3\t0.0593228\t0.197743\n"
       "rA\t0.6\t0.030305\t0.0505084\nrB1\t0.5\t0.0389948\t0.0779896\n"
       "rB2\t0.4\t0.0463353\t0.115838\n",
       "model: two-species, 3 occasions, 500 sites\n"
       "estimated: psiA psiB1 psiB2 pA pB rA rB1 rB2\nfixed: none\n"},
  };
  for (const auto& c : cases) {
    const DesignRun run = run_tool(c.command);
    EXPECT_EQ(run.status, 0) << c.command;
    EXPECT_EQ(run.out, c.out) << c.command;
    EXPECT_EQ(run.err, c.err) << c.command;
    EXPECT_FALSE(run.wrote_files) << c.command;
  }
}

TEST(DesignTool, RefusalsNameTheProblemInOneLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"-- 1 60 0.4 0.3",
       "the histories cannot separate psi and p1: the information matrix is singular for this "
       "design"},
      {"-- 3 100 0.5 0.3 0.4 0.5 0.1 0.2 0.05 0.1",
       "the histories cannot separate psi, p1, p3, eps2, gam1 and gam2: the information matrix "
       "is singular for this design"},
      {"-- 2 50 0.4 0.3 0.3 LAMBDA=3", "'LAMBDA=3': the count model is not supported"},
      {"-- 2 50 0.4 0.3 0.3 SIMTYPE",
       "'SIMTYPE': site-by-site runs are not supported (no expected frequencies)"},
      {"-- 2 50 0.4 0.3 0.3 NCOVS=1 0.8 SIMTYPE",
       "'NCOVS=1': site-by-site runs with covariates are not supported (no expected frequencies)"},
      {"2 50 0.4 0.3 0.3", "no occusim2 command line: give the model after '--' (see --help)"},
      {"--constant p -- 3 60 0.4 0.3 0.3 0.2",
       "--constant p: the values of block p on the command line differ (p1=0.3, p3=0.2)"},
      {"--constant eps -- 3 60 0.4 0.3 0.3 0.2",
       "--constant eps: this model has no block eps (its blocks: p)"},
      {"--budget 100 -- 3 60 0.4 0.3 0.3 0.2",
       "--budget needs the single-season model with one p for every visit"},
      {"--budget 100 --constant p -- 3 100 0.5 0.3 0.3 0.3 0.1 0.2 0.05 0.1",
       "--budget needs the single-season model with one p for every visit"},
      {"--budget 100 --visits 1-4 -- 2 60 0.4 0.3 0.3",
       "--visits '1-4': expected A-B with 2 <= A <= B <= 16 (one visit cannot separate psi from "
       "p)"},
      {"--visits 2-4 -- 2 60 0.4 0.3 0.3", "--visits needs --budget or --target-se"},
      {"--first-visit-cost 2 --target-se 0.1 -- 2 60 0.4 0.3 0.3",
       "--first-visit-cost needs --budget, or --target-se with --visits"},
      // A budget that buys no whole site at some number of visits of the table.
      {"--budget 0.5 --constant p -- 2 60 0.4 0.3 0.3",
       "--budget 0.5 buys no site of 2 visits (one costs 2 visits); give a budget of 2 or more"},
      {"--budget 5 --constant p -- 2 60 0.4 0.3 0.3",
       "--budget 5 buys no site of 6 visits (one costs 6 visits); give --visits 2-5 or a budget "
       "of 10 or more"},
      {"--budget 400 --first-visit-cost 1e300 --constant p -- 2 60 0.4 0.3 0.3",
       "--budget 400 buys no site of 2 visits (one costs 1e+300 visits); give a budget of 1e+300 "
       "or more"},
      // A cost past the largest number prints no 'inf'.
      {"--constant p --target-se 0.05 --visits 2-3 --first-visit-cost 1e308 -- 2 60 0.4 0.3 0.3",
       "--first-visit-cost 1e+308: 968 sites of 2 visits cost more than the largest number"},
      {"--budget 1e300 --constant p -- 2 60 0.4 0.3 0.3",
       "--budget 1e+300 buys more than 1e14 sites of 2 visits"},
      {"--budget 100 --visits 2-4294967299 -- 2 60 0.4 0.3 0.3",
       "--visits '2-4294967299': expected A-B with 2 <= A <= B <= 16 (one visit cannot separate "
       "psi from p)"},
      {"--budget 100 --visits 2-3x -- 2 60 0.4 0.3 0.3",
       "--visits '2-3x': expected A-B with 2 <= A <= B <= 16 (one visit cannot separate psi from "
       "p)"},
      {"-- 2 1e-320 0.4 0.3 0.3", "N '1e-320': expected a number of sites, 1 or more"},
      {"--null 5 -- 2 60 0.4 0.3 0.3",
       "--null 5: the value under test must lie between 0 and 1 (every parameter is a "
       "probability)"},
      {"--null p=-0.1 -- 2 60 0.4 0.3 0.3",
       "--null p=-0.1: the value under test must lie between 0 and 1 (every parameter is a "
       "probability)"},
      {"--target-se 0.05 --visits 2-4 -- 3 60 0.4 0.3 0.3 0.2",
       "--visits needs the single-season model with one p for every visit"},
      {"--target-se q=0.1 -- 2 60 0.4 0.3 0.3",
       "--target-se: q is not an estimated parameter of this design"},
      {"--target-se 0 -- 2 60 0.4 0.3 0.3", "--target-se 0: the standard error must be above 0"},
      {"--alpha 0.1 -- 2 60 0.4 0.3 0.3", "--alpha needs --null"},
      {"--null -- 2 60 0.4 0.3 0.3", "--null needs a value"},
      {"--null 0.2 --null 0.3 -- 2 60 0.4 0.3 0.3", "--null is given twice"},
      {"--sites 20 -- 2 60 0.4 0.3 0.3", "unknown option '--sites' (see --help)"},
      {"-- 2 60 0.4 0.3 x", "argument 5 'x' is neither a number nor an option"},
      {"-- 2 60 0.4 0.3 0.3 STOHCASTIC",
       "argument 6 'STOHCASTIC' is neither a number nor an option; did you mean STOCHASTIC?"},
      {"-- 2 60 0.4 0.3 1.3",
       "argument 5 (p of occasion 2) is 1.3; a probability must lie between 0 and 1"},
      {"-- 2 0 0.4 0.3 0.3", "N '0': expected a number of sites, 1 or more"},
      {"-- 2.5 60 0.4 0.3 0.3", "T '2.5': expected a whole number of occasions, 1 or more"},
      {"-- 3 60 0.4 0.3 0.3",
       "T=3 needs 3 detection values (arguments 4 to 6); the command line has 2 before its first "
       "option"},
      {"-- 2 60 0.4 0.3 0.3 2SP", "the 2SP layout needs 15 values for T=2; the command line has 6"},
      // A method count past the int range once wrapped into a negative layout size.
      {"-- 2 50 0.4 0.3 0.3 METH=99999999999",
       "the METH=2147483647 layout needs 4294967297 values for T=2; the command line has 6"},
      {"-- 2 60 0.4 0.3 0.3 SSOCC METH=2",
       "2SP, SSOCC and METH=M name different models: give one of them"},
      {"-- 17 60 0.4 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3",
       "a single-season tree of 17 occasions is too large for the design "
       "computation (at most 16 occasions)"},
      // A two-species line one value short: its option word stands where the last value
      // belongs.
      {"-- 2 100 0.5 0.6 0.3 0.4 0.5 0.3 0.4 0.6 0.7 0.5 0.6 0.4 2SP",
       "the two-species layout for T=2 needs 13 values after N; the command line has 12 before "
       "'2SP': a value is missing"},
      {"-- 2 60 0.5 0.5 0.5 NSTATES=2 QUIET 0.3",
       "the NSTATES=2 layout needs 9 values for T=2; the command line has 8"},
      // Squeezed between 0 and the share of state 2: no step of either way keeps the digits.
      {"-- 1 100 1e-13 0.9999999999998 0 0.5 0.4 0 0.2 0.3 NSTATES=3",
       "psi01_1=1e-13 leaves too little room to 0 or 1 (or to the shares of the "
       "other states) for its derivatives: its standard error cannot be computed to the digits "
       "printed"},
      {"-- 1 100 0.6 0.4 0 0.5 0.4 0 0.2 0.3 NSTATES=3",
       "psi01_1 and the other probabilities that split the same sites add up to 1 or more; state "
       "0 needs a share above 0"},
  };
  for (const auto& [command, message] : cases) {
    const DesignRun run = run_tool(command);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, format("occusim2-design: %s\n", message)) << command;
    EXPECT_FALSE(run.wrote_files) << command;
  }
}

// The blocks that --help names for each model are exactly those --constant accepts: the names
// before ';' on the model's line against the block list of the tool's own refusal.
// Designs past the sizes that run in seconds are refused before any computation, with the
// largest size that runs: trees of 30 occasions or more (past the program's own limit, which
// once came without the tool's name), trees past the tool's limits, and multistate designs whose
// tree leaves times parameters are too many.
TEST(DesignTool, TooLargeDesignsAreRefusedUpFrontWithTheLargestThatRuns) {
  auto repeat = [](int n, const char* value) {
    std::string out;
    for (int k = 0; k < n; ++k) out += std::string(" ") + value;
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"-- 30 60 0.4" + repeat(30, "0.3"),
       "a single-season tree of 30 occasions is too large for the design computation (at most "
       "16 occasions)"},
      {"-- -31 60 0.4" + repeat(31, "0.3") + " QUIET",
       "a single-season tree of 31 occasions is too large for the design computation (at most "
       "16 occasions)"},
      {"-- 6 100 0.5" + repeat(18, "0.3") + repeat(6, "0.8") + " METH=3",
       "a multi-method tree of 6 occasions is too large for the design computation (at most 5 "
       "occasions with 3 methods)"},
      {"-- 8 100 0.3 0.2" + repeat(42, "0.2") + repeat(48, "0.3") + " NSTATES=3",
       "a general multistate tree of 8 occasions is too large for the design computation (at "
       "most 7 occasions with 3 states)"},
      {"-- 11 100 0.6" + repeat(10, "0.1") + repeat(10, "0.7") + repeat(11, "0.2") +
           repeat(11, "0.5") + " NSTATES=2",
       "a general multistate design of 11 occasions and 43 parameters is too large to compute "
       "in seconds (4.19e+06 tree leaves for each evaluation of each parameter); with as many "
       "parameters at most 9 occasions, or make blocks constant (--constant)"},
      {"-- 7 100 0.6 0.4" + repeat(36, "0.5") + repeat(7, "0.5") + repeat(7, "0.6") +
           repeat(7, "0.7") + " MULTISTATE MULTISEASON",
       "a breeding-state multistate design of 7 occasions and 59 parameters is too large to "
       "compute in seconds (4.78e+06 tree leaves for each evaluation of each parameter); with "
       "as many parameters at most 6 occasions, or make blocks constant (--constant)"},
  };
  for (const auto& [command, message] : cases) {
    const DesignRun run = run_tool(command);
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, format("occusim2-design: %s\n", message.c_str())) << command;
    EXPECT_FALSE(run.wrote_files) << command;
  }
  // With fewer parameters (blocks made constant) a breeding-state design of 7 occasions runs.
  const DesignRun constant =
      run_tool("--constant psi1,psi2,R1,R2,dlta,p1,p2 -- 7 100 0.6 0.4" + repeat(6, "0.2") +
               repeat(6, "0.3") + repeat(6, "0.7") + repeat(6, "0.8") + repeat(6, "0.6") +
               repeat(6, "0.75") + repeat(7, "0.5") + repeat(7, "0.6") + repeat(7, "0.7") +
               " MULTISTATE MULTISEASON");
  EXPECT_EQ(constant.status, 0) << constant.err;
}

TEST(DesignTool, HelpNamesTheBlocksEachModelAccepts) {
  const DesignRun help = run_tool("--help");
  ASSERT_EQ(help.status, 0);
  const std::pair<const char*, const char*> models[] = {
      {"single-season", "2 60 0.4 0.3 0.3"},
      {"multi-season", "2 60 0.4 0.3 0.3 0.1 0.2"},
      {"METH=2", "2 100 0.6 0.3 0.4 0.5 0.6 0.8 0.7 METH=2"},
      {"SSOCC", "2 100 0.6 0.4 0.8 0.5 0.5 SSOCC"},
      {"2SP", "2 100 0.5 0.6 0.3 0.4 0.5 0.3 0.4 0.6 0.7 0.5 0.6 0.4 0.3 2SP"},
      {"MULTISTATE", "2 100 0.6 0.4 0.5 0.5 0.6 0.7 0.8 0.8 MULTISTATE"},
      {"MULTISTATE MULTISEASON",
       "2 100 0.6 0.4 0.2 0.3 0.7 0.8 0.6 0.75 0.5 0.5 0.6 0.6 0.7 0.7 MULTISTATE MULTISEASON"},
      {"NSTATES=2", "2 100 0.6 0.1 0.7 0 0 0.5 0.5 NSTATES=2"},
  };
  for (const auto& [label, command] : models) {
    SCOPED_TRACE(label);
    const std::string key = format("\n      %s: ", label);
    const size_t at = help.out.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t end = help.out.find('\n', at + key.size());
    std::string names = help.out.substr(at + key.size(), end - at - key.size());
    names = names.substr(0, names.find(';'));
    std::vector<std::string> named = words(names);
    std::sort(named.begin(), named.end());
    const DesignRun run = run_tool(format("--constant nosuch -- %s", command));
    const std::string lead = "its blocks: ";
    const size_t from = run.err.find(lead);
    ASSERT_NE(from, std::string::npos) << run.err;
    std::string list = run.err.substr(from + lead.size());
    list = list.substr(0, list.find(')'));
    std::replace(list.begin(), list.end(), ',', ' ');
    std::vector<std::string> accepted = words(list);
    // In a multi-method layout p names every method's block.
    if (std::string(label) == "METH=2") accepted.push_back("p");
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(named, accepted);
  }
}

TEST(DesignTool, VersionIsTheProjectsVersion) {
  const DesignRun run = run_tool("--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, format("occusim2-design %s\n", OCCUSIM2_VERSION));
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(run.wrote_files);
}

TEST(DesignTool, HelpDocumentsEveryOptionWithAnExample) {
  const DesignRun run = run_tool("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("usage: occusim2-design [OPTIONS] -- T N psi p p p", 0), 0u);
  for (const char* option : {"--constant", "--target-se", "--null", "--alpha", "--budget",
                             "--first-visit-cost", "--visits", "--help", "--version", "Example:"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  // The example of the help text runs.
  const size_t at = run.out.find("  occusim2-design ");
  ASSERT_NE(at, std::string::npos);
  std::string example = run.out.substr(at + 18);
  example.erase(std::remove(example.begin(), example.end(), '\\'), example.end());
  EXPECT_EQ(run_tool(example).status, 0) << example;
}

}  // namespace
