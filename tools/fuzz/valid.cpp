/*
 * Builds argument lines for each model's positional layout: the occasions T, a site count, then as
 * many probabilities as that model reads for T, then the model's options and the options shared by
 * all models. Each generator draws its sizes and hands them to a Builder. The Builder pushes the
 * words, notes whether any hostile value went in, and on take marks the line valid only if none
 * did. layout picks a generator at random. whole_sites_if_stochastic makes the site count of a
 * valid stochastic line whole. tree_family tells tree-model lines from those with SIMTYPE.
 */
#include "fuzz/valid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "fuzz/hostile.h"

namespace fuzz {

namespace {

// Ordinary values, the ones a user types.
std::string ordinary_prob(Rng& rng) {
  static const char* const kProbs[] = {"0",    "1",     "0.5",   "0.3", "0.25", "0.8", "0.05",
                                       "0.95", "0.049", "0.951", "0.9", "0.1",  "0.6", "0.4"};
  // 40% of draws give a three-decimal value: between(0, 999) giving 7 prints "0.007".
  if (rng.percent(40)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0.%03d", rng.between(0, 999));
    return buffer;
  }
  return rng.pick(kProbs);
}

std::string ordinary_sites(Rng& rng) {
  static const char* const kSites[] = {"0",    "1",    "2",   "5",     "10",   "100", "2.7",
                                       "10.5", "10.6", "300", "300.5", "1000", "0.4", "20"};
  // 30% of draws give a whole number from 0 to 200; the others come from the list, some with
  // fractions.
  if (rng.percent(30)) return std::to_string(rng.between(0, 200));
  return rng.pick(kSites);
}

// Layout lines ---------------------------------------------------------------------------

class Builder {
 public:
  // Half the layout lines are calm: ordinary values only, so that they reach the models.
  Builder(Rng& rng, const char* family, int T) : rng_(rng), calm_(rng.percent(50)) {
    line_.family = family;
    line_.occasions = T;
    // Stochastic mode by a negative T now and then, else by STOCH among the options.
    Word t;
    t.kind = Field::Occasions;
    // 15% of lines write T negated, e.g. 4 as "-4"; line_.occasions keeps the positive T.
    t.text = std::to_string(rng_.percent(15) ? -T : T);
    line_.words.push_back(t);
    Word n;
    n.kind = Field::Sites;
    // A calm line always gets an ordinary site count; otherwise 15% get a hostile one, which
    // clears ordinary_ and with it the line's valid mark.
    if (calm_ || rng_.percent(85)) {
      n.text = ordinary_sites(rng_);
    } else {
      n.text = hostile(rng_, Field::Sites);
      ordinary_ = false;
    }
    line_.words.push_back(n);
  }
  // Probabilities; with 'share' k > 1 each ordinary one is at most 1/k, so that any k of them
  // sum to 1 or less (the states of the general multistate model).
  void probs(long long count, int share = 1) {
    for (long long i = 0; i < count; ++i) {
      Word w;
      w.kind = Field::Prob;
      if (calm_ || rng_.percent(90)) {
        // E.g. share 3 draws up to 333 thousandths, so any 3 of them sum to at most 0.999.
        w.text = share > 1 ? thousandths(rng_.between(0, 1000 / share)) : ordinary_prob(rng_);
      } else {
        w.text = hostile(rng_, Field::Prob);
        ordinary_ = false;
      }
      line_.words.push_back(w);
    }
  }
  // A value of the user's choice that may be refused.
  void chance() { ordinary_ = false; }
  void option(const std::string& text) {
    Word w;
    w.text = text;
    w.option = true;
    line_.words.push_back(w);
  }
  void option(const std::string& prefix, const std::string& value, Field kind) {
    Word w;
    w.prefix = prefix;
    w.text = prefix + value;
    w.kind = kind;
    w.option = true;
    line_.words.push_back(w);
  }
  // The options every model reads, as many as the 40 words leave room for.
  void common_options() {
    // room is checked before each option, and each option adds one word, so the line never exceeds
    // kMaxWords.
    const auto room = [&] { return line_.words.size() < kMaxWords; };
    if (room() && rng_.percent(35)) option(rng_.percent(50) ? "STOCH" : "STOCHASTIC");
    if (room() && rng_.percent(15)) option(rng_.percent(50) ? "QUIET" : "quiet");
    if (room() && rng_.percent(20)) option("LIST");
    if (room() && rng_.percent(10)) option("P0MISS");
    if (room() && rng_.percent(30)) {
      option(rng_.percent(50) ? "SEED=" : "seed=", std::to_string(rng_.next() % 100000),
             Field::Seed);
    }
    if (room() && rng_.percent(5)) option("NOMARK");
  }
  size_t size() const { return line_.words.size(); }
  // Moves line_ out, so take must be the Builder's last call.
  Line take() {
    line_.valid = ordinary_;
    return std::move(line_);
  }

