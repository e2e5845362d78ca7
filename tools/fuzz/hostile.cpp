#include "fuzz/hostile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace fuzz {

namespace {

// ---------------------------------------------------------------------------------------
// Numbers: every form the program's conversions (strtoll base 10, strtod) accept, and
// forms they accept only in part or not at all.

const char* const kNumbers[] = {
    // integers, around the int and long long limits
    "0", "1", "-1", "2", "3", "4", "-4", "7", "10", "12", "18", "24", "25", "29", "30", "31", "100",
    "300", "301", "32767", "32768", "65536", "2147483646", "2147483647", "2147483648",
    "-2147483647", "-2147483648", "-2147483649", "4294967295", "4294967296", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "99999999999999999999999999", "00012", "+3", "-0",
    // reals
    "0.5", "0.3", ".5", "5.", "-0.5", "1.0", "0.05", "0.95", "0.049", "0.951", "0.9", "1.5", "2.7",
    "10.5", "10.6", "300.5", "-0.0", "1e-300", "4.9e-324", "1e-400", "1e308", "-1e308",
    "1.7976931348623157e308", "1.8e308", "-1.8e308", "9.9e307", "2147483647.5", "2147483648.0",
    "-2147483648.5", "1e9", "1e10", "1e19", "3e-5", "1E5", "1e+2", "-1e-2", "2e31",
    "0.000000000000000000000000000001",
    "123456789012345678901234567890123456789012345678901234567890",
    // infinities and not-a-numbers
    "inf", "-inf", "+inf", "INF", "infinity", "-Infinity", "nan", "-nan", "NAN", "nan(123)", "NaN",
    // hexadecimal (strtod reads them, strtoll base 10 stops at the x)
    "0x10", "0x1p4", "-0x1p-1074", "0x7fffffff", "0x80000000", "0X1.8P1", "0xffffffffffffffff",
    "0x1p1023", "0x1p1024",
    // empty, blank, leading spaces, partial and no number
    "", " ", "   ", "  3", "\t5", " -2", "+-3", "-", "+", ".", "e5", "1e", "1e+", "3abc", "0.5.5",
    "1,5", "abc", "1_000", "0b101", "--5", "5-", " 0.5 ", "1e1"};

bool allowed(Field kind, const std::string& word) {
  switch (kind) {
    case Field::Occasions: {
      const long long v = as_int(word);
      const long long a = v == INT_MIN ? INT_MAX : std::llabs(v);
      return a <= 4 || (a >= 25 && a <= 31) || a > 10000000;
    }
    case Field::Sites: {
      const double v = as_real(word);
      return !std::isfinite(v) || v <= 1000.0 || v >= 2147483648.0;
    }
    case Field::TreeOccasions:
      return as_int(word) >= 0 && allowed(Field::Occasions, word);
    case Field::Methods: {
      const long long v = as_int(word);
      return v <= 3 || v >= 25;
    }
    case Field::Lambda: {
      const double v = as_real(word);
      return !(v > 0.0) || !std::isfinite(v) || v <= 10.0 || v >= 2147483648.0;
    }
    default:
      return true;
  }
}

// A number built on the spot, in one of the forms the table above holds.
std::string synthesized_number(Rng& rng) {
  std::string text;
  char buffer[64];
  // Now and then a long run of digits: a whole number beyond every range, or a long fraction.
  if (rng.percent(4)) {
    const size_t digits = static_cast<size_t>(rng.between(300, 5000));
    // Appended, not "1" + std::string(...): GCC 12 warns falsely (-Wrestrict) on that form.
    const bool whole = rng.percent(50);
    text = whole ? "1" : "0.";
    text.append(digits, '0');
    if (!whole) text += '1';
    return text;
  }
  switch (rng.below(4)) {
    case 0:
      std::snprintf(buffer, sizeof buffer, "%d", rng.between(-40, 40));
      text = buffer;
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "%s%d.%03d", rng.percent(20) ? "-" : "",
                    rng.between(0, 2), rng.between(0, 999));
      text = buffer;
      break;
    case 2:
      std::snprintf(buffer, sizeof buffer, "%d.%de%s%d", rng.between(1, 9), rng.between(0, 99),
                    rng.percent(50) ? "-" : "+", rng.between(0, 400));
      text = buffer;
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "0x%llx%s",
                    static_cast<unsigned long long>(rng.next() >> rng.between(0, 63)),
                    rng.percent(30) ? "p-3" : "");
      text = buffer;
      break;
  }
  if (rng.percent(10)) text = std::string(static_cast<size_t>(rng.between(1, 3)), ' ') + text;
  if (rng.percent(10)) text += rng.percent(50) ? "x" : "e";
  return text;
}

}  // namespace

