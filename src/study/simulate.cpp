// Simulation of a study's replicates and the writers of its output folder.
#include "study/simulate.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "study/error.h"
#include "study/staging.h"

namespace occusim::study {

namespace {

// Linear predictor of one row of 'size' values against theta from 'offset'.
double predictor(const double* row, const Coefficients& c, Block b) {
  // Dot product of the row with theta[offset .. offset + size), the block's slice of the stacked
  // coefficients.
  const int offset = c.offset[static_cast<std::size_t>(b)];
  const int size = c.size[static_cast<std::size_t>(b)];
  double eta = 0;
  for (int k = 0; k < size; ++k) eta += row[k] * c.theta[static_cast<std::size_t>(offset + k)];
  return eta;
}

std::string short_number(double x) {
  char text[32];
  // Four significant digits for messages; for example 1234567 prints as 1.235e+06.
  std::snprintf(text, sizeof text, "%.4g", x);
  return text;
}

// A cell as CSV writes it: quoted when it holds a comma, quote, line end or outer blank.
std::string csv_cell(const std::string& text) {
  // A leading or trailing blank also forces quotes, so the blank survives a reader that trims
  // cells.
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (char c : text)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') quote = true;
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    // An inner quote is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Appends the shortest text that reads back as 'x'.
void put_number(std::string& row, double x) {
  char text[32];
  // std::to_chars without a format gives the shortest text that reads back to the same double; 32
  // bytes hold any double's text.
  const auto result = std::to_chars(text, text + sizeof text, x);
  row.append(text, result.ptr);
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_number(double x) {
  std::string out;
  put_number(out, x);
  return out;
}

// A value of covariate c at position 'at' as the output tables write it.
std::string covariate_text(const Covariate& c, double value) {
  if (std::isnan(value)) return "NA";
  // A categorical value is a level index, turned back into its level's name.
  if (c.categorical) return csv_cell(c.levels[static_cast<std::size_t>(value)]);
  std::string out;
  put_number(out, value);
  return out;
}

const std::string& table_cell(const CsvTable& t, int row, int column, const std::string& missing) {
  if (row < 0) return missing;
  const auto r = static_cast<std::size_t>(row);
  const auto c = static_cast<std::size_t>(column);
  // Row -1 means no table row lies behind the value. A cell flagged missing is replaced by the
  // fallback only when its text is empty; otherwise its written text is kept as given.
  return t.missing[r][c] && t.cells[r][c].empty() ? missing : t.cells[r][c];
}

void write_sites(const Study& study, const Design& d, const std::vector<std::string>& ids,
                 OutputFile& out) {
  std::string row = "site";
  const std::string na = "NA";
  std::vector<std::size_t> drawn;
  for (std::size_t c = 0; c < study.covariates.size(); ++c)
    if (study.covariates[c].scope == Scope::site) {
      drawn.push_back(c);
      row += ',';
      row += csv_cell(study.covariates[c].name);
    }
  row += "\n";
  out.append(row);
  for (int i = 0; i < d.sites; ++i) {
    row = ids[static_cast<std::size_t>(i)];
    for (std::size_t c : drawn) {
      const Covariate& cov = study.covariates[c];
      row += ',';
      // Table covariates are copied from the sites table as written, row i for site i, rather than
      // reformatted from the parsed values.
      if (cov.table_column >= 0)
        row += csv_cell(table_cell(*study.site_table, i, cov.table_column, na));
      else
        row += covariate_text(cov, d.values[c][static_cast<std::size_t>(i)]);
    }
    row += '\n';
    out.append(row);
  }
}

void write_visits(const Study& study, const Design& d, const std::vector<std::string>& ids,
                  OutputFile& out) {
  std::string row = "site,season,visit";
  const std::string na = "NA";
  std::vector<std::size_t> columns;
  // Visit covariates come first, then season covariates, whose value repeats on every visit of its
  // season.
  for (Scope scope : {Scope::visit, Scope::season})
    for (std::size_t c = 0; c < study.covariates.size(); ++c)
      if (study.covariates[c].scope == scope) {
        columns.push_back(c);
        row += ',';
        row += csv_cell(study.covariates[c].name);
      }
  row += "\n";
  out.append(row);
  const std::size_t S = static_cast<std::size_t>(d.seasons), J = static_cast<std::size_t>(d.visits);
  char number[32];
  for (std::size_t i = 0; i < static_cast<std::size_t>(d.sites); ++i)
    for (std::size_t s = 0; s < S; ++s)
      for (std::size_t j = 0; j < J; ++j) {
        const std::size_t at = (i * S + s) * J + j;
        // Only visits made get a row.
        if (!d.made[at]) continue;
        row.assign(ids[i]);
        row += ',';
        row.append(number, std::to_chars(number, number + 32, s + 1).ptr);
        row += ',';
        row.append(number, std::to_chars(number, number + 32, j + 1).ptr);
        for (std::size_t c : columns) {
          const Covariate& cov = study.covariates[c];
          row += ',';
          const bool visit = cov.scope == Scope::visit;
          if (cov.table_column >= 0) {
            const CsvTable& t = visit ? *study.visit_table : *study.season_table;
            // The visit's row in the visits table, or the site-season's row in the seasons table;
            // -1 writes NA.
            const int r = visit ? d.visit_row[at] : d.season_row[i * S + s];
            row += csv_cell(table_cell(t, r, cov.table_column, na));
            continue;
          }
          const double value = d.values[c][visit ? at : i * S + s];
          if (cov.categorical || std::isnan(value))
            row += covariate_text(cov, value);
          else
            row.append(number, std::to_chars(number, number + 32, value).ptr);
        }
        row += '\n';
        out.append(row);
      }
}

std::string distribution_json(const Distribution& d) {
  switch (d.kind) {
    case Distribution::Kind::normal:
      return "{\"distribution\": \"normal\", \"mean\": " + json_number(d.a) +
             ", \"sd\": " + json_number(d.b) + "}";
    case Distribution::Kind::uniform:
      return "{\"distribution\": \"uniform\", \"low\": " + json_number(d.a) +
             ", \"high\": " + json_number(d.b) + "}";
    case Distribution::Kind::categorical: {
      std::string out = "{\"distribution\": \"categorical\", \"levels\": {";
      for (std::size_t k = 0; k < d.levels.size(); ++k)
        out += (k ? ", " : "") + json_string(d.levels[k]) + ": " + json_number(d.shares[k]);
      // Closes the levels object, then the distribution object.
      return out + "}}";
    }
  }
  return "{}";
}

std::string study_json(const Study& study, const Design& d, const Coefficients& coefficients,
                       std::uint64_t seed, const SimulateOptions& options, const char* version) {
  std::string j = "{\n";
  // The version is compiled in as OCCUSIM2_VERSION, which simulate passes.
  j += "  \"program\": " + json_string(std::string("occusim2-study ") + version) + ",\n";
  j += "  \"study_file\": " + json_string(study.path) + ",\n";
  j += "  \"seed\": " + std::to_string(seed) + ",\n";
  j += "  \"replicates\": " + std::to_string(options.replicates) + ",\n";
  j += "  \"task\": [" + std::to_string(options.first) + ", " + std::to_string(options.last) +
       "],\n";
  j += "  \"model\": " + json_string(model_name(study.model)) + ",\n";
  // sites, visits and seasons hold the table's file name when one was read, else the count; the
  // *_count fields always hold the design's numbers.
  j += "  \"sites\": " +
       (study.site_table ? json_string(study.sites_file) : std::to_string(study.sites)) + ",\n";
  j += "  \"site_count\": " + std::to_string(d.sites) + ",\n";
  j += "  \"visits\": " +
       (study.visit_table ? json_string(study.visits_file) : std::to_string(study.visits)) + ",\n";
  j += "  \"visits_per_season\": " + std::to_string(d.visits) + ",\n";
  j += "  \"seasons\": " +
       (study.season_table ? json_string(study.seasons_file) : std::to_string(study.seasons)) +
       ",\n";
  j += "  \"season_count\": " + std::to_string(d.seasons) + ",\n";
  j += "  \"missing_visits\": " + json_number(study.missing_visits) + ",\n";
  j += "  \"false_positives\": " + std::string(study.false_positives() ? "true" : "false") + ",\n";
  j += "  \"standardize\": [";
  for (std::size_t k = 0; k < study.standardize.size(); ++k)
    j += (k ? ", " : "") + json_string(study.standardize[k]);
  j += "],\n";
  const char* scope_keys[] = {"site_covariates", "season_covariates", "visit_covariates"};
  const Scope scopes[] = {Scope::site, Scope::season, Scope::visit};
  for (int s = 0; s < 3; ++s) {
    j += std::string("  \"") + scope_keys[s] + "\": {";
    bool first = true;
    for (std::size_t c = 0; c < study.covariates.size(); ++c) {
      const Covariate& cov = study.covariates[c];
      if (cov.scope != scopes[s]) continue;
      j += std::string(first ? "\n" : ",\n") + "    " + json_string(cov.name) + ": ";
      first = false;
      if (cov.draw) {
        j += distribution_json(*cov.draw);
      } else {
        j += "{\"column\": true";
        if (cov.categorical) {
          j += ", \"levels\": [";
          for (std::size_t k = 0; k < cov.levels.size(); ++k)
            j += (k ? ", " : "") + json_string(cov.levels[k]);
          j += "]";
        }
        j += "}";
      }
      if (cov.standardize) {
        // Removes the object's closing brace so centre and scale can join it before it is closed
        // again.
        j.pop_back();
        j += ", \"centre\": " + json_number(d.centre[c]) +
             ", \"scale\": " + json_number(d.scale[c]) + "}";
      }
    }
    // A scope without covariates gives an empty object {}.
    j += first ? "},\n" : "\n  },\n";
  }
  j += "  \"coefficients\": [";
  for (std::size_t k = 0; k < coefficients.names.size(); ++k)
    j += std::string(k ? ",\n" : "\n") + "    {\"name\": " + json_string(coefficients.names[k]) +
         ", \"value\": " + json_number(coefficients.theta[k]) + "}";
  j += coefficients.names.empty() ? "]\n" : "\n  ]\n";
  j += "}\n";
  return j;
}

// Appends an integer and a separator at 'at'; returns the new end.
inline char* put_int(char* at, long value, char separator) {
  // The caller must leave 25 bytes at 'at': 24 for the number, which takes at most 20 for a 64-bit
  // long, and 1 for the separator.
  at = std::to_chars(at, at + 24, value).ptr;
  *at++ = separator;
  return at;
}

}  // namespace

Simulator::Simulator(const Study& study, const Design& design)
    : shape_(shape_of(study)), sites_(design.sites) {
  const Coefficients c = coefficients_of(study);
  const std::size_t N = static_cast<std::size_t>(sites_);
  const std::size_t S = static_cast<std::size_t>(shape_.seasons);
  const std::size_t J = static_cast<std::size_t>(shape_.visits);
  const bool counts = shape_.model == Model::counts;
  const bool dynamic = shape_.model == Model::dynamic;
  if (counts)
    lambda_.resize(N);
  else
    psi_.resize(N);
  p_.resize(N * S * J);
  // p10_ stays empty without false positives, and draw_site and draw_replicate pick their path by
  // that.
  if (shape_.false_positives) p10_.resize(N * S * J);
  if (dynamic) {
    gamma_.resize(N * (S - 1));
    eps_.resize(N * (S - 1));
  }
  SiteRows rows;
  const auto size = [&](Block b) {
    return static_cast<std::size_t>(c.size[static_cast<std::size_t>(b)]);
  };
  for (std::size_t i = 0; i < N; ++i) {
    site_rows(study, design, static_cast<int>(i), rows);
    const double eta = predictor(rows.state.data(), c, Block::state);
    if (counts) {
      const double lambda = portable_exp(eta);
      // The negated test also refuses NaN and infinite lambda.
      if (!(lambda <= 1e6))
        throw StudyError(study.path, study.block(Block::state).line,
                         "[abundance] gives lambda = " + short_number(lambda) + " at site " +
                             design.site_ids[i] + ", above 1e6: the counts cannot be drawn");
      lambda_[i] = lambda;
    } else {
      psi_[i] = threshold(inverse_logit(eta));
    }
    // Transition t is the move from season t to t + 1; each block's rows lie size(b) values apart.
    for (std::size_t t = 0; t + 1 < S && dynamic; ++t) {
      gamma_[i * (S - 1) + t] = threshold(inverse_logit(predictor(
          rows.colonization.data() + t * size(Block::colonization), c, Block::colonization)));
      eps_[i * (S - 1) + t] = threshold(inverse_logit(
          predictor(rows.extinction.data() + t * size(Block::extinction), c, Block::extinction)));
    }
    // k is the season-major visit index s * J + j, so k / J + 1 and k % J + 1 give the 1-based
    // season and visit in the message.
    for (std::size_t k = 0; k < S * J; ++k) {
      const std::size_t at = i * S * J + k;
      const bool made = design.made[at];
      const double p = inverse_logit(
          predictor(rows.detection.data() + k * size(Block::detection), c, Block::detection));
      // A visit not made stores kNotMade, which the draw loops test before any draw.
      p_[at] = made ? threshold(p) : kNotMade;
      if (!shape_.false_positives) continue;
      const double p10 =
          inverse_logit(predictor(rows.false_positives.data() + k * size(Block::false_positives), c,
                                  Block::false_positives));
      p10_[at] = made ? threshold(p10) : kNotMade;
      // Checked only for visits made, on the probabilities before thresholding.
      if (made && p10 >= p)
        throw StudyError(study.path, study.block(Block::false_positives).line,
                         "[false_positives] gives p10 = " + short_number(p10) + ", not below p = " +
                             short_number(p) + ", at site " + design.site_ids[i] + ", season " +
                             std::to_string(k / J + 1) + ", visit " + std::to_string(k % J + 1) +
                             ": no fit could tell occupied sites from unoccupied ones");
    }
  }
}

// A visit made takes a draw only where its probability is above 0 (threshold above 0).
// Sites 'from' to 'to' - 1 in turn. Packed (kColumns false), one site's states and cells lie
// side by side from z and y; in columns, site i's state in season s is z[s * sites + i] and
// its cell k (season-major visits) y[k * sites + i]. 'missing' marks a visit not made.
template <bool kFalsePositives, bool kColumns>
[[gnu::always_inline]] inline void Simulator::draw_sites(Words& words, int from, int to, int* z,
                                                         int* y, int missing) const {
  // The local copy is written back at the end, so the caller's stream continues after these draws
  // instead of repeating them.
  Words rng = words;  // in registers through the loops, handed back at the end
  const int S = shape_.seasons, J = shape_.visits;
  const std::size_t cells = static_cast<std::size_t>(S) * static_cast<std::size_t>(J);
  const std::size_t transitions = static_cast<std::size_t>(S - 1);
  // A cell's stride, and a site's (packed output holds one site: from is that site).
  const std::ptrdiff_t ys = kColumns ? sites_ : 1, zs = ys;
  const std::ptrdiff_t ysite = kColumns ? 1 : 0, zsite = ysite;
  for (int i = from; i < to; ++i) {
    const std::size_t site = static_cast<std::size_t>(i);
    const std::uint64_t* p = p_.data() + site * cells;
    const std::uint64_t* p10 = kFalsePositives ? p10_.data() + site * cells : nullptr;
    int* zi = z + (i - from) * zsite;
    int* yi = y + (i - from) * ysite;
    // Draw order per site is fixed: occupancy, then per season its transition and its visits, so a
    // stream yields the same data whatever else runs.
    int state = rng.below(psi_[site]);
    for (int s = 0; s < S; ++s) {
      if (s > 0) {
        const std::size_t t = site * transitions + static_cast<std::size_t>(s - 1);
        // An occupied site stays occupied unless the extinction draw succeeds; an unoccupied one
        // becomes occupied when the colonization draw succeeds.
        state = state ? !rng.below(eps_[t]) : rng.below(gamma_[t]);
      }
      zi[s * zs] = state;
      int* out = yi + static_cast<std::ptrdiff_t>(s) * J * ys;
      const std::uint64_t* ps = p + s * J;
      if (state) {
        for (int j = 0; j < J; ++j) {
          const std::uint64_t t = ps[j];
          // A visit not made gets 'missing'; a zero threshold short-circuits to 0 without drawing,
          // so zero-probability visits consume no numbers.
          out[j * ys] = t == kNotMade ? missing : t != 0 && rng.below(t);
        }
      } else if (kFalsePositives) {
        const std::uint64_t* fs = p10 + s * J;
        for (int j = 0; j < J; ++j) {
          const std::uint64_t t = fs[j];
          out[j * ys] = t == kNotMade ? missing : t != 0 && rng.below(t);
        }
      } else {
        // Unoccupied without false positives: every made visit is 0 and nothing is drawn.
        for (int j = 0; j < J; ++j) out[j * ys] = ps[j] == kNotMade ? missing : 0;
      }
    }
  }
  words = rng;
}

void Simulator::draw_site(Rng& stream, int i, int* z, int* y) const {
  // Packed output for one site: z holds S states, y holds S * J cells, and -1 marks a visit not
  // made.
  if (shape_.model == Model::counts) return draw_counts(stream, i, z, y, 1, -1);
  if (p10_.empty())
    draw_sites<false, false>(stream.words(), i, i + 1, z, y, -1);
  else
    draw_sites<true, false>(stream.words(), i, i + 1, z, y, -1);
}

void Simulator::draw_replicate(Rng& stream, int* z, int* y, int missing) const {
  const std::ptrdiff_t N = sites_;
  if (shape_.model == Model::counts) {
    // Counts write column-wise through pointers offset by i with stride N, so site i's abundance
    // lands in z[i].
    for (int i = 0; i < sites_; ++i) draw_counts(stream, i, z + i, y + i, N, missing);
    return;
  }
  if (p10_.empty())
    draw_sites<false, true>(stream.words(), 0, sites_, z, y, missing);
  else
    draw_sites<true, true>(stream.words(), 0, sites_, z, y, missing);
}

void Simulator::draw_counts(Rng& rng, int i, int* z, int* y, std::ptrdiff_t ys, int missing) const {
  const int J = shape_.visits;
  const std::uint64_t* p = p_.data() + static_cast<std::size_t>(i) *
                                           static_cast<std::size_t>(shape_.seasons) *
                                           static_cast<std::size_t>(J);
  // The abundance n is Poisson(lambda) and is written as the site's state.
  const int n = rng.poisson(lambda_[static_cast<std::size_t>(i)]);
  z[0] = n;
  for (int j = 0; j < J; ++j) {
    const std::uint64_t t = p[j];
    if (t == kNotMade) {
      y[j * ys] = missing;
      continue;
    }
    int k = 0;
    // Each made visit's count is Binomial(n, p), drawn as n threshold comparisons, so the cost
    // grows with n; lambda is limited to 1e6 in the constructor.
    for (int m = 0; m < n; ++m) k += rng.below(t);
    y[j * ys] = k;
  }
}

int simulate(const SimulateOptions& options) {
  try {
    const Study study = read_study(options.study);
    const std::string output = folder_name(options.output);
    check_target(output);
    // With no --seed, a seed comes from the system's entropy and is printed so the run can be
    // repeated.
    const std::uint64_t seed = options.seed ? *options.seed : entropy_seed();
    if (!options.seed)
      std::fprintf(stderr, "occusim2-study: seed %llu (give --seed %llu to repeat this run)\n",
                   static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    // The design and the simulator's probabilities are fixed before any output is written, so the
    // errors they raise leave no files behind.
    const Design design = draw_design(study, seed);
    const Simulator simulator(study, design);
    const Coefficients coefficients = coefficients_of(study);

    std::vector<std::string> ids(design.site_ids.size());
    // Ids are quoted once here and reused for every row of every file.
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = csv_cell(design.site_ids[i]);

    Staging staging(output);
    {
      OutputFile sites(staging.file("sites.csv"), staging.shown("sites.csv"));
      write_sites(study, design, ids, sites);
      sites.close();
      OutputFile visits(staging.file("visits.csv"), staging.shown("visits.csv"));
      write_visits(study, design, ids, visits);
      visits.close();
    }
    OutputFile detections(staging.file("detections.csv"), staging.shown("detections.csv"),
                          std::size_t{1} << 22);
    OutputFile truth(staging.file("truth.csv"), staging.shown("truth.csv"));
    const bool counts = study.model == Model::counts;
    detections.append("replicate,site,season,visit,y\n");
    truth.append(counts ? "replicate,site,season,z,N\n" : "replicate,site,season,z\n");

    const int S = design.seasons, J = design.visits;
    std::vector<int> z(static_cast<std::size_t>(S)), y(static_cast<std::size_t>(S * J));
    long long made = 0, occupied = 0, detected = 0;
    for (unsigned char m : design.made) made += m;
    const auto start = std::chrono::steady_clock::now();
    auto last_progress = start;
    bool progress_shown = false;
    // Per replicate: "r," then per site "r,site," ahead of each row.
    for (long r = options.first; r <= options.last; ++r) {
      // Each replicate draws from its own stream keyed by r (stream r >= 1 in the rng header), so
      // a task writing replicates first..last gets the same data for each replicate as one run of
      // them all.
      Rng rng = simulator.stream(seed, r);
      char prefix[32];
      // prefix holds "r," and is copied to the front of every row of this replicate.
      const std::size_t prefix_size = static_cast<std::size_t>(put_int(prefix, r, ',') - prefix);
      for (int i = 0; i < design.sites; ++i) {
        simulator.draw_site(rng, i, z.data(), y.data());
        const std::string& id = ids[static_cast<std::size_t>(i)];
        // head is "r," plus the id and its comma; the 48 extra bytes reserved cover the season,
        // visit and value integers with their separators.
        const std::size_t head = prefix_size + id.size() + 1;
        for (int s = 0; s < S; ++s) {
          // "replicate,site,season," opens both the truth row and each detection row.
          const auto open_row = [&](char* at) {
            std::memcpy(at, prefix, prefix_size);
            at += prefix_size;
            std::memcpy(at, id.data(), id.size());
            at += id.size();
            *at++ = ',';
            return put_int(at, s + 1, ',');
          };
          char* row = truth.reserve(head + 48);
          char* at = open_row(row);
          const int state = z[static_cast<std::size_t>(s)];
          if (counts) {
            // For counts, z is 1 when the abundance is above 0, and N is the abundance itself.
            at = put_int(at, state > 0, ',');
            at = put_int(at, state, '\n');
          } else {
            at = put_int(at, state, '\n');
          }
          truth.commit(static_cast<std::size_t>(at - row));
          occupied += state > 0;
          bool seen = false;
          for (int j = 0; j < J; ++j) {
            const int value = y[static_cast<std::size_t>(s * J + j)];
            // Negative values mark visits not made, which get no detection row.
            if (value < 0) continue;
            seen = seen || value > 0;
            char* drow = detections.reserve(head + 48);
            char* d = put_int(open_row(drow), j + 1, ',');
            d = put_int(d, value, '\n');
            detections.commit(static_cast<std::size_t>(d - drow));
          }
          // A site-season counts as detected when any of its visits gives a positive value; the
          // total over site-seasons is the naive occupancy reported at the end.
          detected += seen;
        }
        // The clock is read only every 4096 sites, and the line is shown only after one second and
        // at most every 200 ms.
        if (options.progress && (i & 4095) == 4095) {
          const auto now = std::chrono::steady_clock::now();
          if (now - start > std::chrono::seconds(1) &&
              now - last_progress > std::chrono::milliseconds(200)) {
            last_progress = now;
            progress_shown = true;
            std::fprintf(stderr, "\roccusim2-study: replicate %ld of %ld-%ld, site %d of %d ", r,
                         options.first, options.last, i + 1, design.sites);
            std::fflush(stderr);
          }
        }
      }
    }
    detections.close();
    truth.close();
    {
      OutputFile json(staging.file("study.json"), staging.shown("study.json"));
      json.append(study_json(study, design, coefficients, seed, options, OCCUSIM2_VERSION));
      json.close();
    }
    // The files are published only after all of them are written and closed.
    staging.publish();
    // Blanks the progress line with 78 spaces before the summary.
    if (progress_shown) std::fprintf(stderr, "\r%78s\r", "");
    const long replicates = options.last - options.first + 1;
    // Site-seasons over all replicates of this task, used to turn the occupied and detected counts
    // into fractions.
    const double site_seasons = static_cast<double>(replicates) * design.sites * design.seasons;
    std::fprintf(
        stderr,
        "occusim2-study: replicates %ld-%ld of %ld, %d sites, %d season%s, %lld visits made; "
        "sites occupied %.4f, naive occupancy %.4f; written to %s\n",
        options.first, options.last, options.replicates, design.sites, design.seasons,
        design.seasons == 1 ? "" : "s", made, site_seasons > 0 ? occupied / site_seasons : 0.0,
        site_seasons > 0 ? detected / site_seasons : 0.0, output.c_str());
    return 0;
  } catch (const StudyError& e) {
    std::fprintf(stderr, "occusim2-study: %s\n", e.what());
  } catch (const OutputError& e) {
    std::fprintf(stderr, "occusim2-study: %s: %s\n", e.path.c_str(), std::strerror(e.error));
  }
  // Both caught errors print one message and return 1; no output is published.
  return 1;
}

}  // namespace occusim::study
