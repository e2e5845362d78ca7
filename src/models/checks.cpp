// Checks of the command line made once, at the driver's check step: every word is a number or
// a known word, keyword values are numbers, counts can be sites and rows, the single-season and
// multi-season layouts are complete, and every value a layout reads as a probability is one.
#include "models/checks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"
#include "settings/settings.h"

namespace occusim {

namespace {

enum class Kind {
  Option,  // lowers the first option index
  Quiet,   // silences the run like QUIET, but does not end the values
  Inert    // no effect; where a layout reads it, it reads as 0
};

struct Keyword {
  const char* key;       // matched anywhere inside a word, case respected
  const char* spelling;  // the word as written in the usage text, offered by "did you mean"
  Kind kind;
  bool valued;  // KEYWORD=VALUE reads a number after the equals sign
};

// Every word the command line knows besides numbers; the option scan in occusim2.cpp gives
// the keywords their effects.
constexpr Keyword kKeywords[] = {
    {"2SP", "2SP", Kind::Option, false},
    {"STOCH", "STOCHASTIC", Kind::Option, false},
    {"QUIET", "QUIET", Kind::Option, false},
    {"LIST", "LIST", Kind::Option, false},
    {"HIST", "HIST", Kind::Option, false},
    {"P0MISS", "P0MISS", Kind::Option, false},
    {"METH", "METH=", Kind::Option, true},
    {"SSOCC", "SSOCC", Kind::Option, false},
    {"NOBS", "NOBS=", Kind::Option, true},
    {"NSTATES", "NSTATES=", Kind::Option, true},
    {"MULTISTATE", "MULTISTATE", Kind::Option, false},
    {"MULTISEASON", "MULTISEASON", Kind::Option, false},
    {"SIMTYPE", "SIMTYPE", Kind::Option, false},
    {"SDHF", "SDHF", Kind::Option, false},
    {"K=", "K=", Kind::Option, false},
    {"LAMBDA=", "LAMBDA=", Kind::Option, true},
    {"SEED", "SEED=", Kind::Option, true},
    {"seed", "seed=", Kind::Option, true},
    {"NCOVS", "NCOVS=", Kind::Option, true},
    {"TRUTH", "TRUTH", Kind::Option, false},
    {"quiet", "quiet", Kind::Quiet, false},
    {"NOMARK", "NOMARK", Kind::Inert, false},
};

// A number, or a word that holds one of the known words.
bool is_known(const char* word) {
  if (is_number(word)) return true;
  for (const Keyword& k : kKeywords) {
    if (std::strstr(word, k.key) != nullptr) return true;
  }
  return false;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Edits (insert, delete, replace, swap of neighbours) that turn 'a' into 'b'.
size_t edits(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The keyword's name before any equals sign.
std::string name_of(const char* text) {
  const char* eq = std::strchr(text, '=');
  return eq == nullptr ? std::string(text) : std::string(text, static_cast<size_t>(eq - text));
}

// The known word within two edits of 'word' (case ignored, and no more than a third of the
// keyword's letters), written as the usage text writes it, with the word's own "=value";
// "" when none is that close. Long words are no typing slips and are not compared.
std::string suggestion(const char* word) {
  if (std::strlen(word) > 40) return "";
  const std::string name = lower(name_of(word));
  const char* eq = std::strchr(word, '=');
  size_t best_edits = 3;
  const Keyword* best = nullptr;
  for (const Keyword& k : kKeywords) {
    for (const std::string& candidate : {name_of(k.spelling), name_of(k.key)}) {
      const size_t n = edits(name, lower(candidate));
      if (n <= 2 && n <= candidate.size() / 3 && n < best_edits) {
        best_edits = n;
        best = &k;
      }
    }
  }
  if (best == nullptr) return "";
  return name_of(best->spelling) + (eq != nullptr ? eq : "");
}

int check_words(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    const char* word = argv[k];
    if (!is_known(word)) {
      const std::string better = suggestion(word);
      if (!better.empty()) {
        return refuse("argument %d '%s' is neither a number nor an option; did you mean %s?", k,
                      word, better.c_str());
      }
      return refuse("argument %d '%s' is neither a number nor an option", k, word);
    }
    if (is_number(word)) continue;
    for (const Keyword& key : kKeywords) {
      if (!key.valued) continue;
      std::string prefix = key.key;
      if (prefix.back() != '=') prefix += '=';
      if (std::strncmp(word, prefix.c_str(), prefix.size()) == 0 &&
          !is_number(word + prefix.size())) {
        return refuse("argument %d '%s': the value after %s must be a number", k, word,
                      prefix.c_str());
      }
    }
  }
  return 0;
}

// The last argument that holds 'key', or 0.
int last_word_with(int argc, char** argv, const char* key) {
  int found = 0;
  for (int k = 1; k < argc; ++k) {
    if (std::strstr(argv[k], key) != nullptr) found = k;
  }
  return found;
}

// The number of sites, NOBS and NCOVS: counts a run can hold, options it uses.
int check_counts(const CommandLine& c) {
  const bool multistate = MS2 != 0 || MULTISTATE != 0;
  const bool counts = !multistate && c.lambda > 0;
  // The site-by-site simulation of the single-species models (caphis3).
  const bool site_by_site = !multistate && !counts && TWOSP == 0 && SIMTYPE == 2;
  const bool tree = MS2 != 0 || (MULTISTATE != 0 ? SIMTYPE != 2 : !counts && !site_by_site);
  if (c.N < 0) {
    return refuse("argument 2 (the number of sites) is %s; it must be 0 or more", c.argv[2]);
  }
  if (determ == 0 && tree && c.N != std::floor(c.N)) {
    return refuse(
        "argument 2 (the number of sites) is %s; a stochastic tree run needs a whole "
        "number of sites",
        c.argv[2]);
  }
  if (NOBS < 1) {
    const int k = last_word_with(c.argc, c.argv, "NOBS");
    return refuse("argument %d '%s': NOBS, the rows per site, must be 1 or more", k, c.argv[k]);
  }
  const int covariates = last_word_with(c.argc, c.argv, "NCOVS");
  if (covariates != 0 && !site_by_site) {
    return refuse(
        "argument %d '%s' would be ignored: only a single-species site-by-site run "
        "(SIMTYPE) uses site covariates",
        covariates, c.argv[covariates]);
  }
  return 0;
}

// "argument 7" or "arguments 7 to 9".
std::string positions(long long first, long long last) {
  char text[80];
  if (first == last) {
    std::snprintf(text, sizeof text, "argument %lld", first);
  } else {
    std::snprintf(text, sizeof text, "arguments %lld to %lld", first, last);
  }
  return text;
}

// Single-season and multi-season layouts (also site by site): T detection values, then none,
// T - 1 extinction values, or T - 1 extinction and T - 1 colonization values, all before the
// first option. Words that are no numbers after the last number (NOMARK, "quietly") are
// options in the user's eyes and are not counted.
int check_season_values(const CommandLine& c) {
  const long long T = c.T;
  long long last = 3;
  for (int k = 4; k < c.first_option; ++k) {
    if (is_number(c.argv[k])) last = k;
  }
  const long long values = last - 3;
  if (values < T) {
    return refuse(
        "T=%lld needs %lld detection value%s (%s); the command line has %lld before its "
        "first option",
        T, T, T == 1 ? "" : "s", positions(4, T + 3).c_str(), values);
  }
  const long long extra = values - T;
  if (extra == 0 || (T >= 2 && (extra == T - 1 || extra == 2 * (T - 1)))) return 0;
  const std::string where = positions(T + 4, last);
  if (T <= 1) {
    return refuse("T=%lld takes no values after argument %lld; the command line has %lld (%s)", T,
                  T + 3, extra, where.c_str());
  }
  return refuse(
      "T=%lld takes 0, %lld or %lld values after its detection values (one season; "
      "extinction; extinction and colonization); the command line has %lld (%s)",
      T, T - 1, 2 * (T - 1), extra, where.c_str());
}

enum class Value {
  Psi,
  PsiA,
  PsiB1,
  PsiB2,
  SsPsi1,
  SsPsi2,
  Detection,
  TwoSpecies,
  MethodDetection,
  Theta,
  Extinction,
  Colonization
};

// One probability a layout reads: its argument and what it is.
struct Read {
  long long arg = 0;  // 0: the slot is read from no argument
  Value what = Value::Psi;
  long long a = 0;
  long long b = 0;
  bool detection = false;  // a detection value of a single-species tree (P0MISS applies)
};

std::string label(const Read& r) {
  static const char* const kNames[] = {"psi", "psiA", "psiB1", "psiB2", "ssPsi1", "ssPsi2"};
  static const char* const kBlocks[] = {"pA", "pB", "rA", "rB1", "rB2"};
  char text[120];
  switch (r.what) {
    case Value::Detection:
      std::snprintf(text, sizeof text, "p of occasion %lld", r.a);
      break;
    case Value::TwoSpecies:
      std::snprintf(text, sizeof text, "%s of occasion %lld", kBlocks[r.a], r.b);
      break;
    case Value::MethodDetection:
      std::snprintf(text, sizeof text, "p of method %lld at occasion %lld", r.a, r.b);
      break;
    case Value::Theta:
      std::snprintf(text, sizeof text, "theta of occasion %lld", r.a);
      break;
    case Value::Extinction:
      std::snprintf(text, sizeof text, "extinction after occasion %lld", r.a);
      break;
    case Value::Colonization:
      std::snprintf(text, sizeof text, "colonization after occasion %lld", r.a);
      break;
    default:
      return kNames[static_cast<int>(r.what)];
  }
  return text;
}

void put_read(std::vector<Read>& table, long long slot, const Read& r) {
  if (table.size() <= static_cast<size_t>(slot)) table.resize(static_cast<size_t>(slot) + 1);
  table[static_cast<size_t>(slot)] = r;
}

// The probabilities of the driver's layouts, read in the driver's order (later layouts
// replace what earlier ones put in the same slot), checked in the order of their arguments.
int check_layout_probabilities(const CommandLine& c) {
  const long long T = c.T;
  const long long M = METH;
  std::vector<Read> pa_reads;
  std::vector<Read> others;
  others.push_back({3, TWOSP != 0 ? Value::PsiA : Value::Psi});
  for (long long i = 0; i < T && 4 + i < c.argc; ++i) {
    put_read(pa_reads, i, {4 + i, Value::Detection, i + 1, 0, true});
  }
  if (TWOSP != 0) {
    others.push_back({4, Value::PsiB1});
    others.push_back({5, Value::PsiB2});
    for (long long i = 0; i < 5 * T; ++i) {
      put_read(pa_reads, i, {6 + i, Value::TwoSpecies, i / T, i % T + 1});
    }
  }
  if (SSOCC != 0) {
    others.push_back({4, Value::SsPsi1});
    others.push_back({5, Value::SsPsi2});
    for (long long i = 0; i < T; ++i)
      put_read(pa_reads, i, {6 + i, Value::Detection, i + 1, 0, true});
  }
  if (M >= 2) {
    for (long long j = 1; j <= T && 3 + M * T + j < c.first_option; ++j) {
      others.push_back({3 + M * T + j, Value::Theta, j});
    }
  }
  if (TWOSP == 0 && M == 0 && SSOCC == 0) {
    for (long long i = 0; i + 2 <= T && T + 4 + i < c.first_option; ++i) {
      others.push_back({T + 4 + i, Value::Extinction, i + 1});
      if (2 * T + 3 + i < c.first_option)
        others.push_back({2 * T + 3 + i, Value::Colonization, i + 1});
    }
  }
  if (M >= 1) {
    for (long long m = 1; m <= M; ++m) {
      for (long long j = 1; j <= T; ++j) {
        put_read(pa_reads, (j - 1) * M + (m - 1),
                 {3 + (m - 1) * T + j, Value::MethodDetection, m, j, true});
      }
    }
  }
  for (const Read& r : pa_reads) {
    if (r.arg != 0) others.push_back(r);
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const Read& x, const Read& y) { return x.arg < y.arg; });
  const bool unsurveyed_ok = P0MISS != 0 && TWOSP == 0;
  for (const Read& r : others) {
    if (check_probability(c.argv, static_cast<int>(r.arg), label(r).c_str(),
                          unsurveyed_ok && r.detection) != 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool is_number(const char* word) {
  char* end = nullptr;
  std::strtod(word, &end);
  return end != word && *end == '\0';
}

bool is_option(const char* word) {
  for (const Keyword& k : kKeywords) {
    if (k.kind == Kind::Option && std::strstr(word, k.key) != nullptr) return true;
  }
  return false;
}

int check_probability(char** argv, int arg, const char* what, bool unsurveyed_ok) {
  const double value = to_real(argv[arg]);
  const bool ok = unsurveyed_ok ? value <= 1.0 : value >= 0.0 && value <= 1.0;
  if (ok) return 0;
  return refuse("argument %d (%s) is %s; a probability must lie between 0 and 1", arg, what,
                argv[arg]);
}

int check_arguments(const CommandLine& c) {
  if (check_words(c.argc, c.argv) != 0) return 1;
  if (check_counts(c) != 0) return 1;
  // The multistate models check their own layouts; the count model reads p alone.
  if (MS2 != 0 || MULTISTATE != 0) return 0;
  if (c.lambda > 0) return check_probability(c.argv, 3, "p of the count model");
  if (TWOSP == 0 && METH == 0 && SSOCC == 0 && check_season_values(c) != 0) return 1;
  return check_layout_probabilities(c);
}

}  // namespace occusim
