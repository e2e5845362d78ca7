// The R package's bridge to the study engine: each function reads a study (its file, or the
// texts R holds of it and its tables) with the engine's own reader and returns plain R vectors
// and lists. A refusal of the engine comes back as list(error = message) for the R side to
// raise as a condition of class occusim2_error.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cpp11.hpp>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "study/design_cli.h"
#include "study/error.h"
#include "study/rows.h"
#include "study/simulate.h"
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
    case Scope::site:
      return "site";
    case Scope::season:
      return "season";
    case Scope::visit:
      return "visit";
  }
  return "site";
}

std::uint64_t seed_of(const std::string& text) {
  std::uint64_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (error != std::errc() || end != text.data() + text.size())
    throw StudyError("", 0,
                     "seed: " + text + " is not a whole number from 0 to 18446744073709551615");
  return seed;
}

// The study R holds: the study file's text and its tables' texts by name, read as the file
// "study.toml" beside them, so that a mistake names the file and table as the user wrote them.
Study study_of(const std::string& toml, cpp11::strings table_names, cpp11::strings table_texts) {
  TableTexts tables;
  for (R_xlen_t k = 0; k < table_names.size(); ++k)
    tables[std::string(table_names[k])] = std::string(table_texts[k]);
  return parse_study(toml, "study.toml", tables);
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
      const BlockTerms& block = study.blocks[static_cast<std::size_t>(b)];
      for (const Term& t : block.terms) {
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
    cpp11::writable::list covariates(
        {cov_names, cov_scopes, cov_categorical, cov_drawn, cov_levels});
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
    out.names() = {"model",           "sites",      "visits",      "seasons",     "missing_visits",
                   "false_positives", "names",      "blocks",      "keys",        "theta",
                   "covariates",      "sites_file", "visits_file", "seasons_file"};
    return out;
  });
}

// The study's design drawn from 'seed': its shape, site ids, the covariate values as the
// tables write them (a categorical value as its level index, NaN where missing), and which
// visits are made (site-major).
[[cpp11::register]] SEXP engine_design_values_(std::string toml, cpp11::strings table_names,
                                               cpp11::strings table_texts, std::string seed_text) {
  return guarded([&]() -> SEXP {
    const std::uint64_t seed = seed_of(seed_text);
    const Study study = study_of(toml, table_names, table_texts);
    const Design design = draw_design(study, seed);
    cpp11::writable::list values;
    for (const std::vector<double>& v : design.values)
      values.push_back(cpp11::writable::doubles(v.begin(), v.end()));
    cpp11::writable::strings ids;
    for (const std::string& id : design.site_ids) ids.push_back(id);
    cpp11::writable::logicals made(static_cast<R_xlen_t>(design.made.size()));
    for (std::size_t k = 0; k < design.made.size(); ++k)
      made[static_cast<R_xlen_t>(k)] = design.made[k] ? cpp11::r_bool(true) : cpp11::r_bool(false);
    cpp11::writable::list out({cpp11::as_sexp(design.sites), cpp11::as_sexp(design.seasons),
                               cpp11::as_sexp(design.visits), ids, values, made});
    out.names() = {"sites", "seasons", "visits", "site_ids", "values", "made"};
    return out;
  });
}