 private:
  static std::string thousandths(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0.%03d", n);
    return buffer;
  }

  Rng& rng_;
  Line line_;
  bool calm_;
  bool ordinary_ = true;
};

std::string small_int(int value) {
  return std::to_string(value);
}

Line single_season(Rng& rng) {
  const int T = rng.between(0, 10);
  Builder b(rng, "single", T);
  // 1 + T probabilities, e.g. T 3 gives 4.
  b.probs(1 + T);
  b.common_options();
  return b.take();
}

Line multi_season(Rng& rng) {
  const int T = rng.between(1, 12);
  Builder b(rng, "multiseason", T);
  // E.g. T 3 gives 1 + 3 + 4 = 8; the 2LL keeps the product in long long.
  b.probs(1 + T + 2LL * (T - 1));
  b.common_options();
  return b.take();
}

Line multi_method(Rng& rng) {
  const int M = rng.between(1, 3);
  const int T = rng.between(1, 4);
  Builder b(rng, "multimethod", T);
  // E.g. M 2 and T 3 give 1 + 6 + 3 = 10; with M 1 the extra T values are left out.
  b.probs(1 + static_cast<long long>(M) * T + (M >= 2 ? T : 0));
  b.option("METH=", small_int(M), Field::Methods);
  b.common_options();
  return b.take();
}

Line correlated(Rng& rng) {
  const int T = rng.between(0, 10);
  Builder b(rng, "ssocc", T);
  b.probs(3 + T);
  b.option(rng.percent(50) ? "SSOCC" : "SSOCC=1");
  b.common_options();
  return b.take();
}

Line site_by_site(Rng& rng) {
  const int T = rng.between(0, 30);
  Builder b(rng, "simtype", T);
  // Variant 1 adds the SSOCC values and option, 2 adds METH=1, 0 adds the seasonal values, and 3
  // adds nothing more.
  const size_t variant = rng.below(4);
  if (variant == 1) b.probs(2);  // SSOCC: ssPsi1 and ssPsi2 before the p values
  b.probs(1 + T);
  // 3 + 3T stays at most 32 only for T up to 9; T 10 gives 33, and the extra values are skipped.
  if (variant == 0 && 3 + 3LL * T <= 32) b.probs(2LL * (T > 0 ? T - 1 : 0));
  b.option(rng.percent(50) ? "SIMTYPE" : "SIMTYPE=2");
  if (variant == 1) b.option("SSOCC");
  if (variant == 2) b.option("METH=", "1", Field::Methods);
  // NOBS is added only while two more words fit; a hostile count makes the line not valid.
  if (b.size() + 2 < kMaxWords && rng.percent(40)) {
    if (rng.percent(70)) {
      b.option("NOBS=", small_int(rng.between(1, 4)), Field::Count);
    } else {
      b.option("NOBS=", hostile(rng, Field::Count), Field::Count);
      b.chance();
    }
  }
  // Capped at the words left minus one, so NCOVS and its values fit in kMaxWords; a negative cap
  // means no room, and NCOVS is skipped.
  const int covariates =
      std::min<int>(rng.between(0, 3), static_cast<int>(kMaxWords - b.size()) - 1);
  if (covariates >= 0 && rng.percent(50)) {
    b.option("NCOVS=", small_int(covariates), Field::Covs);
    b.probs(covariates);
  }
  b.common_options();
  return b.take();
}

Line two_species(Rng& rng) {
  const int T = rng.between(0, 6);
  Builder b(rng, "twosp", T);
  // E.g. T 2 gives 3 + 10 = 13.
  b.probs(3 + 5LL * T);
  b.option("2SP");
  if (rng.percent(10)) b.option("METH=", "1", Field::Methods);
  b.common_options();
  return b.take();
}

Line breeding(Rng& rng) {
  const size_t variant = rng.below(3);
  if (variant == 0) {
    const int T = rng.between(0, 4);
    Builder b(rng, "multistate", T);
    b.probs(2 + 3LL * T);
    b.option("MULTISTATE");
    b.common_options();
    return b.take();
  }
  if (variant == 1) {
    const int T = rng.between(1, 4);
    Builder b(rng, "multistate", T);
    // E.g. T 2 gives 2 + 6 + 6 = 14.
    b.probs(2 + 6LL * (T - 1) + 3LL * T);
    b.option("MULTISTATE");
    b.option("MULTISEASON");
    b.common_options();
    return b.take();
  }
  const int T = rng.between(0, 11);
  Builder b(rng, "multistate", T);
  b.probs(2 + 3LL * T);
  b.option("MULTISTATE");
  b.option("SIMTYPE");
  if (rng.percent(40)) b.option("SDHF");
  b.common_options();
  return b.take();
}

long long nstates_values(long long S, long long T) {
  // E.g. S 2 and T 3 give 2 + 1 + 4 + 6 = 13; S 1 gives 2 whatever T is.
  return 2 + (S - 1) + S * (S - 1) * (T > 1 ? T - 1 : 0) + (S - 1) * S * T;
}

Line general_multistate(Rng& rng) {
  // Longest T per number of states: the layout fits 37 words and S^(2T) stays small.
  static const int kLongest[] = {0, 18, 7, 3, 1, 1, 1};
  const int S = rng.between(1, 6);
  const int T = rng.between(0, kLongest[S]);
  Builder b(rng, "nstates", T);
  // The first two values are not drawn here, and share S - 1 caps each one: S 3 allows at most
  // 0.500. For S 1 and 2 the share is below 2, so ordinary values are used.
  b.probs(nstates_values(S, T) - 2, S - 1);
  b.option("NSTATES=", small_int(S), Field::States);
  if (rng.percent(30)) b.option("MULTISTATE");
  b.common_options();
  return b.take();
}

Line counts(Rng& rng) {
  // 90% of lines draw T from 0 to 12, the rest from 25 to 29.
  const int T = rng.percent(90) ? rng.between(0, 12) : rng.between(25, 29);
  Builder b(rng, "lambda", T);
  b.probs(1);
  static const char* const kLambdas[] = {"2.55", "0.5", "1", "3", "10", "0", "-1", "0.01"};
  const bool ordinary = rng.percent(80);
  const std::string lambda =
      ordinary ? std::string(rng.pick(kLambdas)) : hostile(rng, Field::Lambda);
  b.option("LAMBDA=", lambda, Field::Lambda);
  // Without a count model the line is a tree that lacks its detection values.
  if (!ordinary || !(as_real(lambda) > 0)) b.chance();
  b.common_options();
  return b.take();
}

}  // namespace

Line layout(Rng& rng) {
  static Line (*const kFamilies[])(Rng&) = {single_season, multi_season,       multi_method,
                                            correlated,    site_by_site,       two_species,
                                            breeding,      general_multistate, counts};
  // Picks one of the nine generators with rng.below over the table size.
  return kFamilies[rng.below(std::size(kFamilies))](rng);
}

// A stochastic tree splits whole sites: an ordinary N of a stochastic tree line loses its
// fraction, so the line stays valid.
void whole_sites_if_stochastic(Line& line) {
  std::vector<Word>& w = line.words;
  // Stochastic means a negative first word or an exact STOCH or STOCHASTIC word; the first two
  // words are read as T and the site count, which every Builder line has.
  const bool stochastic =
      as_int(w[0].text) < 0 || std::any_of(w.begin(), w.end(), [](const Word& x) {
        return x.text == "STOCH" || x.text == "STOCHASTIC";
      });
  const double sites = as_real(w[1].text);
  // E.g. 10.5 sites become "10"; the cast drops the fraction. Lines not marked valid are left
  // alone.
  if (line.valid && stochastic && sites != std::floor(sites)) {
    w[1].text = std::to_string(static_cast<long long>(sites));
  }
}

bool tree_family(const Line& line) {
  static const char* const kTrees[] = {"single", "multiseason", "multimethod", "ssocc",
                                       "twosp",  "multistate",  "nstates"};
  const bool tree = std::find_if(std::begin(kTrees), std::end(kTrees), [&](const char* name) {
                      return line.family == name;
                    }) != std::end(kTrees);
  // A listed family is a tree unless a word is exactly SIMTYPE, as in the third breeding variant;
  // simtype and lambda lines never are.
  return tree && std::none_of(line.words.begin(), line.words.end(),
                              [](const Word& word) { return word.text == "SIMTYPE"; });
}

}  // namespace fuzz
