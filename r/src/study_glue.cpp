// The R package's bridge to the study engine: each function reads a study file with the
// engine's own reader and returns plain R vectors and lists. A refusal of the engine comes back
// as list(error = message) for the R side to raise as a condition of class occusim2_error.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <cpp11.hpp>

#include "study/error.h"
#include "study/rows.h"
#include "study/study.h"

namespace {

using namespace occusim::study;
using namespace cpp11::literals;

cpp11::writable::list refusal(const std::string& message) {
  cpp11::writable::list out({cpp11::as_sexp(message)});
  out.names() = {"error"};
  return out;
}

// Runs 'body', turning the engine's refusal into list(error = ...).
template <typename Body>
SEXP guarded(Body body) {
  try {
    return body();
  } catch (const StudyError& e) {
    return refusal(e.what());
  }
}

const char* scope_name(Scope scope) {
  switch (scope) {
    case Scope::site: return "site";
    case Scope::season: return "season";
    case Scope::visit: return "visit";
  }
  return "site";
}

std::uint64_t seed_of(const std::string& text) {
  std::uint64_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (error != std::errc() || end != text.data() + text.size())
    throw StudyError("", 0, "seed: " + text + " is not a whole number from 0 to 18446744073709551615");
  return seed;
}

}  // namespace

// What the engine read: the model and shape, the coefficients in stacked order, the covariates
// and the tables the study names.
[[cpp11::register]] SEXP engine_study_(std::string path) {
  return guarded([&]() -> SEXP {
    const Study study = read_study(path);
    const Coefficients coefficients = coefficients_of(study);
    cpp11::writable::strings names, blocks, keys;
    for (int b = 0; b < block_count; ++b) {
      const BlockSpec& spec = study.blocks[static_cast<std::size_t>(b)];
      for (const Term& t : spec.terms) {
        blocks.push_back(block_name(static_cast<Block>(b), study.model));
        keys.push_back(t.key);
      }
    }
    for (const std::string& n : coefficients.names) names.push_back(n);
    cpp11::writable::strings cov_names, cov_scopes;
    cpp11::writable::logicals cov_categorical, cov_drawn;
    cpp11::writable::list cov_levels;
    for (const Covariate& c : study.covariates) {
      cov_names.push_back(c.name);
      cov_scopes.push_back(scope_name(c.scope));
      cov_categorical.push_back(c.categorical ? cpp11::r_bool(true) : cpp11::r_bool(false));
      cov_drawn.push_back(c.draw ? cpp11::r_bool(true) : cpp11::r_bool(false));
      cpp11::writable::strings levels;
      for (const std::string& l : c.levels) levels.push_back(l);
      cov_levels.push_back(levels);
    }
    cpp11::writable::list covariates({cov_names, cov_scopes, cov_categorical, cov_drawn, cov_levels});
    covariates.names() = {"name", "scope", "categorical", "drawn", "levels"};
    cpp11::writable::list out({
        cpp11::as_sexp(model_name(study.model)),
        cpp11::as_sexp(study.sites),
        cpp11::as_sexp(study.visits),
        cpp11::as_sexp(study.seasons),
        cpp11::as_sexp(study.missing_visits),
        cpp11::as_sexp(study.false_positives()),
        names,
        blocks,
        keys,
        cpp11::writable::doubles(coefficients.theta.begin(), coefficients.theta.end()),
        covariates,
        cpp11::as_sexp(study.sites_file),
        cpp11::as_sexp(study.visits_file),
        cpp11::as_sexp(study.seasons_file),
    });
    out.names() = {"model", "sites", "visits", "seasons", "missing_visits", "false_positives",
                   "names", "blocks", "keys", "theta", "covariates", "sites_file", "visits_file",
                   "seasons_file"};
    return out;
  });
}
