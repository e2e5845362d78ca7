// occusim2-design: standard errors of a model's parameters for a survey design, from the
// history probabilities that the program's own deterministic trees give for one site.
#include "design/design.h"

#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "draws/draws.h"
#include "driver/occusim2.h"
#include "models/single_species.h"
#include "models/two_species.h"
#include "output/output.h"
#include "settings/settings.h"
#include "study/information.h"

namespace occusim {

namespace {

// Largest trees the tool walks: every evaluation is a whole tree, and a standard error needs
// a handful of evaluations per parameter.
constexpr int kMaxBinaryPositions = 16;
// Two species use two bits per occasion in the history code, so 8 occasions give 16 bits, the same
// width as kMaxBinaryPositions.
constexpr int kMaxTwoSpeciesOccasions = 8;
// Leaf limit of the multistate trees, checked as 9^T for the breeding model and S^(2T) for the
// general one. For example, breeding T=7 gives 4782969 leaves and passes, while T=8 gives 43046721
// and is refused; with S=2, T=11 (4194304) passes and T=12 does not.
constexpr double kMaxMultistateLeaves = 1 << 23;
// Smallest eigenvalue of the information scaled to unit diagonal that still counts as
// information: derivatives are good to about 1e-12, so an exact singularity shows as 1e-13
// or less, while a design at 1e-9 would already inflate a standard error 30000-fold.
constexpr double kSingular = 1e-9;
// Visits a budget table may ask for (the tree of K visits has 3^K / 2 nodes).
constexpr int kMaxBudgetVisits = 16;

// Printed by run_design only when --help comes before '--'; after '--' the word belongs to the
// occusim2 line.
const char* const kHelp =
    "usage: occusim2-design [OPTIONS] -- T N psi p p p ... [occusim2 options]\n"
    "\n"
    "Expected standard errors of the parameters of an occupancy model for a survey design,\n"
    "from the history probabilities of occusim2's own deterministic tree. The model and the\n"
    "design are an occusim2 command line, given after '--': single-season, multi-season,\n"
    "multi-method (METH=M), correlated (SSOCC), two-species (2SP) and both multistate\n"
    "models (MULTISTATE, NSTATES=S). Every cell of the layout is one parameter, except\n"
    "cells of value exactly 0 or 1, which stay fixed.\n"
    "\n"
    "Output (standard output, tab-separated): the header 'parameter value se cv' and one\n"
    "row per estimated parameter; then the lines that the options below ask for. A summary\n"
    "of the model goes to the standard error stream.\n"
    "\n"
    "Options:\n"
    "  --constant NAME[,NAME...]  make each named block of values one parameter, named\n"
    "                             after the block; its values must be equal. Blocks: p,\n"
    "                             eps, gam; theta and p1..pM (METH=M; p names them all);\n"
    "                             p (SSOCC); pA, pB, rA, rB1, rB2 (2SP); psi0..psi2,\n"
    "                             R0..R2, dlta, p1, p2 (MULTISTATE); psiRS, pOS (NSTATES=S)\n"
    "  --target-se [NAME=]VALUE   add 'sites_needed <n>': the fewest sites whose standard\n"
    "                             error of NAME (default psi) is at most VALUE\n"
    "  --null [NAME=]VALUE        add 'power <v>': power of the two-sided Wald test of\n"
    "                             NAME (default psi) = VALUE at the design\n"
    "  --alpha A                  level of that test (default 0.05)\n"
    "  --budget E                 single-season model with constant p: for K visits from A\n"
    "                             to B, E / (K - 1 + C) sites; adds the table\n"
    "                             'visits sites se_psi' and 'best_visits <K>'\n"
    "  --first-visit-cost C       cost of a site's first visit in visits (default 1)\n"
    "  --visits A-B               numbers of visits of the budget table (default 2-10)\n"
    "  --help                     print this text and exit\n"
    "\n"
    "Example: standard error of psi for 60 sites and 4 visits with psi 0.4 and p 0.3, the\n"
    "sites needed for a standard error of 0.05, and the best number of visits for a budget\n"
    "of 400 visits when a site's first visit costs 2:\n"
    "  occusim2-design --constant p --target-se 0.05 --budget 400 --first-visit-cost 2 \\\n"
    "      -- 4 60 0.4 0.3 0.3 0.3 0.3\n";

// The attribute lets the compiler check each call's arguments against its printf format.
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string text_of(const char* format, ...) {
  // vsnprintf cuts any longer text to 511 characters plus the terminating zero.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A whole word that is a finite number.
bool parse_number(const std::string& word, double& value) {
  // An empty word must be refused here: strtod would leave 'end' at the terminating zero and read
  // it as 0.
  if (word.empty()) return false;
  char* end = nullptr;
  // Trailing characters leave 'end' on a non-zero character and fail; "inf" and "nan" parse but
  // fail the isfinite test.
  value = std::strtod(word.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

// One cell of a model's layout before the parameters are formed.
struct LayoutCell {
  // Name as printed and as given to --constant and --target-se, for example "p3" or "rB1_2".
  std::string name;
  std::string block;  // empty for a cell that is a block of its own
  // Points into one of the Design's tables, so it stays valid only while that vector is neither
  // reassigned nor resized.
  double* where;
  // Other cells that split the same count, which margin_of subtracts together with this one; only
  // the general multistate model fills them.
  std::vector<double*> siblings;
};

// The option words of occusim2 (any word holding one of these is an option, as the driver
// tests them).
const char* const kKeywords[] = {"2SP",     "STOCH",      "QUIET",       "quiet",   "LIST",
                                 "HIST",    "P0MISS",     "METH",        "SSOCC",   "NOBS",
                                 "NSTATES", "MULTISTATE", "MULTISEASON", "SIMTYPE", "SDHF",
                                 "K=",      "LAMBDA=",    "SEED",        "seed",    "NCOVS"};

// A match anywhere in the word counts, not only at its start: "xSEEDy" is an option word, while a
// plain number never holds these letters.
bool is_option(const std::string& word) {
  for (const char* k : kKeywords) {
    if (word.find(k) != std::string::npos) return true;
  }
  return false;
}

// The integer after "KEY=" in an option word; false when it is no whole number.
bool option_integer(const std::string& word, const char* key, long& value) {
  // Callers test that 'key' is in the word before calling. For example "NSTATES=4" gives 4, while
  // "NSTATES4" and "METH=2x" return false.
  const size_t at = word.find(key);
  const char* text = word.c_str() + at + std::strlen(key);
  if (*text != '=') return false;
  char* end = nullptr;
  value = std::strtol(text + 1, &end, 10);
  return end != text + 1 && *end == '\0';
}

// The layout's values in command-line order, taken one at a time.
struct Values {
  // Holds a reference: the vector must outlive the reader. take() does not check bounds, so
  // lay_out relies on layout_size having matched the count of values.
  const std::vector<double>& all;
  size_t next = 0;
  double take() { return all[next++]; }
};

// Name of the cell of 'block' at occasion (or method) 'index': p3, eps2, and rB1_3 or psi01_2
// when the block's name ends in a digit.
std::string indexed(const std::string& block, int index) {
  // For example indexed("p", 3) is "p3", and indexed("rB1", 2) is "rB1_2", so that the occasion
  // does not run into the block's own digit.
  const bool digit_end = !block.empty() && std::isdigit(static_cast<unsigned char>(block.back()));
  return text_of(digit_end ? "%s_%d" : "%s%d", block.c_str(), index);
}

// Number of values after N in the model's layout.
size_t layout_size(const Design& d, bool multiseason) {
  // Must agree value for value with what lay_out takes. For example, single season with T=4 needs
  // 5 values and multi-season needs 11 (psi, 4 p, 3 eps, 3 gam). The general model with S=3 and
  // T=2 needs 2 first transitions, 6 later ones and 12 detections: 20 in all.
  const size_t T = d.T;
  const size_t S = d.states;
  switch (d.model) {
    case DesignModel::general:
      return (S - 1) + S * (S - 1) * (T - 1) + (S - 1) * S * T;
    case DesignModel::breeding:
      return 2 + 3 * T + (multiseason ? 6 * (T - 1) : 0);
    case DesignModel::two_species:
      return 3 + 5 * T;
    case DesignModel::correlated:
      return 3 + T;
    case DesignModel::multi_method:
      return 1 + static_cast<size_t>(d.methods) * T + T;
    case DesignModel::single_season:
      return 1 + T;
    case DesignModel::multi_season:
      return 3 * T - 1;
  }
  return 0;
}

// Fills the design's tables from the values and lists their cells.
std::vector<LayoutCell> lay_out(Design& d, const std::vector<double>& values, bool multiseason) {
  // Each table is sized before any pointer to it is taken, and it is not touched again here, so
  // every LayoutCell::where stays valid in the Design that is returned.
  Values v{values};
  std::vector<LayoutCell> cells;
  const int T = d.T;
  auto cell = [&](const std::string& name, const std::string& block, double* where) {
    *where = v.take();
    cells.push_back({name, block, where, {}});
  };
  switch (d.model) {
    case DesignModel::single_season:
    case DesignModel::multi_season:
      // eps and gam use indices 1 to T-1, and gam_table[0] holds psi, hence T+1 slots.
      d.pa_table.assign(T, 0.0);
      d.eps_table.assign(T + 1, 0.0);
      d.gam_table.assign(T + 1, 0.0);
      cell("psi", "", &d.gam_table[0]);
      for (int k = 1; k <= T; ++k) cell(indexed("p", k), "p", &d.pa_table[k - 1]);
      if (d.model == DesignModel::multi_season) {
        for (int k = 1; k < T; ++k) cell(indexed("eps", k), "eps", &d.eps_table[k]);
        for (int k = 1; k < T; ++k) cell(indexed("gam", k), "gam", &d.gam_table[k]);
      }
      break;
    case DesignModel::multi_method: {
      const int M = d.methods;
      d.top.assign(1, 0.0);
      // Stored occasion-major: with M=2, cell p2_3 lands at (3-1)*2 + (2-1) = 5.
      d.pa_table.assign(static_cast<size_t>(T) * M, 0.0);
      d.eps_table.assign(T, 0.0);
      cell("psi", "", &d.top[0]);
      for (int m = 1; m <= M; ++m) {
        const std::string block = indexed("p", m);
        for (int j = 1; j <= T; ++j) {
          cell(indexed(block, j), block, &d.pa_table[static_cast<size_t>(j - 1) * M + (m - 1)]);
        }
      }
      for (int j = 1; j <= T; ++j) cell(indexed("theta", j), "theta", &d.eps_table[j - 1]);
      break;
    }
    case DesignModel::correlated:
      d.pa_table.assign(T, 0.0);
      // At least 3 slots, because psi, ssPsi1 and ssPsi2 take gam_table[0..2] even when T is 1.
      d.eps_table.assign(std::max(T + 1, 3), 0.0);
      d.gam_table.assign(std::max(T + 1, 3), 0.0);
      cell("psi", "", &d.gam_table[0]);
      cell("ssPsi1", "", &d.gam_table[1]);
      cell("ssPsi2", "", &d.gam_table[2]);
      for (int k = 1; k <= T; ++k) cell(indexed("p", k), "p", &d.pa_table[k - 1]);
      break;
    case DesignModel::two_species: {
      d.top.assign(3, 0.0);
      // Five blocks of T cells each, block after block: with T=3, rB1_2 sits at 3*3 + 1 = 10.
      d.pa_table.assign(5 * static_cast<size_t>(T), 0.0);
      cell("psiA", "", &d.top[0]);
      cell("psiB1", "", &d.top[1]);
      cell("psiB2", "", &d.top[2]);
      const char* blocks[5] = {"pA", "pB", "rA", "rB1", "rB2"};
      for (int b = 0; b < 5; ++b) {
        for (int k = 1; k <= T; ++k) {
          cell(indexed(blocks[b], k), blocks[b], &d.pa_table[static_cast<size_t>(b) * T + k - 1]);
        }
      }
      break;
    }
    case DesignModel::breeding: {
      const size_t cols = static_cast<size_t>(T);
      d.ms_psi.assign(3, std::vector<double>(cols, 0.0));
      d.ms_R = d.ms_psi;
      d.ms_p = d.ms_psi;
      d.ms_dlta.assign(cols, 0.0);
      // Without MULTISEASON a site keeps its state: adults stay, breeders stay breeders.
      for (int t = 1; t < T; ++t) {
        d.ms_psi[1][t] = 1.0;
        d.ms_psi[2][t] = 1.0;
        d.ms_R[2][t] = 1.0;
      }
      // The first occasion's psi and R for state 0 are always read, whether or not the run is
      // multi-season.
      cell("psi0_1", "psi0", &d.ms_psi[0][0]);
      cell("R0_1", "R0", &d.ms_R[0][0]);
      if (multiseason) {
        for (int s = 0; s < 3; ++s) {
          const std::string block = text_of("psi%d", s);
          for (int t = 1; t < T; ++t) cell(indexed(block, t + 1), block, &d.ms_psi[s][t]);
        }
        for (int s = 0; s < 3; ++s) {
          const std::string block = text_of("R%d", s);
          for (int t = 1; t < T; ++t) cell(indexed(block, t + 1), block, &d.ms_R[s][t]);
        }
      }
      for (int t = 0; t < T; ++t) cell(indexed("dlta", t + 1), "dlta", &d.ms_dlta[t]);
      for (int t = 0; t < T; ++t) cell(indexed("p1", t + 1), "p1", &d.ms_p[1][t]);
      for (int t = 0; t < T; ++t) cell(indexed("p2", t + 1), "p2", &d.ms_p[2][t]);
      break;
    }
    case DesignModel::general: {
      const int S = d.states;
      const size_t cols = static_cast<size_t>(T);
      d.gen_psi.assign(S, Table(S, std::vector<double>(cols, 0.0)));
      d.gen_p = d.gen_psi;
      // The siblings of a transition r to s are the other non-zero destinations u of the same r
      // and t, so 1 minus their sum is the share left to state 0. With S=3, psi01_1 has the
      // sibling psi02_1.
      auto transition = [&](int r, int s, int t) {
        const std::string block = text_of("psi%d%d", r, s);
        cell(indexed(block, t + 1), block, &d.gen_psi[r][s][t]);
        for (int u = 1; u < S; ++u) {
          if (u != s) cells.back().siblings.push_back(&d.gen_psi[r][u][t]);
        }
      };
      // At the first occasion only state 0 is a source, so t=0 takes S-1 values and not S*(S-1).
      for (int s = 1; s < S; ++s) transition(0, s, 0);
      for (int r = 0; r < S; ++r) {
        for (int s = 1; s < S; ++s) {
          for (int t = 1; t < T; ++t) transition(r, s, t);
        }
      }
      for (int o = 1; o < S; ++o) {
        for (int s = 0; s < S; ++s) {
          for (int t = 0; t < T; ++t) {
            // Detection of observed state o given true state s; its siblings are the other
            // non-zero observations of the same s and t, which leave the share observed as 0.
            const std::string block = text_of("p%d%d", o, s);
            cell(indexed(block, t + 1), block, &d.gen_p[o][s][t]);
            for (int u = 1; u < S; ++u) {
              if (u != o) cells.back().siblings.push_back(&d.gen_p[u][s][t]);
            }
          }
        }
      }
      break;
    }
  }
  return cells;
}

// Room a parameter has to move: its distance to 0 and 1, and the complement that the other
// splits of the same count leave (state 0 of the general model).
double margin_of(const DesignParameter& q) {
  // For example, a value of 0.3 with one sibling at 0.6 gives min(0.3, 0.7, 1-0.3-0.6) = 0.1. A
  // constant block loops over each of its cells, keeping the smallest room.
  double margin = std::min(q.value, 1.0 - q.value);
  for (size_t i = 0; i < q.cells.size(); ++i) {
    double rest = 1.0 - *q.cells[i];
    for (const double* s : q.siblings[i]) rest -= *s;
    margin = std::min(margin, rest);
  }
  return margin;
}

// Groups the cells into parameters: cells of value 0 or 1 are fixed, the cells of a block
// named in 'constant' share one parameter.
int form_parameters(Design& d, const std::vector<LayoutCell>& cells,
                    const std::vector<std::string>& constant) {
  // Every cell is range-checked first, so a bad value is reported even when a --constant name is
  // also wrong.
  std::set<std::string> blocks;
  for (const auto& c : cells) {
    if (!c.block.empty()) blocks.insert(c.block);
    const double value = *c.where;
    if (value < 0.0 || value > 1.0) {
      return refuse("%s=%g is a probability outside 0 to 1", c.name.c_str(), value);
    }
  }
  const std::set<std::string> shared(constant.begin(), constant.end());
  for (const auto& name : shared) {
    // The message lists the model's block names sorted, as the set keeps them.
    if (blocks.count(name) != 0) continue;
    std::string list;
    for (const auto& b : blocks) list += (list.empty() ? "" : ", ") + b;
    return refuse("--constant %s: this model has no block %s (its blocks: %s)", name.c_str(),
                  name.c_str(), list.empty() ? "none" : list.c_str());
  }
  for (const auto& c : cells) {
    const double value = *c.where;
    // A shared block must hold one value on every cell, so the block is either all fixed (all 0 or
    // all 1) or becomes one estimated parameter.
    const bool joined = shared.count(c.block) != 0;
    if (joined) {
      for (const auto& other : cells) {
        if (other.block == c.block && *other.where != value) {
          return refuse(
              "--constant %s: the values of block %s on the command line differ (%s=%g, %s=%g)",
              c.block.c_str(), c.block.c_str(), c.name.c_str(), value, other.name.c_str(),
              *other.where);
        }
      }
    }
    // Exactly 0 or 1 is not estimated: the value stays in its table and is only reported under
    // "fixed".
    if (value == 0.0 || value == 1.0) {
      d.fixed.push_back(c.name + "=" + text_of("%g", value));
      continue;
    }
    // A shared block is one parameter named after the block; any other cell is a parameter of its
    // own. The search appends further cells of the block to the same parameter.
    const std::string name = joined ? c.block : c.name;
    auto found = std::find_if(d.parameters.begin(), d.parameters.end(),
                              [&](const DesignParameter& q) { return q.name == name; });
    if (found == d.parameters.end()) {
      d.parameters.push_back({name, value, {}, {}});
      found = d.parameters.end() - 1;
    }
    // 'cells' and 'siblings' grow together, so index i of one matches index i of the other in
    // margin_of.
    found->cells.push_back(c.where);
    found->siblings.push_back(c.siblings);
  }
  for (const auto& q : d.parameters) {
    // With no margin the derivative step would be 0. For example, two detections of the same true
    // state at 0.4 and 0.6 leave observation 0 no share and are refused.
    if (margin_of(q) <= 0.0) {
      return refuse(
          "%s and the other probabilities that split the same sites add up to 1 or more; "
          "state 0 needs a share above 0",
          q.name.c_str());
    }
  }
  if (d.parameters.empty()) return refuse("the model has no parameter to estimate");
  return 0;
}

// Used in the summary and in refusals about the tree's size and layout.
const char* model_name(const Design& d) {
  switch (d.model) {
    case DesignModel::general:
      return "general multistate";
    case DesignModel::breeding:
      return "breeding-state multistate";
    case DesignModel::two_species:
      return "two-species";
    case DesignModel::correlated:
      return "correlated (SSOCC)";
    case DesignModel::multi_method:
      return "multi-method";
    case DesignModel::single_season:
      return "single-season";
    case DesignModel::multi_season:
      return "multi-season";
  }
  return "";
}

// fa * a + fb * b over the histories of either (a history missing from one counts 0 there).
std::map<long long, double> combine(const std::map<long long, double>& a, double fa,
                                    const std::map<long long, double>& b, double fb) {
  // The keys are history codes; a code in only one map keeps the other's share at 0, so all
  // histories of either map appear in the result.
  std::map<long long, double> out;
  for (const auto& [code, value] : a) out[code] += fa * value;
  for (const auto& [code, value] : b) out[code] += fb * value;
  return out;
}

// Writes every cell of the parameter but leaves q.value alone, so the caller can restore the value
// from it.
void set_parameter(DesignParameter& q, double value) {
  for (double* c : q.cells) *c = value;
}

// Eigenvalues 'lambda' and eigenvectors (columns of 'vectors') of the symmetric matrix 'a',
// with Eigen's solver, as the study engine's planning uses.
void eigen_symmetric(const DesignMatrix& a, DesignRow& lambda, DesignMatrix& vectors) {
  // Eigen's self-adjoint solver returns the eigenvalues in increasing order; column k of 'vectors'
  // belongs to lambda[k].
  const size_t n = a.size();
  Eigen::MatrixXd m(n, n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) m(i, j) = a[i][j];
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(m);
  lambda.resize(n);
  vectors.assign(n, DesignRow(n, 0.0));
  for (size_t k = 0; k < n; ++k) {
    lambda[k] = eigen.eigenvalues()[k];
    for (size_t i = 0; i < n; ++i) vectors[i][k] = eigen.eigenvectors()(i, k);
  }
}

// Standard normal distribution function, mean 0 and variance 1.
double normal_cdf(double x) {
  return boost::math::cdf(boost::math::normal_distribution<double>(), x);
}

// A parameter named in an option, with its value: "VALUE" (psi) or "NAME=VALUE".
struct Named {
  std::string name = "psi";
  double value = 0;
  bool given = false;
};

// Splits at the first '=': "0.05" keeps the default name psi, while "p=0.3" names p. "=0.3" leaves
// an empty name and is refused.
int parse_named(const char* option, const std::string& word, Named& out) {
  const size_t eq = word.find('=');
  std::string number = word;
  if (eq != std::string::npos) {
    out.name = word.substr(0, eq);
    number = word.substr(eq + 1);
  }
  if (!parse_number(number, out.value) || out.name.empty()) {
    return refuse("%s '%s': expected VALUE or NAME=VALUE with a number", option, word.c_str());
  }
  out.given = true;
  return 0;
}

// Names are those form_parameters gave: a shared block is found by its block name, not by its
// cells' names.
int index_of(const Design& d, const char* option, const std::string& name, size_t& index) {
  for (size_t j = 0; j < d.parameters.size(); ++j) {
    if (d.parameters[j].name == name) {
      index = j;
      return 0;
    }
  }
  return refuse("%s: %s is not an estimated parameter of this design", option, name.c_str());
}

// The tool's own options, before "--".
struct Options {
  // Each *_given flag records that the option was written, so parse_options can refuse options
  // that need another one.
  std::vector<std::string> constant;
  Named target;
  Named null;
  double alpha = 0.05;
  bool alpha_given = false;
  double budget = 0;
  bool budget_given = false;
  double first_cost = 1.0;
  bool first_cost_given = false;
  int visits_from = 2;
  int visits_to = 10;
  bool visits_given = false;
};

// Each option takes the next word as its value, so a value that starts with "--" is still read as
// a value.
int parse_options(const std::vector<std::string>& args, Options& o) {
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Every word before '--' must be an option; a stray number here would otherwise be lost.
    if (option.rfind("--", 0) != 0) {
      return refuse("'%s' is no option; the occusim2 command line goes after '--'", option.c_str());
    }
    const bool known = option == "--constant" || option == "--target-se" || option == "--null" ||
                       option == "--alpha" || option == "--budget" ||
                       option == "--first-visit-cost" || option == "--visits";
    if (!known) return refuse("unknown option '%s' (see --help)", option.c_str());
    if (i + 1 >= args.size()) return refuse("%s needs a value", option.c_str());
    const std::string& value = args[++i];
    // --constant may repeat and its names accumulate; any other option given twice is refused.
    if (option != "--constant" && !seen.insert(option).second) {
      return refuse("%s is given twice", option.c_str());
    }
    double number = 0;
    if (option == "--constant") {
      size_t start = 0;
      while (true) {
        const size_t comma = value.find(',', start);
        const std::string name = value.substr(start, comma - start);
        if (name.empty()) return refuse("--constant '%s': an empty block name", value.c_str());
        o.constant.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (option == "--target-se") {
      if (parse_named("--target-se", value, o.target) != 0) return 1;
      if (!(o.target.value > 0)) {
        return refuse("--target-se %s: the standard error must be above 0", value.c_str());
      }
    } else if (option == "--null") {
      if (parse_named("--null", value, o.null) != 0) return 1;
    } else if (option == "--alpha") {
      if (!parse_number(value, number) || !(number > 0 && number < 1)) {
        return refuse("--alpha '%s': expected a level between 0 and 1", value.c_str());
      }
      o.alpha = number;
      o.alpha_given = true;
    } else if (option == "--budget") {
      if (!parse_number(value, number) || !(number > 0)) {
        return refuse("--budget '%s': expected a number of visits above 0", value.c_str());
      }
      o.budget = number;
      o.budget_given = true;
    } else if (option == "--first-visit-cost") {
      if (!parse_number(value, number) || !(number > 0)) {
        return refuse("--first-visit-cost '%s': expected a cost above 0 (in visits)",
                      value.c_str());
      }
      o.first_cost = number;
      o.first_cost_given = true;
    } else {
      // sscanf returns 2 only for "A-B" with nothing after it: "3-8" passes, "3-8x" returns 3 and
      // "5" returns 1, both refused.
      int from = 0;
      int to = 0;
      char tail = 0;
      if (std::sscanf(value.c_str(), "%d-%d%c", &from, &to, &tail) != 2 || from < 2 || to < from ||
          to > kMaxBudgetVisits) {
        return refuse(
            "--visits '%s': expected A-B with 2 <= A <= B <= %d (one visit cannot separate psi "
            "from p)",
            value.c_str(), kMaxBudgetVisits);
      }
      o.visits_from = from;
      o.visits_to = to;
      o.visits_given = true;
    }
  }
  // These options only change what --null or --budget compute, so alone they are refused.
  if (o.alpha_given && !o.null.given) return refuse("--alpha needs --null");
  if ((o.first_cost_given || o.visits_given) && !o.budget_given) {
    return refuse("%s needs --budget", o.first_cost_given ? "--first-visit-cost" : "--visits");
  }
  return 0;
}

// Standard error of one site for the parameter at 'index' (refusal printed when singular).
int site_se(Design& d, size_t index, double& se1) {
  // The information of one site (N=1) gives the standard error per site; for N sites it shrinks by
  // sqrt(N), since the information is N times as large.
  std::vector<double> se;
  if (standard_errors(d, site_information(d), 1.0, se) != 0) return 1;
  se1 = se[index];
  return 0;
}

// The visits-for-budget table of a single-season design with constant p.
int budget_table(const Design& d, const Options& o, std::string& out) {
  // run_design has already checked the model; this test adds that every visit has the same p. psi
  // is read from gam_table[0], where lay_out stores it.
  const bool single = d.model == DesignModel::single_season;
  const double psi_value = d.gam_table.empty() ? 0.0 : d.gam_table[0];
  const double p = d.pa_table.empty() ? 0.0 : d.pa_table[0];
  bool constant_p = single;
  for (double v : d.pa_table) constant_p = constant_p && v == p;
  if (!constant_p) {
    return refuse("--budget needs the single-season model with one p for every visit");
  }
  out += "\nvisits\tsites\tse_psi\n";
  int best = 0;
  double best_se = 0;
  for (int K = o.visits_from; K <= o.visits_to; ++K) {
    // Sites the budget pays for at K visits, possibly fractional: with E=400, C=2 and K=4, 400 /
    // (3 + 2) = 80 sites.
    const double sites = o.budget / (K - 1 + o.first_cost);
    // Builds the occusim2 line "K sites psi p ... p" (K copies of p). %.17g writes each value so
    // that it reads back exactly, and the constant "p" makes the visits one parameter, as in the
    // tool's example.
    std::vector<std::string> words = {std::to_string(K), text_of("%.17g", sites),
                                      text_of("%.17g", psi_value)};
    for (int k = 0; k < K; ++k) words.push_back(text_of("%.17g", p));
    Design plan;
    if (read_design(words, {"p"}, plan) != 0) return 1;
    size_t index = 0;
    if (index_of(plan, "--budget", "psi", index) != 0) return 1;
    double se1 = 0;
    if (site_se(plan, index, se1) != 0) return 1;
    // The fractional count of sites is used as it stands, so neighbouring K compare on the same
    // budget.
    const double se = se1 / std::sqrt(sites);
    out += text_of("%d\t%.6g\t%.6g\n", K, sites, se);
    // Only a strictly smaller standard error replaces the best, so a tie keeps the fewer visits.
    if (best == 0 || se < best_se) {
      best = K;
      best_se = se;
    }
  }
  out += text_of("best_visits\t%d\n", best);
  return 0;
}

// An empty list prints as "none", so the summary line never ends bare.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out.empty() ? "none" : out;
}

// Only the first '--' splits the line; any later '--' is passed on as a word of the occusim2
// command.
int run_design(int argc, char** argv) {
  std::vector<std::string> mine;
  std::vector<std::string> command;
  bool after = false;
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    if (!after && word == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!after && word == "--") {
      after = true;
      continue;
    }
    (after ? command : mine).push_back(word);
  }
  if (!after) {
    return refuse("no occusim2 command line: give the model after '--' (see --help)");
  }
  Options o;
  if (parse_options(mine, o) != 0) return 1;
  Design d;
  // The --constant names go to read_design, which expands "p" for multi-method and checks each
  // name against the model's blocks.
  if (read_design(command, o.constant, d) != 0) return 1;
  size_t target_index = 0;
  size_t null_index = 0;
  if (o.target.given && index_of(d, "--target-se", o.target.name, target_index) != 0) return 1;
  if (o.null.given && index_of(d, "--null", o.null.name, null_index) != 0) return 1;
  // Checked before the information is computed, so a wrong model is refused before the costly tree
  // walks.
  if (o.budget_given && d.model != DesignModel::single_season) {
    return refuse("--budget needs the single-season model with one p for every visit");
  }

  // Computed once and used for the table, --target-se and --null; only --budget walks trees of its
  // own.
  const DesignMatrix information = site_information(d);
  std::vector<double> se;
  if (standard_errors(d, information, d.N, se) != 0) return 1;
  std::string out = "parameter\tvalue\tse\tcv\n";
  for (size_t j = 0; j < d.parameters.size(); ++j) {
    const auto& q = d.parameters[j];
    // Estimated values lie strictly between 0 and 1, because 0 and 1 are fixed, so the cv never
    // divides by zero.
    out += text_of("%s\t%.6g\t%.6g\t%.6g\n", q.name.c_str(), q.value, se[j], se[j] / q.value);
  }
  if (o.target.given) {
    // Back to the standard error of one site: se for N sites times sqrt(N).
    const double se1 = se[target_index] * std::sqrt(d.N);
    // A ratio above 1e7 would need more than (1e7)^2 = 1e14 sites, a count sites_needed is not
    // asked to search.
    if (se1 / o.target.value > 1e7) {
      return refuse("--target-se %g: more than 1e14 sites would be needed", o.target.value);
    }
    out += text_of("sites_needed\t%lld\n", sites_needed(se1, o.target.value));
  }
  if (o.null.given) {
    const double power =
        wald_power(d.parameters[null_index].value, o.null.value, se[null_index], o.alpha);
    out += text_of("power\t%.6g\n", power);
  }
  if (o.budget_given && budget_table(d, o, out) != 0) return 1;

  // Written only after every part succeeded, so a refusal leaves standard output empty.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::vector<std::string> names;
  for (const auto& q : d.parameters) names.push_back(q.name);
  std::string shape = text_of("%d occasion%s", d.T, d.T == 1 ? "" : "s");
  if (d.model == DesignModel::multi_method) shape += text_of(", %d methods", d.methods);
  if (d.model == DesignModel::general) shape += text_of(", %d states", d.states);
  std::fprintf(stderr, "model: %s, %s, %g sites\nestimated: %s\nfixed: %s\n", model_name(d),
               shape.c_str(), d.N, join_names(names).c_str(), join_names(d.fixed).c_str());
  // The exit status is 1 when flushing or any write to standard output failed.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace

// On success the Design holds the model, its tables and its parameters, whose cells point into
// those tables.
int read_design(const std::vector<std::string>& words, const std::vector<std::string>& constant,
                Design& d) {
  // First the line must be one that occusim2 itself would run: its mistakes get occusim2's
  // refusals. A line too short for any model is left to the layout checks below.
  if (words.size() >= 4) {
    // check_command_line takes mutable char* arguments, so a copy of the words supplies them and
    // lives until the call returns; argv[0] is the program name and argc counts it.
    std::vector<std::string> copy(words);
    std::vector<char*> argv{const_cast<char*>("occusim2")};
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (check_command_line(static_cast<int>(copy.size()) + 1, argv.data()) != 0) return 1;
  }
  // The positional values come before the first option word, as the program reads them.
  size_t positional = 0;
  while (positional < words.size() && !is_option(words[positional])) ++positional;
  std::vector<std::string> options(words.begin() + positional, words.end());
  bool multiseason = false;
  bool has_2sp = false;
  bool has_ssocc = false;
  long methods = 0;
  long states = 0;
  bool has_states = false;
  bool has_multistate = false;
  // Flags are set for every option word. NSTATES is tested before METH, and the two are exclusive
  // within one word.
  for (const auto& w : options) {
    if (w.find("NCOVS") != std::string::npos) {
      return refuse(
          "'%s': site-by-site runs with covariates are not supported (no expected frequencies)",
          w.c_str());
    }
    if (w.find("SIMTYPE") != std::string::npos) {
      return refuse("'%s': site-by-site runs are not supported (no expected frequencies)",
                    w.c_str());
    }
    if (w.find("LAMBDA=") != std::string::npos) {
      return refuse("'%s': the count model is not supported", w.c_str());
    }
    if (w.find("NSTATES") != std::string::npos) {
      if (!option_integer(w, "NSTATES", states) || states < 2 || states > 10) {
        return refuse("'%s': expected NSTATES=S with S from 2 to 10", w.c_str());
      }
      has_states = true;
    } else if (w.find("METH") != std::string::npos) {
      if (!option_integer(w, "METH", methods) || methods < 1 || methods > kMaxBinaryPositions) {
        return refuse("'%s': expected METH=M with M from 1 to %d", w.c_str(), kMaxBinaryPositions);
      }
    }
    if (w.find("MULTISTATE") != std::string::npos) has_multistate = true;
    if (w.find("MULTISEASON") != std::string::npos) multiseason = true;
    if (w.find("2SP") != std::string::npos) has_2sp = true;
    if (w.find("SSOCC") != std::string::npos) has_ssocc = true;
  }
  // Refused models first: their values (NCOVS coefficients) may follow the options.
  for (size_t k = positional; k < words.size(); ++k) {
    if (!is_option(words[k])) {
      return refuse("'%s' (word %zu of the occusim2 command line) follows the options",
                    words[k].c_str(), k + 1);
    }
  }
  if (positional < 2) {
    return refuse("the occusim2 command line needs T and N before the model's values");
  }
  double t_value = 0;
  // T must be a non-zero whole number of magnitude at most 1000; a negative T is taken by its
  // magnitude.
  if (!parse_number(words[0], t_value) || t_value != std::trunc(t_value) || t_value == 0 ||
      std::fabs(t_value) > 1000) {
    return refuse("T '%s': expected a whole number of occasions, 1 or more", words[0].c_str());
  }
  d.T = static_cast<int>(std::fabs(t_value));
  if (!parse_number(words[1], d.N) || !(d.N > 0)) {
    return refuse("N '%s': expected a number of sites above 0", words[1].c_str());
  }
  // METH=1 does not count as a model word; NSTATES or MULTISTATE outrank all three, as the order
  // of the branches below shows.
  const int model_words = (has_2sp ? 1 : 0) + (has_ssocc ? 1 : 0) + (methods >= 2 ? 1 : 0);
  if (!has_states && !has_multistate && model_words > 1) {
    return refuse("2SP, SSOCC and METH=M name different models: give one of them");
  }
  if (has_states) {
    d.model = DesignModel::general;
    d.states = static_cast<int>(states);
  } else if (has_multistate) {
    d.model = DesignModel::breeding;
  } else if (has_2sp) {
    d.model = DesignModel::two_species;
  } else if (has_ssocc) {
    d.model = DesignModel::correlated;
  } else if (methods >= 2) {
    d.model = DesignModel::multi_method;
    d.methods = static_cast<int>(methods);
  } else {
    // More than T+1 values means multi-season. For example, with T=4, 5 values are single season
    // and 11 multi-season, while 7 is taken as multi-season and then refused by the count check
    // with both counts in the message.
    const size_t given = positional - 2;
    d.model = given > static_cast<size_t>(d.T) + 1 ? DesignModel::multi_season
                                                   : DesignModel::single_season;
  }
  if (methods == 1 && d.model == DesignModel::multi_season) {
    return refuse("METH=1 reads no multi-season values: give T N psi p1..pT");
  }
  const int T = d.T;
  bool too_big = false;
  switch (d.model) {
    case DesignModel::two_species:
      too_big = T > kMaxTwoSpeciesOccasions;
      break;
    case DesignModel::breeding:
      // Each occasion of the breeding model multiplies the tree by 9, so 9^T bounds its leaves.
      too_big = std::pow(9.0, T) > kMaxMultistateLeaves;
      break;
    case DesignModel::general:
      too_big = std::pow(static_cast<double>(d.states), 2.0 * T) > kMaxMultistateLeaves;
      break;
    default:
      // Binary models hold one history bit per occasion and method; the tree has 2 to that power
      // leaves.
      too_big = static_cast<long long>(T) * d.methods > kMaxBinaryPositions;
  }
  if (too_big) {
    return refuse("a %s tree of %d occasions is too large for the design computation",
                  model_name(d), T);
  }
  // The cells are counted before any value is parsed, so a wrong count is reported before a bad
  // number.
  const size_t needed = layout_size(d, multiseason);
  const size_t given = positional - 2;
  if (given != needed) {
    if (d.model == DesignModel::single_season || d.model == DesignModel::multi_season) {
      return refuse(
          "the occupancy layout for T=%d needs %d values after N (single season) or %d "
          "(multi-season); the command line has %zu",
          T, T + 1, 3 * T - 1, given);
    }
    return refuse("the %s layout for T=%d needs %zu values after N; the command line has %zu",
                  model_name(d), T, needed, given);
  }
  std::vector<double> values(given);
  for (size_t k = 0; k < given; ++k) {
    if (!parse_number(words[k + 2], values[k])) {
      return refuse("'%s' (word %zu of the occusim2 command line) is not a number",
                    words[k + 2].c_str(), k + 3);
    }
  }
  // Fills the Design's tables; the cells it returns point into them.
  const std::vector<LayoutCell> cells = lay_out(d, values, multiseason);
  // In a multi-method layout "p" names every method's block: p constant over the occasions.
  std::vector<std::string> blocks;
  for (const auto& name : constant) {
    if (d.model == DesignModel::multi_method && name == "p") {
      for (int m = 1; m <= d.methods; ++m) blocks.push_back(indexed("p", m));
    } else {
      blocks.push_back(name);
    }
  }
  return form_parameters(d, cells, blocks);
}

// Works through the driver's global state (determ, NUMOCC, pa, eps, gam, METH, SSOCC, nper, nx and
// ms_leaves), which every call overwrites. The result maps each history code to its probability
// for one site.
std::map<long long, double> history_probabilities(Design& d) {
  determ = 1;
  std::map<long long, double> out;
  const int T = d.T;
  if (d.model == DesignModel::breeding || d.model == DesignModel::general) {
    NUMOCC = T;
    // The multistate recursions write their leaves into 'out' through this pointer, which is
    // cleared again before returning.
    ms_leaves = &out;
    if (d.model == DesignModel::breeding) {
      NSTATES = 3;
      mscap1(1.0, 1, 0, d.ms_psi, d.ms_R, d.ms_p, d.ms_dlta, 0);
    } else {
      NSTATES = d.states;
      mscap2a(1.0, 0, 0, d.gen_psi, d.gen_p, 0);
    }
    ms_leaves = nullptr;
    return out;
  }
  // The tables are copied into the driver's globals on every call, so changes that set_parameter
  // makes to the Design take effect on the next evaluation.
  pa = d.pa_table;
  eps = d.eps_table;
  gam = d.gam_table;
  METH = d.model == DesignModel::multi_method ? d.methods : 0;
  SSOCC = d.model == DesignModel::correlated ? 1 : 0;
  nper = T * (d.model == DesignModel::multi_method ? d.methods : 1);
  const int bits = d.model == DesignModel::two_species ? 2 * T : nper;
  // One slot per history code: with T=4 in a single-season model, 16 codes. The array is cleared
  // before the tree adds to it.
  nx.assign(static_cast<size_t>(1) << bits, 0.0);
  switch (d.model) {
    case DesignModel::two_species: {
      // The driver's two-species branch splits the site into the four occupancy groups before
      // the tree; the same splits, without its console lines.
      const double a = binoml(1.0, d.top[0]);
      const double not_a = 1.0 - a;
      const double both = binoml(a, d.top[1]);
      const double b_only = binoml(not_a, d.top[2]);
      nx[0] = not_a - b_only;
      caphis2(0, a - both, 1, 0, -1, -1);
      caphis2(0, b_only, 1, -1, -1, T);
      caphis2(0, both, 1, 2 * T, 3 * T, 4 * T);
      break;
    }
    case DesignModel::correlated:
      caphis_scorr(0, 1.0, 1, 0, 0);
      break;
    case DesignModel::multi_method: {
      // The unoccupied share goes straight to code 0, the history of no detection, and only the
      // occupied share walks the tree.
      const double occupied = binoml(1.0, d.top[0]);
      nx[0] = 1.0 - occupied;
      caphis(0, occupied, 1, 0);
      break;
    }
    default:
      caphis(0, 1.0, 1, 0);
  }
  // Codes are added in increasing order, so the hint at the end places each entry without a
  // search.
  for (size_t code = 0; code < nx.size(); ++code) out.emplace_hint(out.end(), code, nx[code]);
  return out;
}

// Pr(h) is a polynomial in every parameter: of degree 1 in a single cell (each cell splits a
// path at most once), of degree up to the number of its cells (times T for ssPsi) in a
// constant block. Central differences of a polynomial have an error series in even powers of
// the step alone, which Richardson extrapolation removes term by term; the tableau stops
// when two successive levels agree to 1e-12 of the largest derivative, that is after two
// levels for a single cell and after about half the degree for a block. The first step is a
// tenth, or half of the room the parameter has to 0, 1 and its complement, so every
// evaluation is a valid model (the multistate trees cut branches of no sites). Rounding
// costs about 1e-16 / step, far below 1e-8 of the derivative.
std::map<long long, double> history_derivatives(Design& d, size_t j) {
  // q.value is the parameter's value before any step, and set_parameter restores it after each
  // pair of evaluations.
  DesignParameter& q = d.parameters[j];
  const double value = q.value;
  // For example, a value of 0.3 with a margin of 0.1 gives a first step of 0.05, and 0.5 with a
  // margin of 0.5 gives 0.1.
  double h = std::min(0.1, 0.5 * margin_of(q));
  constexpr int kLevels = 10;
  std::vector<std::map<long long, double>> previous;
  for (int k = 0; k < kLevels; ++k, h /= 2) {
    // The cells are put back to the value after the pair, because the next parameter's derivatives
    // and the caller's probabilities read the same tables.
    set_parameter(q, value + h);
    const auto up = history_probabilities(d);
    set_parameter(q, value - h);
    const auto down = history_probabilities(d);
    set_parameter(q, value);
    std::vector<std::map<long long, double>> row(k + 1);
    // Central difference (Pr(h+) - Pr(h-)) / (2h) for every history code.
    row[0] = combine(up, 0.5 / h, down, -0.5 / h);
    double factor = 1.0;
    // Richardson level m removes the h^(2m) term: row[m] = (4^m row[m-1] - previous[m-1]) / (4^m -
    // 1). For m=1 that is (4 D(h/2) - D(h)) / 3.
    for (int m = 1; m <= k; ++m) {
      factor *= 4.0;
      row[m] = combine(row[m - 1], factor / (factor - 1), previous[m - 1], -1.0 / (factor - 1));
    }
    if (k >= 1) {
      double change = 0.0;
      double scale = 0.0;
      // 'change' is the largest change of any history's derivative between this level's best
      // estimate and the last one, and 'scale' is the largest derivative.
      for (const auto& [code, value_now] : combine(row[k], 1.0, previous[k - 1], -1.0)) {
        change = std::max(change, std::fabs(value_now));
      }
      for (const auto& entry : row[k]) scale = std::max(scale, std::fabs(entry.second));
      // When every derivative is 0 both sides are 0 and the loop stops at its second level.
      if (change <= 1e-12 * scale) return row[k];
    }
    previous = std::move(row);
  }
  // After ten levels without agreement, the most extrapolated estimate of the last row is
  // returned.
  return previous.back();
}

DesignMatrix site_information(Design& d) {
  const size_t n = d.parameters.size();
  const auto pr = history_probabilities(d);
  // Progress is shown only when standard error is a terminal and histories times parameters exceed
  // 200000.
  const bool progress = isatty(2) != 0 && pr.size() * n > 200000;
  std::vector<std::map<long long, double>> derivative(n);
  for (size_t j = 0; j < n; ++j) {
    if (progress) std::fprintf(stderr, "\rderivatives: %zu of %zu", j + 1, n);
    derivative[j] = history_derivatives(d, j);
  }
  // Overwrites the progress text with spaces and returns to the line's start.
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  // Fisher information of one site: the sum over histories of g g' / Pr(h), where g holds the
  // derivatives of Pr(h) by each parameter.
  DesignMatrix info(n, DesignRow(n, 0.0));
  for (const auto& [code, probability] : pr) {
    // A history of probability 0 is skipped, as it would divide by zero; a NaN probability fails
    // the test too.
    if (!(probability > 0)) continue;
    DesignRow g(n);
    for (size_t j = 0; j < n; ++j) {
      // A code absent from a derivative map counts as a derivative of 0.
      const auto found = derivative[j].find(code);
      g[j] = found == derivative[j].end() ? 0.0 : found->second;
    }
    for (size_t a = 0; a < n; ++a) {
      // Only the lower triangle is summed; the loop below mirrors it, which halves the work and
      // keeps the matrix exactly symmetric.
      for (size_t b = 0; b <= a; ++b) info[a][b] += g[a] * g[b] / probability;
    }
  }
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < a; ++b) info[b][a] = info[a][b];
  }
  return info;
}

int standard_errors(const Design& d, const DesignMatrix& information, double N,
                    std::vector<double>& se) {
  // 'information' is for one site; N scales it to the whole design.
  const size_t n = information.size();
  // Scaled to unit diagonal, so that the test of singularity does not depend on the units.
  std::vector<std::string> involved;
  DesignRow scale(n);
  for (size_t j = 0; j < n; ++j) {
    // A zero diagonal means the histories do not depend on that parameter; it is named at once,
    // without the eigenvalues.
    scale[j] = std::sqrt(information[j][j]);
    if (!(scale[j] > 0)) involved.push_back(d.parameters[j].name);
  }
  DesignRow lambda;
  DesignMatrix vectors;
  if (involved.empty()) {
    DesignMatrix c(n, DesignRow(n));
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) c[a][b] = information[a][b] / (scale[a] * scale[b]);
    }
    eigen_symmetric(c, lambda, vectors);
    std::vector<bool> in(n, false);
    for (size_t k = 0; k < n; ++k) {
      // Only eigenvalues at or below kSingular mark a direction; parameters with a loading of at
      // least 0.1 on it are named.
      if (lambda[k] > kSingular) continue;
      for (size_t j = 0; j < n; ++j) in[j] = in[j] || std::fabs(vectors[j][k]) >= 0.1;
    }
    for (size_t j = 0; j < n; ++j) {
      if (in[j]) involved.push_back(d.parameters[j].name);
    }
  }
  if (!involved.empty()) {
    std::string list;
    for (size_t k = 0; k < involved.size(); ++k) {
      // For example, three names give "a, b and c", and two give "a and b".
      list += (k == 0 ? "" : k + 1 == involved.size() ? " and " : ", ") + involved[k];
    }
    return refuse(
        "the histories cannot separate %s: the information matrix is singular for this design",
        list.c_str());
  }
  se.assign(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    double variance = 0.0;
    // The inverse of the scaled matrix is V diag(1/lambda) V', so its diagonal is the sum of
    // v_jk^2 / lambda_k. Dividing by N for N sites and by scale_j^2 undoes the scaling, giving the
    // variance of parameter j.
    for (size_t k = 0; k < n; ++k) variance += vectors[j][k] * vectors[j][k] / lambda[k];
    se[j] = std::sqrt(variance / N) / scale[j];
  }
  return 0;
}

// Fewest n with se1 / sqrt(n) <= target. The guess is (se1 / target)^2 rounded up, and the two
// loops correct it for rounding. For example, se1=0.6 and target=0.05 give 144, since 0.6 /
// sqrt(143) is about 0.05017 and so above the target.
long long sites_needed(double se1, double target) {
  const double guess = std::ceil((se1 / target) * (se1 / target));
  long long n = std::max(1LL, static_cast<long long>(guess));
  while (n > 1 && se1 / std::sqrt(static_cast<double>(n - 1)) <= target) --n;
  while (se1 / std::sqrt(static_cast<double>(n)) > target) ++n;
  return n;
}

// Power of the two-sided Wald test of null at level alpha when the parameter is 'value'. For
// example, value 0.4, null 0.3, se 0.05 and alpha 0.05 give shift 2 and z about 1.96, so power is
// about 0.516. When value equals null the result is alpha.
double wald_power(double value, double null, double se, double alpha) {
  const double z = study::normal_quantile(1.0 - alpha / 2.0);
  const double shift = (value - null) / se;
  return normal_cdf(shift - z) + normal_cdf(-shift - z);
}

// An allocation failure anywhere in the run, for example the table of a large tree, ends in a
// refusal rather than an uncaught exception.
int design_main(int argc, char** argv) {
  program_name = "occusim2-design";
  try {
    return run_design(argc, argv);
  } catch (const std::bad_alloc&) {
    return refuse("out of memory: the design's tables cannot be allocated");
  }
}

}  // namespace occusim