// A hostile number for a field of this kind.
std::string hostile(Rng& rng, Field kind) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string word = rng.percent(75) ? std::string(rng.pick(kNumbers)) : synthesized_number(rng);
    if (allowed(kind, word)) return word;
  }
  return "0";
}

namespace {

struct Keyword {
  const char* text;
  Field value;  // Field::Text: the keyword carries no value
};

const Keyword kKeywords[] = {
    {"2SP", Field::Text},         {"STOCH", Field::Text},     {"STOCHASTIC", Field::Text},
    {"QUIET", Field::Text},       {"LIST", Field::Text},      {"HIST", Field::Text},
    {"P0MISS", Field::Text},      {"METH", Field::Methods},   {"SSOCC", Field::Text},
    {"NOBS", Field::Count},       {"NSTATES", Field::States}, {"MULTISTATE", Field::Text},
    {"MULTISEASON", Field::Text}, {"SIMTYPE", Field::Text},   {"SDHF", Field::Text},
    {"K=", Field::Text},          {"LAMBDA=", Field::Lambda}, {"SEED", Field::Seed},
    {"seed", Field::Seed},        {"NCOVS", Field::Covs},     {"TRUTH", Field::Text}};

// Words that match no keyword, or match one by accident.
const char* const kJunk[] = {
    "NOMARK",   "quiet",   "quietly", "stoch", "Stoch", "meth=2", "lambda=3", "nstates=4", "LAMBDA",
    "LAMBDA 5", "NSTATE",  "MULTI",   "SIM",   "2S P",  "K",      "seeds",    "SEEDLING",  "METHOD",
    "HISTORY",  "LISTING", "-",       "=",     "abc",   "",       " ",        "x",         "%s%n"};

// Letters only: a prefix of them shifts a keyword's value onto non-digits, so no embedded
// keyword reads a number.
const char kLetters[] = "xyzabQ._-";

std::string letters(Rng& rng, int lo, int hi) {
  std::string text;
  const int n = rng.between(lo, hi);
  for (int i = 0; i < n; ++i) text += kLetters[rng.below(sizeof kLetters - 1)];
  return text;
}

// One option word: a keyword alone, with a separator and a value, or with "=" and nothing.
Word option_word(Rng& rng, const Keyword& keyword) {
  Word word;
  word.option = true;
  const std::string key = keyword.text;
  if (keyword.value == Field::Text) {
    word.text = key;
    if (rng.percent(20)) word.text += '=' + hostile(rng, Field::Prob);
    return word;
  }
  const size_t roll = rng.below(10);
  if (roll == 0) {
    word.text = key;  // no value: reads as an empty value, 0
    return word;
  }
  const bool carries_equals = key.back() == '=';
  word.prefix = key;
  if (!carries_equals) word.prefix += roll == 1 ? ":" : (roll == 2 ? "_" : "=");
  word.kind = keyword.value;
  const std::string value = rng.percent(50) ? hostile(rng, keyword.value) : [&] {
    switch (keyword.value) {
      case Field::Methods:
        return std::to_string(rng.between(-1, 3));
      case Field::Count:
        return std::to_string(rng.between(-1, 5));
      case Field::States:
        return std::to_string(rng.between(0, 11));
      case Field::Lambda:
        return std::string(rng.percent(50) ? "2.55" : "0.5");
      case Field::Covs:
        return std::to_string(rng.between(-1, 4));
      default:
        return std::to_string(rng.next() % 100000);
    }
  }();
  word.text = word.prefix + value;
  return word;
}

Word any_option_word(Rng& rng) {
  return option_word(rng, rng.pick(kKeywords));
}

// Options that leave the model and its cost alone.
Word harmless_option(Rng& rng, bool stochastic) {
  static const char* const kHarmless[] = {"QUIET", "quiet", "LIST", "HIST",  "P0MISS",    "NOMARK",
                                          "K=",    "SEED",  "seed", "STOCH", "STOCHASTIC"};
  // The last two switch to stochastic mode.
  const std::string key = kHarmless[rng.below(std::size(kHarmless) - (stochastic ? 0 : 2))];
  for (const Keyword& keyword : kKeywords) {
    if (key == keyword.text) return option_word(rng, keyword);
  }
  Word word;
  word.text = key;
  word.option = true;
  return word;
}

// A keyword inside another word: letters around it, sometimes a second keyword.
Word embedded_word(Rng& rng) {
  Word word;
  word.option = true;
  word.text = letters(rng, 1, 3) + rng.pick(kKeywords).text;
  if (rng.percent(30)) word.text += rng.pick(kKeywords).text;
  if (rng.percent(40)) word.text += '=' + hostile(rng, Field::Prob);
  word.text += letters(rng, 0, 3);
  return word;
}

Word number_word(Rng& rng, Field kind) {
  Word word;
  word.kind = kind;
  word.text = hostile(rng, kind);
  return word;
}

Word junk_word(Rng& rng) {
  Word word;
  word.text = rng.percent(3) ? letters(rng, 1000, 5000) : rng.pick(kJunk);
  return word;
}

}  // namespace

