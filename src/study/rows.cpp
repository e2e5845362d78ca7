// The design of a study, drawn or read, and each site's rows of the design matrices.
#include "study/rows.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "study/error.h"
#include "study/rng.h"

namespace occusim::study {

namespace {

// Marks a missing value; every test for it uses std::isnan, since NaN compares unequal even to
// itself.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Dereferences the scope's table pointer, so callers reach here only for covariates read from a
// table (table_column >= 0), whose table exists.
const CsvTable& table_of(const Study& study, Scope scope) {
  return scope == Scope::site    ? *study.site_table
         : scope == Scope::visit ? *study.visit_table
                                 : *study.season_table;
}

// For normal, a is the mean and b the sd; for uniform, a is the low end and b the high end.
double draw_value(const Distribution& d, Rng& rng) {
  switch (d.kind) {
    case Distribution::Kind::normal:
      return d.a + d.b * rng.normal();
    case Distribution::Kind::uniform:
      return d.a + (d.b - d.a) * rng.uniform();
    case Distribution::Kind::categorical: {
      const double u = rng.uniform();
      double cumulative = 0;
      // Walks cumulative shares over every level but the last, so the last level takes whatever u
      // is left, including any shortfall when the shares sum to slightly under 1. Example: shares
      // 0.2, 0.5, 0.3 and u = 0.6 give cumulative 0.2 and then 0.7, so level 1.
      for (std::size_t k = 0; k + 1 < d.shares.size(); ++k) {
        cumulative += d.shares[k];
        if (u < cumulative) return static_cast<double>(k);
      }
      return static_cast<double>(d.shares.size() - 1);
    }
  }
  return 0;
}

// A table cell as a covariate value: a number, a level index, or missing.
double cell_value(const Covariate& c, const CsvTable& t, std::size_t row) {
  const auto col = static_cast<std::size_t>(c.table_column);
  if (t.missing[row][col]) return kMissing;
  const std::string& cell = t.cells[row][col];
  if (c.categorical) {
    for (std::size_t k = 0; k < c.levels.size(); ++k)
      if (c.levels[k] == cell) return static_cast<double>(k);
    return kMissing;
  }
  const auto v = parse_number(cell);
  return v ? *v : kMissing;
}

// Uses parse_number's result without checking it, so the cell must already hold a number; the cast
// truncates, e.g. "3" gives 3.
int whole(const std::string& cell) {
  return static_cast<int>(*parse_number(cell));
}

// Which blocks use covariate c.
bool used_by(const Study& study, int c, Block b) {
  // True when any term of block b refers to covariate index c; an intercept's index is negative
  // and never matches.
  for (const Term& t : study.block(b).terms)
    if (t.covariate == c) return true;
  return false;
}

}  // namespace

Shape shape_of(const Study& study) {
  Shape shape;
  shape.model = study.model;
  shape.seasons = study.seasons;
  shape.visits = study.visits;
  shape.false_positives = study.false_positives();
  return shape;
}

// The offset is set before an absent block is skipped, so an absent block shares its offset with
// the next block and its size is not set here. Example: state with 2 terms, colonization absent,
// detection with 3 gives offsets 0, 2, 2, with detection's size 3. Names read "block:key".
Coefficients coefficients_of(const Study& study) {
  Coefficients c;
  for (int b = 0; b < block_count; ++b) {
    c.offset[static_cast<std::size_t>(b)] = static_cast<int>(c.theta.size());
    const BlockTerms& entry = study.blocks[static_cast<std::size_t>(b)];
    if (!entry.present) continue;
    for (const Term& t : entry.terms) {
      c.names.push_back(std::string(block_name(static_cast<Block>(b), study.model)) + ":" + t.key);
      c.theta.push_back(t.value);
    }
    c.size[static_cast<std::size_t>(b)] = static_cast<int>(entry.terms.size());
  }
  return c;
}

Design draw_design(const Study& study, std::uint64_t seed) {
  Design d;
  d.sites = study.sites;
  d.seasons = study.seasons;
  d.visits = study.visits;
  const std::size_t N = static_cast<std::size_t>(d.sites);
  const std::size_t S = static_cast<std::size_t>(d.seasons);
  const std::size_t J = static_cast<std::size_t>(d.visits);
  const std::size_t ncov = study.covariates.size();
  d.values.resize(ncov);
  // Each covariate's vector is sized by its scope and filled with NaN, so any entry that neither a
  // table nor a draw fills stays missing.
  for (std::size_t c = 0; c < ncov; ++c) {
    const Scope scope = study.covariates[c].scope;
    d.values[c].assign(scope == Scope::site     ? N
                       : scope == Scope::season ? N * S
                                                : N * S * J,
                       kMissing);
  }
  // With a visits table every visit starts not made, and only the table's rows mark theirs;
  // without one, the draw step below marks all of them made.
  d.made.assign(study.visit_table ? N * S * J : 0, 0);

  // Site ids, and the index of each id for the other tables.
  d.site_ids.resize(N);
  // Maps each site id to its 0-based row; it is filled only when the sites table has an id column.
  std::unordered_map<std::string, int> index;
  for (std::size_t i = 0; i < N; ++i) {
    // The sites table's row i is site i, so it must hold at least N rows; without ids, sites are
    // named "1".."N".
    d.site_ids[i] = study.site_table && study.site_id_column >= 0
                        ? study.site_table->cells[i][static_cast<std::size_t>(study.site_id_column)]
                        : std::to_string(i + 1);
    if (study.site_table && study.site_id_column >= 0)
      index.emplace(d.site_ids[i], static_cast<int>(i));
  }
  // The row of a table's site: by id, or by number when the sites are numbered 1..N (the
  // reader has checked every site of every table).
  const bool named = study.site_table && study.site_id_column >= 0;
  // index.at throws std::out_of_range for an id it does not hold; numbered sites map "k" to row k
  // - 1.
  auto site_of = [&](const CsvTable& t, std::size_t r) {
    const std::string& cell = t.cells[r][static_cast<std::size_t>(t.column("site"))];
    return named ? static_cast<std::size_t>(index.at(cell))
                 : static_cast<std::size_t>(whole(cell) - 1);
  };

  // Tables.
  for (std::size_t c = 0; c < ncov; ++c) {
    const Covariate& cov = study.covariates[c];
    if (cov.table_column < 0) continue;
    const CsvTable& t = table_of(study, cov.scope);
    // A site-scope covariate writes row r to site r. Other scopes index site-major: with S = 3, J
    // = 4, site 2, season 2, visit 3 (1-based) land at (1 * 3 + 1) * 4 + 2 = 18. A table without a
    // season column counts as the first season.
    for (std::size_t r = 0; r < t.cells.size(); ++r) {
      std::size_t at = r;
      if (cov.scope != Scope::site) {
        const std::size_t i = site_of(t, r);
        const int season_col = t.column("season");
        const std::size_t s = season_col >= 0
                                  ? static_cast<std::size_t>(
                                        whole(t.cells[r][static_cast<std::size_t>(season_col)]) - 1)
                                  : 0;
        at = i * S + s;
        if (cov.scope == Scope::visit)
          at = at * J + static_cast<std::size_t>(
                            whole(t.cells[r][static_cast<std::size_t>(t.column("visit"))]) - 1);
      }
      d.values[c][at] = cell_value(cov, t, r);
    }
  }
  if (study.visit_table) {
    const CsvTable& t = *study.visit_table;
    const int season_col = t.column("season");
    const auto visit_col = static_cast<std::size_t>(t.column("visit"));
    d.visit_row.assign(N * S * J, -1);
    // Each row marks its visit made and records its row; if two rows name the same visit, the
    // later row's number is kept.
    for (std::size_t r = 0; r < t.cells.size(); ++r) {
      const std::size_t s = season_col >= 0
                                ? static_cast<std::size_t>(
                                      whole(t.cells[r][static_cast<std::size_t>(season_col)]) - 1)
                                : 0;
      const std::size_t at =
          (site_of(t, r) * S + s) * J + static_cast<std::size_t>(whole(t.cells[r][visit_col]) - 1);
      d.made[at] = 1;
      d.visit_row[at] = static_cast<int>(r);
    }
  }
  if (study.season_table) {
    const CsvTable& t = *study.season_table;
    const auto season_col = static_cast<std::size_t>(t.column("season"));
    d.season_row.assign(N * S, -1);
    for (std::size_t r = 0; r < t.cells.size(); ++r)
      d.season_row[site_of(t, r) * S + static_cast<std::size_t>(whole(t.cells[r][season_col]) -
                                                                1)] = static_cast<int>(r);
  }

  // Draws, site by site: site covariates, then per season its covariates, then per visit
  // whether it is made and its covariates.
  std::vector<std::size_t> site_drawn, season_drawn, visit_drawn;
  // Drawn covariates are grouped by scope and keep study order within each group; that order, with
  // the loop below, fixes how stream 0 is consumed, so reordering it changes every design drawn
  // from a seed.
  for (std::size_t c = 0; c < ncov; ++c) {
    if (!study.covariates[c].draw) continue;
    (study.covariates[c].scope == Scope::site     ? site_drawn
     : study.covariates[c].scope == Scope::season ? season_drawn
                                                  : visit_drawn)
        .push_back(c);
  }
  // With a visits table no visit-level draws happen at all, and drawn visit covariates stay NaN.
  const bool draw_visits = !study.visit_table;
  if (draw_visits) d.made.assign(N * S * J, 1);
  // Stream 0 is kept for the design, so replicate streams never share its draws.
  Rng rng(seed, 0);
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t c : site_drawn) d.values[c][i] = draw_value(*study.covariates[c].draw, rng);
    for (std::size_t s = 0; s < S; ++s) {
      for (std::size_t c : season_drawn)
        d.values[c][i * S + s] = draw_value(*study.covariates[c].draw, rng);
      if (!draw_visits) continue;
      for (std::size_t j = 0; j < J; ++j) {
        const std::size_t at = (i * S + s) * J + j;
        // The uniform is drawn only when missing_visits > 0, so a study without missing visits
        // spends no draws here; a visit not made takes no covariate draws either.
        if (study.missing_visits > 0 && rng.uniform() < study.missing_visits) {
          d.made[at] = 0;
          continue;
        }
        for (std::size_t c : visit_drawn)
          d.values[c][at] = draw_value(*study.covariates[c].draw, rng);
      }
    }
  }

  // Every value a used covariate needs is present.
  const bool dynamic = study.model == Model::dynamic;
  for (std::size_t c = 0; c < ncov; ++c) {
    const Covariate& cov = study.covariates[c];
    // Drawn covariates (table_column < 0) and unused ones are not checked.
    if (!cov.used || cov.table_column < 0) continue;
    const CsvTable& t = table_of(study, cov.scope);
    // A season or visit row names its season and visit too.
    auto refuse_row = [&](std::size_t r) {
      std::string where = "site " + d.site_ids[site_of(t, r)];
      const int season_col = t.column("season");
      where +=
          ", season " +
          (season_col >= 0 ? std::to_string(whole(t.cells[r][static_cast<std::size_t>(season_col)]))
                           : "1");
      if (cov.scope == Scope::visit)
        where += ", visit " +
                 std::to_string(whole(t.cells[r][static_cast<std::size_t>(t.column("visit"))]));
      throw StudyError(t.path, t.lines[r],
                       "column " + cov.name + ": " + where +
                           " has no value (empty or NA), which a used covariate needs");
    };
    // Uses the parsed values, so an unparseable number or unknown level also counts as missing
    // here.
    if (cov.scope == Scope::site) {
      for (std::size_t r = 0; r < N; ++r)
        if (std::isnan(d.values[c][r]))
          throw StudyError(t.path, t.lines[r],
                           "column " + cov.name + ": site " + d.site_ids[r] +
                               " has no value (empty or NA), which a used covariate needs");
      continue;
    }
    if (cov.scope == Scope::visit) {
      // Refuses any visits-table row whose cell is flagged missing, whether or not that visit's
      // value is reached by a block.
      for (std::size_t r = 0; r < t.cells.size(); ++r)
        if (t.missing[r][static_cast<std::size_t>(cov.table_column)]) refuse_row(r);
      continue;
    }
    // Season covariates: transitions need seasons 1..S-1 of every site; detection needs the
    // seasons with a visit made.
    const bool transitions = dynamic && (used_by(study, static_cast<int>(c), Block::colonization) ||
                                         used_by(study, static_cast<int>(c), Block::extinction));
    const bool detection = used_by(study, static_cast<int>(c), Block::detection) ||
                           used_by(study, static_cast<int>(c), Block::false_positives);
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t s = 0; s < S; ++s) {
        bool needed = transitions && s + 1 < S;
        // The loop stops as soon as one made visit in the season makes the value needed.
        for (std::size_t j = 0; j < J && detection && !needed; ++j)
          needed = d.made[(i * S + s) * J + j];
        if (!needed || !std::isnan(d.values[c][i * S + s])) continue;
        // A row for this site-season exists but holds no value, so the error names that row; with
        // no such row the error below points at the table's header line.
        for (std::size_t r = 0; r < t.cells.size(); ++r)
          if (site_of(t, r) == i &&
              whole(t.cells[r][static_cast<std::size_t>(t.column("season"))]) ==
                  static_cast<int>(s + 1))
            refuse_row(r);
        throw StudyError(t.path, t.header_line,
                         "column " + cov.name + ": site " + d.site_ids[i] + ", season " +
                             std::to_string(s + 1) + " is not listed, and the covariate is used");
      }
  }

  // Centre and scale, over the values in use: sites, site-seasons, or visits made.
  d.centre.assign(ncov, 0.0);
  d.scale.assign(ncov, 1.0);
  for (std::size_t c = 0; c < ncov; ++c) {
    const Covariate& cov = study.covariates[c];
    if (!cov.standardize) continue;
    double sum = 0, count = 0;
    const std::vector<double>& v = d.values[c];
    // Counts non-missing values; for visit scope only visits made count, so the centre and scale
    // come from the values actually used.
    auto counted = [&](std::size_t k) {
      if (std::isnan(v[k])) return false;
      return cov.scope != Scope::visit || d.made[k] != 0;
    };
    for (std::size_t k = 0; k < v.size(); ++k)
      if (counted(k)) {
        sum += v[k];
        ++count;
      }
    const double mean = count > 0 ? sum / count : 0;
    double squares = 0;
    for (std::size_t k = 0; k < v.size(); ++k)
      if (counted(k)) squares += (v[k] - mean) * (v[k] - mean);
    // The sample sd divides by count - 1. Example: 1, 2, 3 give mean 2, squares 2, sd sqrt(2 / 2)
    // = 1. Fewer than two values, or all equal, give sd 0 and the error below.
    const double sd = count > 1 ? std::sqrt(squares / (count - 1)) : 0;
    if (!(sd > 0))
      throw StudyError(study.path, study.standardize_line,
                       "standardize: " + cov.name + " does not vary, so it cannot be scaled");
    d.centre[c] = mean;
    d.scale[c] = sd;
  }
  return d;
}