// 'nsim' data sets over the design of 'seed', each a copy of 'data' (a named list whose
// elements "y" and "truth" are filled here, with its attributes) holding y, a sites x
// (seasons * visits) integer matrix with NA where a visit is not made, and truth: list(z) with
// z a vector (one season) or a sites x seasons matrix, or for counts list(z = N > 0, N).
[[cpp11::register]] SEXP engine_simulate_(std::string toml, cpp11::strings table_names,
                                          cpp11::strings table_texts, std::string seed_text,
                                          int nsim, SEXP data) {
  return guarded([&]() -> SEXP {
    const std::uint64_t seed = seed_of(seed_text);
    const Study study = study_of(toml, table_names, table_texts);
    const Design design = draw_design(study, seed);
    const Simulator simulator(study, design);
    const int N = design.sites, S = design.seasons, J = design.visits;
    const bool counts = study.model == Model::counts;
    const R_xlen_t cells = static_cast<R_xlen_t>(N) * S * J;
    const SEXP names = Rf_getAttrib(data, R_NamesSymbol);
    R_xlen_t y_at = -1, truth_at = -1;
    for (R_xlen_t k = 0; k < Rf_xlength(data); ++k) {
      const std::string name = CHAR(STRING_ELT(names, k));
      if (name == "y") y_at = k;
      if (name == "truth") truth_at = k;
    }
    if (y_at < 0 || truth_at < 0) cpp11::stop("the data template needs the elements y and truth");

    // The attributes every data set shares are made once; each data set gets its own y, z and
    // truth, filled straight from the draws (y column by column: visit k of site i at k * N + i).
    SEXP sets = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(nsim)));
    SEXP y_dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(y_dim)[0] = N;
    INTEGER(y_dim)[1] = S * J;
    SEXP z_dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(z_dim)[0] = N;
    INTEGER(z_dim)[1] = S;
    SEXP truth_names = PROTECT(Rf_allocVector(STRSXP, counts ? 2 : 1));
    SET_STRING_ELT(truth_names, 0, Rf_mkChar("z"));
    if (counts) SET_STRING_ELT(truth_names, 1, Rf_mkChar("N"));
    // R's thread makes every data set's vectors, one after another, while helper threads draw
    // the replicates already made into them in place; when all are made, R's thread draws too.
    // Each replicate draws from its own stream, so the data do not depend on who draws it.
    std::vector<int*> ys(static_cast<std::size_t>(nsim)), zs(ys.size()), occupied(ys.size());
    std::atomic<int> made{0}, next{0};
    std::atomic<bool> abandoned{false};
    const auto draw = [&]() {
      for (int r = next.fetch_add(1); r < nsim; r = next.fetch_add(1)) {
        while (made.load(std::memory_order_acquire) <= r) {
          if (abandoned.load()) return;
          std::this_thread::yield();
        }
        const std::size_t k = static_cast<std::size_t>(r);
        Rng rng = simulator.stream(seed, r + 1);
        simulator.draw_replicate(rng, zs[k], ys[k], NA_INTEGER);
        if (counts)
          for (int i = 0; i < N; ++i) occupied[k][i] = zs[k][i] > 0;
      }
    };
    // A helper pays for itself from about 50,000 cells of draws (a tenth of a millisecond).
    constexpr long kCellsPerThread = 50000;
    const long work = static_cast<long>(nsim) * static_cast<long>(cells);
    const long threads = std::clamp<long>(
        std::min<long>(std::thread::hardware_concurrency(), work / kCellsPerThread), 1, 4);
    std::vector<std::thread> helpers;
    for (long t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(draw);
      } catch (const std::system_error&) {
        break;  // no more threads: R's thread draws the rest
      }
    }
    const auto join = [&]() {
      for (std::thread& h : helpers) h.join();
    };
    try {
      // An R error (out of memory) comes back as a C++ exception, after the helpers stop.
      cpp11::unwind_protect([&]() {
        for (int r = 1; r <= nsim; ++r) {
          SEXP ym = PROTECT(Rf_allocVector(INTSXP, cells));
          SEXP zm = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(N) * S));
          Rf_setAttrib(ym, R_DimSymbol, y_dim);
          if (S > 1) Rf_setAttrib(zm, R_DimSymbol, z_dim);
          SEXP truth = PROTECT(Rf_allocVector(VECSXP, counts ? 2 : 1));
          if (counts) {
            SEXP any = Rf_allocVector(LGLSXP, N);
            SET_VECTOR_ELT(truth, 0, any);
            SET_VECTOR_ELT(truth, 1, zm);
            occupied[static_cast<std::size_t>(r - 1)] = LOGICAL(any);
          } else {
            SET_VECTOR_ELT(truth, 0, zm);
          }
          Rf_setAttrib(truth, R_NamesSymbol, truth_names);
          SEXP set = PROTECT(Rf_shallow_duplicate(data));
          SET_VECTOR_ELT(set, y_at, ym);
          SET_VECTOR_ELT(set, truth_at, truth);
          SET_VECTOR_ELT(sets, r - 1, set);
          ys[static_cast<std::size_t>(r - 1)] = INTEGER(ym);
          zs[static_cast<std::size_t>(r - 1)] = INTEGER(zm);
          UNPROTECT(4);
          made.store(r, std::memory_order_release);
        }
      });
    } catch (...) {
      abandoned.store(true);
      join();
      UNPROTECT(4);
      throw;
    }
    draw();
    join();
    UNPROTECT(4);
    return sets;
  });
}

// occusim2-study design on the study at 'path', in memory: 'numbers' holds, in order, alpha,
// power, sites, grid sites from, to and step, grid visits from and to, budget, and the costs
// of a site, a visit and a first visit; NA where not given. 'grid' and 'costs' say which
// search; 'for_name' names the coefficient of a cost search. Returns the status, the CSV table
// and the summary (or the refusal).
[[cpp11::register]] SEXP engine_design_(std::string path, cpp11::doubles numbers, bool grid,
                                        bool costs, std::string for_name) {
  DesignOptions o;
  o.study = path;
  auto given = [&](int k) { return !ISNA(numbers[k]) && !std::isnan(numbers[k]); };
  if (given(0)) o.alpha = numbers[0];
  if (given(1)) o.power = numbers[1];
  if (given(2)) o.sites = static_cast<long>(numbers[2]);
  o.grid = grid;
  if (given(3)) o.sites_from = static_cast<long>(numbers[3]);
  if (given(4)) o.sites_to = static_cast<long>(numbers[4]);
  if (given(5)) o.sites_step = static_cast<long>(numbers[5]);
  if (given(6)) o.visits_from = static_cast<int>(numbers[6]);
  if (given(7)) o.visits_to = static_cast<int>(numbers[7]);
  if (given(8)) o.budget = numbers[8];
  o.costs = costs;
  if (costs) {
    o.cost_site = numbers[9];
    o.cost_visit = numbers[10];
    o.cost_first = numbers[11];
  }
  o.for_name = for_name;
  std::string out, err;
  const int status = run_design(o, out, err);
  cpp11::writable::list result({cpp11::as_sexp(status), cpp11::as_sexp(out), cpp11::as_sexp(err)});
  result.names() = {"status", "out", "err"};
  return result;
}