Line soup(Rng& rng) {
  Line line;
  line.family = "soup";
  const size_t length = rng.below(kMaxWords + 1);
  for (size_t i = 0; i < length; ++i) {
    Word word;
    if (i < 2) {
      // T and N: numbers that are cheap or refused, else words that convert to 0 or 2.
      const Field kind = i == 0 ? Field::Occasions : Field::Sites;
      if (rng.percent(85)) {
        word = number_word(rng, kind);
      } else {
        word = rng.percent(50) ? any_option_word(rng) : junk_word(rng);
        if (!allowed(kind, word.text)) word = number_word(rng, kind);
      }
    } else if (i > 2 && rng.percent(10)) {
      word = line.words[2 + rng.below(i - 2)];
    } else {
      const size_t roll = rng.below(100);
      if (roll < 45) {
        word = number_word(rng, Field::Prob);
      } else if (roll < 80) {
        word = any_option_word(rng);
      } else if (roll < 90) {
        word = embedded_word(rng);
      } else {
        word = junk_word(rng);
      }
    }
    line.words.push_back(word);
  }
  return line;
}
// Mutations of a layout line: a hostile number in one field, values dropped (a short
// layout), option words inserted or repeated. T and N (words 1 and 2) keep their place.
void mutate(Rng& rng, Line& line) {
  std::vector<Word>& w = line.words;
  const int rounds = rng.between(1, 2);
  for (int round = 0; round < rounds; ++round) {
    switch (rng.below(4)) {
      case 0: {
        std::vector<size_t> numeric;
        for (size_t i = 0; i < w.size(); ++i) {
          if (w[i].kind != Field::Text) numeric.push_back(i);
        }
        if (numeric.empty()) break;
        Word& target = w[numeric[rng.below(numeric.size())]];
        target.text = target.prefix + hostile(rng, target.kind);
        break;
      }
      case 1: {
        std::vector<size_t> values;
        for (size_t i = 2; i < w.size(); ++i) {
          if (!w[i].option) values.push_back(i);
        }
        if (values.empty()) break;
        const size_t drop = std::min<size_t>(values.size(), static_cast<size_t>(rng.between(1, 3)));
        // Drop the last values of the layout, or ones in the middle.
        const bool tail = rng.percent(60);
        for (size_t k = 0; k < drop; ++k) {
          const size_t pos = tail ? values.size() - 1 : rng.below(values.size());
          const size_t at = values[pos];
          w.erase(w.begin() + static_cast<std::ptrdiff_t>(at));
          values.erase(values.begin() + static_cast<std::ptrdiff_t>(pos));
          for (size_t& v : values) {
            if (v > at) --v;
          }
        }
        break;
      }
      case 2: {
        if (w.size() >= kMaxWords || w.size() < 2) break;
        // Options that change the model only where T is small enough for every model, and
        // never stochastic mode in a deterministic tree line.
        const Word word = line.deterministic_tree                  ? harmless_option(rng, false)
                          : line.occasions <= 4 && rng.percent(60) ? any_option_word(rng)
                                                                   : harmless_option(rng, true);
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(2 + rng.below(w.size() - 1)), word);
        break;
      }
      default: {
        if (w.size() >= kMaxWords || w.size() < 3) break;
        const Word copy = w[2 + rng.below(w.size() - 2)];
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(2 + rng.below(w.size() - 1)), copy);
        break;
      }
    }
  }
}

// Makes a tree line deterministic for good (no STOCH, T not negative) and gives it an N from
// the whole hostile table: a deterministic tree costs the same whatever N is.
void make_deterministic_tree(Rng& rng, Line& line) {
  std::vector<Word>& w = line.words;
  w.erase(std::remove_if(
              w.begin() + 2, w.end(),
              [](const Word& word) { return word.text == "STOCH" || word.text == "STOCHASTIC"; }),
          w.end());
  w[0].text = std::to_string(line.occasions);
  w[0].kind = Field::TreeOccasions;
  w[1].text = hostile(rng, Field::TreeSites);
  w[1].kind = Field::TreeSites;
  line.deterministic_tree = true;
  line.valid = false;
}

}  // namespace fuzz