// Each block's rows hold one value per term, the same count that coefficients_of records as the
// block's size, so the simulator can step through them by that size.
void site_rows(const Study& study, const Design& d, int site, SiteRows& rows) {
  const std::size_t i = static_cast<std::size_t>(site);
  const std::size_t S = static_cast<std::size_t>(d.seasons);
  const std::size_t J = static_cast<std::size_t>(d.visits);
  // Appends one row of block 'b' for season s (0-based) and visit j.
  auto append = [&](std::vector<double>& out, Block b, std::size_t s, std::size_t j) {
    for (const Term& t : study.block(b).terms) {
      // An intercept term (covariate < 0) contributes a constant 1.
      if (t.covariate < 0) {
        out.push_back(1.0);
        continue;
      }
      const auto c = static_cast<std::size_t>(t.covariate);
      const Covariate& cov = study.covariates[c];
      const std::size_t at = cov.scope == Scope::site     ? i
                             : cov.scope == Scope::season ? i * S + s
                                                          : (i * S + s) * J + j;
      const double v = d.values[c][at];
      if (std::isnan(v))
        out.push_back(0.0);  // a visit not made: never used
      else if (cov.categorical)
        out.push_back(static_cast<int>(v) == t.level ? 1.0 : 0.0);
      else
        out.push_back((v - d.centre[c]) / d.scale[c]);
    }
  };
  // clear keeps each vector's capacity, so calling this for site after site reuses the storage.
  rows.state.clear();
  rows.colonization.clear();
  rows.extinction.clear();
  rows.detection.clear();
  rows.false_positives.clear();
  // The site's slice of made: S * J flags, season-major.
  rows.made.assign(d.made.begin() + static_cast<std::ptrdiff_t>(i * S * J),
                   d.made.begin() + static_cast<std::ptrdiff_t>((i + 1) * S * J));
  append(rows.state, Block::state, 0, 0);
  if (study.model == Model::dynamic)
    for (std::size_t s = 0; s + 1 < S; ++s) {
      append(rows.colonization, Block::colonization, s, 0);
      append(rows.extinction, Block::extinction, s, 0);
    }
  // Detection rows run season-major, s * J + j, matching the order of the site's made flags.
  for (std::size_t s = 0; s < S; ++s)
    for (std::size_t j = 0; j < J; ++j) {
      append(rows.detection, Block::detection, s, j);
      if (study.false_positives()) append(rows.false_positives, Block::false_positives, s, j);
    }
}

std::vector<SiteRows> all_site_rows(const Study& study, const Design& design) {
  // Builds every site's rows at once; Simulator instead reuses one SiteRows per site.
  std::vector<SiteRows> rows(static_cast<std::size_t>(design.sites));
  for (int i = 0; i < design.sites; ++i)
    site_rows(study, design, i, rows[static_cast<std::size_t>(i)]);
  return rows;
}

}  // namespace occusim::study
