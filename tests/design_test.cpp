// occusim2-design: the standard errors against the closed form of MacKenzie and Royle (2005),
// the information from the trees against the independent calculator of history
// probabilities for every model, the spread of maximum-likelihood estimates from stochastic
// runs of occusim2, and the exact bytes of the tool's output and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "design.h"
#include "history_probabilities.h"
#include "settings.h"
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
  return psi / N *
         ((1.0 - psi) + (1.0 - p_star) / (p_star - K * p * std::pow(1.0 - p, K - 1)));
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
    v::Breeding m = v::breeding_single_season(val("psi0_1", "psi0"), val("R0_1", "R0"), dlta, p1, p2);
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
      derivative[j][text] = (-up2.at(text) + 8 * up.at(text) - 8 * down.at(text) +
                             down2.at(text)) / (12 * h);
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
      {"single season, p fixed at 1 on occasion 2", "3 60 0.4 0.2 1 0.5", {}, occupancy(3, false),
       3},
      {"multi-season, constant p", "3 100 0.5 0.4 0.4 0.4 0.1 0.2 0.05 0.1", {"p"},
       occupancy(3, true), 6},
      {"multi-season, eps1 fixed at 0", "4 100 0.6 0.5 0.5 0.5 0.5 0 0.2 0.3 0.1 0.15 0.2",
       {"p"}, occupancy(4, true), 7},
      {"multi-method", "2 100 0.6 0.3 0.4 0.5 0.6 0.8 0.7 METH=2", {}, multimethod(2, 2), 7},
      {"correlated, constant p", "4 100 0.6 0.4 0.8 0.5 0.5 0.5 0.5 SSOCC", {"p"}, correlated(4),
       4},
      {"two species", "2 100 0.5 0.6 0.3 0.4 0.5 0.3 0.4 0.6 0.7 0.5 0.6 0.4 0.3 2SP", {},
       two_species(2), 13},
      {"breeding, single season", "2 100 0.6 0.4 0.5 0.5 0.6 0.7 0.8 0.8 MULTISTATE", {},
       breeding(2, false), 8},
      {"breeding, multi-season",
       "3 100 0.6 0.4 0.2 0.3 0.7 0.8 0.6 0.75 0.3 0.35 0.4 0.5 0.55 0.6 0.5 0.5 0.5 0.6 0.6 0.6 "
       "0.7 0.7 0.7 MULTISTATE MULTISEASON",
       {"dlta", "p1", "p2"}, breeding(3, true), 17},
      {"general, two states", "3 100 0.6 0.1 0.2 0.7 0.8 0 0 0 0.5 0.5 0.5 NSTATES=2", {"p11"},
       general(2, 3), 6},
      {"general, three states",
       "3 100 0.3 0.25 0.2 0.25 0.3 0.3 0.4 0.35 0.3 0.35 0.2 0.25 0.5 0.45 0 0 0 0.5 0.5 0.5 0.4 "
       "0.4 0.4 0 0 0 0 0 0 0.35 0.35 0.35 NSTATES=3",
       {"p11", "p12", "p22"}, general(3, 3), 17},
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

}  // namespace
