// occusim2-design: the model and design of an occusim2 command line, laid out as the
// program's own tables, and the history probabilities its deterministic trees give for one
// site.
#include "design/design.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "draws/draws.h"
#include "driver/occusim2.h"
#include "models/forward.h"
#include "models/single_species.h"
#include "models/two_species.h"
#include "output/output.h"
#include "settings/settings.h"

namespace occusim {

std::string text_of(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

bool parse_number(const std::string& word, double& value) {
  if (word.empty()) return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

double margin_of(const DesignParameter& q) {
  double margin = std::min(q.value, 1.0 - q.value);
  for (size_t i = 0; i < q.cells.size(); ++i) {
    double rest = 1.0 - *q.cells[i];
    for (const double* s : q.siblings[i]) rest -= *s;
    margin = std::min(margin, rest);
  }
  return margin;
}

void set_parameter(DesignParameter& q, double value) {
  for (double* c : q.cells) *c = value;
}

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

int index_of(const Design& d, const char* option, const std::string& name, size_t& index) {
  for (size_t j = 0; j < d.parameters.size(); ++j) {
    if (d.parameters[j].name == name) {
      index = j;
      return 0;
    }
  }
  return refuse("%s: %s is not an estimated parameter of this design", option, name.c_str());
}

namespace {

// Largest trees the tool walks: every evaluation is a whole tree, and a standard error needs
// a handful of evaluations per parameter.
constexpr int kMaxBinaryPositions = 16;
constexpr int kMaxTwoSpeciesOccasions = 8;
constexpr double kMaxMultistateLeaves = 1 << 23;

// One cell of a model's layout before the parameters are formed.
struct LayoutCell {
  std::string name;
  std::string block;  // empty for a cell that is a block of its own
  double* where;
  std::vector<double*> siblings;
};

// The option words of occusim2 (any word holding one of these is an option, as the driver
// tests them).
const char* const kKeywords[] = {"2SP",     "STOCH",      "QUIET",       "quiet",   "LIST",
                                 "HIST",    "P0MISS",     "METH",        "SSOCC",   "NOBS",
                                 "NSTATES", "MULTISTATE", "MULTISEASON", "SIMTYPE", "SDHF",
                                 "K=",      "LAMBDA=",    "SEED",        "seed",    "NCOVS"};

bool is_option(const std::string& word) {
  for (const char* k : kKeywords) {
    if (word.find(k) != std::string::npos) return true;
  }
  return false;
}

// The integer after "KEY=" in an option word; false when it is no whole number.
bool option_integer(const std::string& word, const char* key, long& value) {
  const size_t at = word.find(key);
  const char* text = word.c_str() + at + std::strlen(key);
  if (*text != '=') return false;
  char* end = nullptr;
  value = std::strtol(text + 1, &end, 10);
  return end != text + 1 && *end == '\0';
}

// The layout's values in command-line order, taken one at a time.
struct Values {
  const std::vector<double>& all;
  size_t next = 0;
  double take() { return all[next++]; }
};

// Name of the cell of 'block' at occasion (or method) 'index': p3, eps2, and rB1_3 or psi01_2
// when the block's name ends in a digit.
std::string indexed(const std::string& block, int index) {
  const bool digit_end = !block.empty() && std::isdigit(static_cast<unsigned char>(block.back()));
  return text_of(digit_end ? "%s_%d" : "%s%d", block.c_str(), index);
}

// Number of values after N in the model's layout.
size_t layout_size(const Design& d, bool multiseason) {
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
      d.eps_table.assign(std::max(T + 1, 3), 0.0);
      d.gam_table.assign(std::max(T + 1, 3), 0.0);
      cell("psi", "", &d.gam_table[0]);
      cell("ssPsi1", "", &d.gam_table[1]);
      cell("ssPsi2", "", &d.gam_table[2]);
      for (int k = 1; k <= T; ++k) cell(indexed("p", k), "p", &d.pa_table[k - 1]);
      break;
    case DesignModel::two_species: {
      d.top.assign(3, 0.0);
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
      auto transition = [&](int r, int s, int t) {
        const std::string block = text_of("psi%d%d", r, s);
        cell(indexed(block, t + 1), block, &d.gen_psi[r][s][t]);
        for (int u = 1; u < S; ++u) {
          if (u != s) cells.back().siblings.push_back(&d.gen_psi[r][u][t]);
        }
      };
      for (int s = 1; s < S; ++s) transition(0, s, 0);
      for (int r = 0; r < S; ++r) {
        for (int s = 1; s < S; ++s) {
          for (int t = 1; t < T; ++t) transition(r, s, t);
        }
      }
      for (int o = 1; o < S; ++o) {
        for (int s = 0; s < S; ++s) {
          for (int t = 0; t < T; ++t) {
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

// Groups the cells into parameters: cells of value 0 or 1 are fixed, the cells of a block
// named in 'constant' share one parameter.
int form_parameters(Design& d, const std::vector<LayoutCell>& cells,
                    const std::vector<std::string>& constant) {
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
    if (blocks.count(name) != 0) continue;
    std::string list;
    for (const auto& b : blocks) list += (list.empty() ? "" : ", ") + b;
    return refuse("--constant %s: this model has no block %s (its blocks: %s)", name.c_str(),
                  name.c_str(), list.empty() ? "none" : list.c_str());
  }
  for (const auto& c : cells) {
    const double value = *c.where;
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
    if (value == 0.0 || value == 1.0) {
      d.fixed.push_back(c.name + "=" + text_of("%g", value));
      continue;
    }
    const std::string name = joined ? c.block : c.name;
    auto found = std::find_if(d.parameters.begin(), d.parameters.end(),
                              [&](const DesignParameter& q) { return q.name == name; });
    if (found == d.parameters.end()) {
      d.parameters.push_back({name, value, {}, {}});
      found = d.parameters.end() - 1;
    }
    found->cells.push_back(c.where);
    found->siblings.push_back(c.siblings);
  }
  for (const auto& q : d.parameters) {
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

// Leaves of one evaluation of a multistate tree (the breeding-state tree without MULTISEASON
// keeps a site's state, so its leaves grow as 3^T), and the most that a design's parameters
// times those leaves may come to: each parameter's derivatives take a handful of evaluations,
// and the bounds keep a design to a few seconds.
double multistate_leaves(const Design& d, bool multiseason, int T) {
  if (d.model == DesignModel::breeding) return std::pow(multiseason ? 9.0 : 3.0, T);
  return std::pow(static_cast<double>(d.states), 2.0 * T);
}
constexpr double kMaxBreedingWork = 1.2e8;
constexpr double kMaxGeneralWork = 2e7;

// Refuses a multistate design whose tree leaves times parameters pass the bound, with the
// most occasions that as many parameters would allow.
int check_work(const Design& d, bool multiseason) {
  if (d.model != DesignModel::breeding && d.model != DesignModel::general) return 0;
  const double bound = d.model == DesignModel::breeding ? kMaxBreedingWork : kMaxGeneralWork;
  const double n = static_cast<double>(d.parameters.size());
  if (multistate_leaves(d, multiseason, d.T) * n <= bound) return 0;
  int largest = d.T - 1;
  while (largest > 1 && multistate_leaves(d, multiseason, largest) * n > bound) --largest;
  return refuse(
      "a %s design of %d occasions and %zu parameters is too large to compute in seconds (%.3g "
      "tree leaves for each evaluation of each parameter); with as many parameters at most %d "
      "occasions, or make blocks constant (--constant)",
      model_name(d), d.T, d.parameters.size(), multistate_leaves(d, multiseason, d.T), largest);
}

}  // namespace

int read_design(const std::vector<std::string>& words, const std::vector<std::string>& constant,
                Design& d) {
  // The positional values come before the first option word, as the program reads them.
  size_t positional = 0;
  while (positional < words.size() && !is_option(words[positional])) ++positional;
  double t_value = 0;
  const bool t_read = !words.empty() && parse_number(words[0], t_value) &&
                      t_value == std::trunc(t_value) && std::fabs(t_value) <= 1000;
  bool site_by_site = false;
  bool two_species = false;
  for (size_t k = positional; k < words.size(); ++k) {
    site_by_site = site_by_site || words[k].find("SIMTYPE") != std::string::npos;
    two_species = two_species || words[k].find("2SP") != std::string::npos;
  }
  // A two-species line one value short reaches its first option word where the program reads
  // the last value: say that a value is missing.
  if (two_species && t_read && t_value != 0) {
    const size_t needed = 3 + 5 * static_cast<size_t>(std::fabs(t_value));
    if (positional >= 2 && positional - 2 < needed && words.size() - 2 >= needed) {
      const size_t missing = needed - (positional - 2);
      return refuse(
          "the two-species layout for T=%d needs %zu values after N; the command line has %zu "
          "before '%s': %s missing",
          static_cast<int>(std::fabs(t_value)), needed, positional - 2, words[positional].c_str(),
          missing == 1 ? "a value is" : text_of("%zu values are", missing).c_str());
    }
  }
  // First the line must be one that occusim2 itself would run: its mistakes get occusim2's
  // refusals. A line too short for any model is left to the layout checks below, and so is a
  // tree of 30 occasions or more, past this tool's own limits (which name them).
  const bool beyond_limits = t_read && std::fabs(t_value) >= 30 && !site_by_site;
  if (words.size() >= 4 && !beyond_limits) {
    std::vector<std::string> copy(words);
    std::vector<char*> argv{const_cast<char*>("occusim2")};
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (check_command_line(static_cast<int>(copy.size()) + 1, argv.data()) != 0) return 1;
  }
  std::vector<std::string> options(words.begin() + positional, words.end());
  bool multiseason = false;
  bool has_2sp = false;
  bool has_ssocc = false;
  long methods = 0;
  long states = 0;
  bool has_states = false;
  bool has_multistate = false;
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
  if (!t_read || t_value == 0) {
    return refuse("T '%s': expected a whole number of occasions, 1 or more", words[0].c_str());
  }
  d.T = static_cast<int>(std::fabs(t_value));
  if (!parse_number(words[1], d.N) || !(d.N >= 1)) {
    return refuse("N '%s': expected a number of sites, 1 or more", words[1].c_str());
  }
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
    const size_t given = positional - 2;
    d.model = given > static_cast<size_t>(d.T) + 1 ? DesignModel::multi_season
                                                   : DesignModel::single_season;
  }
  if (methods == 1 && d.model == DesignModel::multi_season) {
    return refuse("METH=1 reads no multi-season values: give T N psi p1..pT");
  }
  const int T = d.T;
  // The largest T of this model's trees, and whether this one passes it.
  int largest = 0;
  switch (d.model) {
    case DesignModel::two_species:
      largest = kMaxTwoSpeciesOccasions;
      break;
    case DesignModel::breeding:
      while (std::pow(9.0, largest + 1) <= kMaxMultistateLeaves) ++largest;
      break;
    case DesignModel::general:
      while (std::pow(static_cast<double>(d.states), 2.0 * (largest + 1)) <= kMaxMultistateLeaves) {
        ++largest;
      }
      break;
    default:
      largest = kMaxBinaryPositions / d.methods;
  }
  if (T > largest) {
    if (d.model == DesignModel::multi_method) {
      return refuse(
          "a %s tree of %d occasions is too large for the design computation (at most %d "
          "occasions with %d methods)",
          model_name(d), T, largest, d.methods);
    }
    if (d.model == DesignModel::general) {
      return refuse(
          "a %s tree of %d occasions is too large for the design computation (at most %d "
          "occasions with %d states)",
          model_name(d), T, largest, d.states);
    }
    return refuse(
        "a %s tree of %d occasions is too large for the design computation (at most %d "
        "occasions)",
        model_name(d), T, largest);
  }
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
  if (form_parameters(d, cells, blocks) != 0) return 1;
  return check_work(d, multiseason);
}

HistoryList history_list(Design& d) {
  determ = 1;
  HistoryList out;
  const int T = d.T;
  if (d.model == DesignModel::breeding || d.model == DesignModel::general) {
    std::map<long long, double> leaves;
    NUMOCC = T;
    ms_leaves = &leaves;
    if (d.model == DesignModel::breeding) {
      NSTATES = 3;
      mscap1(d.root, 1, 0, d.ms_psi, d.ms_R, d.ms_p, d.ms_dlta, 0);
    } else {
      NSTATES = d.states;
      mscap2a(d.root, 0, 0, d.gen_psi, d.gen_p, 0);
    }
    ms_leaves = nullptr;
    out.codes.reserve(leaves.size());
    out.pr.reserve(leaves.size());
    for (const auto& [code, probability] : leaves) {
      out.codes.push_back(code);
      out.pr.push_back(probability / d.root);
    }
    return out;
  }
  pa = d.pa_table;
  eps = d.eps_table;
  gam = d.gam_table;
  METH = d.model == DesignModel::multi_method ? d.methods : 0;
  SSOCC = d.model == DesignModel::correlated ? 1 : 0;
  nper = T * (d.model == DesignModel::multi_method ? d.methods : 1);
  const int bits = d.model == DesignModel::two_species ? 2 * T : nper;
  nx.assign(static_cast<size_t>(1) << bits, 0.0);
  switch (d.model) {
    case DesignModel::two_species: {
      // The driver's two-species branch splits the site into the four occupancy groups before
      // the tree; the same splits, without its console lines.
      const double a = binoml(d.root, d.top[0]);
      const double not_a = d.root - a;
      const double both = binoml(a, d.top[1]);
      const double b_only = binoml(not_a, d.top[2]);
      nx[0] = not_a - b_only;
      forward_two_species(a - both, 0, -1, -1);
      forward_two_species(b_only, -1, -1, T);
      forward_two_species(both, 2 * T, 3 * T, 4 * T);
      break;
    }
    case DesignModel::correlated:
      forward_caphis_scorr(d.root);
      break;
    case DesignModel::multi_method: {
      const double occupied = binoml(d.root, d.top[0]);
      nx[0] = d.root - occupied;
      forward_caphis(occupied);
      break;
    }
    default:
      forward_caphis(d.root);
  }
  out.codes.resize(nx.size());
  for (size_t code = 0; code < nx.size(); ++code) out.codes[code] = static_cast<long long>(code);
  out.pr = nx;
  for (double& probability : out.pr) probability /= d.root;
  return out;
}

std::map<long long, double> history_probabilities(Design& d) {
  const HistoryList list = history_list(d);
  std::map<long long, double> out;
  for (size_t i = 0; i < list.codes.size(); ++i) {
    out.emplace_hint(out.end(), list.codes[i], list.pr[i]);
  }
  return out;
}

}  // namespace occusim
