// The expectation of one site's information over a study's design. What is drawn decides how:
// a sites table is taken row by row; drawn site covariates by a product of Gauss quadratures
// (Hermite for normal, Legendre for uniform) times the levels of categorical ones, doubling the
// nodes until the information stops changing at 1e-10; missing visits by the number made in each
// season (with no visit covariate, visits of a season differ only in being made). A drawn visit
// or season covariate has no such sum: a fixed sample of at least 10^5 drawn sites is averaged.
#include "study/expectation.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "study/error.h"
#include "study/rows.h"

namespace occusim::study {

namespace {

// Nodes and weights (summing to 1) of an n-point Gauss rule for the standard normal density
// (Hermite) or the uniform density on [-1, 1] (Legendre), from the eigen-decomposition of the
// Jacobi matrix of their orthogonal polynomials (Golub and Welsch).
void gauss_rule(bool normal, int n, std::vector<double>& nodes, std::vector<double>& weights) {
  Eigen::MatrixXd jacobi = Eigen::MatrixXd::Zero(n, n);
  for (int k = 1; k < n; ++k) {
    const double b = normal ? std::sqrt(static_cast<double>(k)) : k / std::sqrt(4.0 * k * k - 1.0);
    jacobi(k, k - 1) = jacobi(k - 1, k) = b;
  }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(jacobi);
  nodes.resize(n);
  weights.resize(n);
  for (int k = 0; k < n; ++k) {
    nodes[k] = eigen.eigenvalues()[k];
    weights[k] = eigen.eigenvectors()(0, k) * eigen.eigenvectors()(0, k);
  }
}

// Mean and standard deviation of a drawn covariate's distribution: what standardizing over an
// unending sample of sites would use.
void population_moments(const Distribution& d, double& centre, double& scale) {
  if (d.kind == Distribution::Kind::normal) {
    centre = d.a;
    scale = d.b;
  } else {
    centre = 0.5 * (d.a + d.b);
    scale = (d.b - d.a) / std::sqrt(12.0);
  }
}

// A design and a weight per site, as a source of rows. The study is the caller's, which outlives
// every use of the source.
struct Weighted {
  const Study* study = nullptr;
  std::vector<Design> designs;  // sites numbered through the designs in turn
  std::vector<double> weights;  // per site; empty for equal weights
  long count = 0;
};

SiteSource source_of(std::shared_ptr<const Weighted> w, bool sampled) {
  SiteSource s;
  s.count = w->count;
  s.sampled = sampled;
  s.site = [w](long i, SiteRows& rows) {
    long at = i;
    size_t d = 0;
    while (at >= w->designs[d].sites) at -= w->designs[d++].sites;
    site_rows(*w->study, w->designs[d], static_cast<int>(at), rows);
    return w->weights.empty() ? 1.0 / static_cast<double>(w->count) : w->weights[i];
  };
  return s;
}

// The exact expectation at 'nodes' quadrature points per continuous drawn site covariate.
std::shared_ptr<Weighted> exact_design(const Study& study, int nodes) {
  auto w = std::make_shared<Weighted>();
  w->study = &study;
  const int S = study.seasons, J = study.visits;
  const size_t ncov = study.covariates.size();
  // The base sites: the table's rows, or the nodes of the drawn site covariates.
  Study base_study = study;
  base_study.missing_visits = 0;
  std::vector<size_t> drawn;
  for (size_t c = 0; c < ncov; ++c) {
    if (study.covariates[c].draw && study.covariates[c].scope == Scope::site) {
      drawn.push_back(c);
      base_study.covariates[c].standardize = false;
    }
  }
  if (!study.site_table) base_study.sites = 1;
  const Design base = draw_design(base_study, 1);
  std::vector<std::vector<double>> node_values;  // per base site, per drawn covariate
  std::vector<double> base_weight;
  if (study.site_table) {
    for (int i = 0; i < base.sites; ++i) base_weight.push_back(1.0 / base.sites);
  } else {
    node_values.assign(1, {});
    base_weight.assign(1, 1.0);
    for (size_t c : drawn) {
      const Distribution& d = *study.covariates[c].draw;
      std::vector<double> x, p;
      if (d.kind == Distribution::Kind::categorical) {
        for (size_t k = 0; k < d.shares.size(); ++k) {
          x.push_back(static_cast<double>(k));
          p.push_back(d.shares[k]);
        }
      } else {
        gauss_rule(d.kind == Distribution::Kind::normal, nodes, x, p);
        for (double& v : x) {
          v = d.kind == Distribution::Kind::normal ? d.a + d.b * v
                                                   : 0.5 * (d.a + d.b) + 0.5 * (d.b - d.a) * v;
        }
      }
      std::vector<std::vector<double>> grown;
      std::vector<double> grown_weight;
      for (size_t b = 0; b < node_values.size(); ++b) {
        for (size_t k = 0; k < x.size(); ++k) {
          grown.push_back(node_values[b]);
          grown.back().push_back(x[k]);
          grown_weight.push_back(base_weight[b] * p[k]);
        }
      }
      node_values = std::move(grown);
      base_weight = std::move(grown_weight);
    }
  }
  // Visits made: every pattern of the number made per season, the first ones made.
  std::vector<std::vector<int>> patterns{{}};
  std::vector<double> pattern_weight{1.0};
  if (study.missing_visits > 0 && !study.visit_table) {
    const double m = study.missing_visits;
    for (int t = 0; t < S; ++t) {
      std::vector<std::vector<int>> grown;
      std::vector<double> grown_weight;
      for (size_t q = 0; q < patterns.size(); ++q) {
        for (int k = 0; k <= J; ++k) {
          grown.push_back(patterns[q]);
          grown.back().push_back(k);
          grown_weight.push_back(
              pattern_weight[q] *
              std::exp(std::lgamma(J + 1.0) - std::lgamma(k + 1.0) - std::lgamma(J - k + 1.0)) *
              std::pow(1 - m, k) * std::pow(m, J - k));
        }
      }
      patterns = std::move(grown);
      pattern_weight = std::move(grown_weight);
    }
  }
  const size_t B = base_weight.size(), P = patterns.size();
  Design e;
  e.sites = static_cast<int>(B * P);
  e.seasons = S;
  e.visits = J;
  e.site_ids.resize(e.sites);
  e.values.resize(ncov);
  e.centre = base.centre;
  e.scale = base.scale;
  for (size_t c = 0; c < ncov; ++c) {
    const Scope scope = study.covariates[c].scope;
    const size_t per = scope == Scope::site ? 1 : scope == Scope::season ? S : size_t(S) * J;
    e.values[c].resize(e.sites * per);
    for (size_t b = 0; b < B; ++b) {
      for (size_t q = 0; q < P; ++q) {
        const size_t i = b * P + q;
        for (size_t k = 0; k < per; ++k) {
          const size_t from = study.site_table ? b * per + k : k;
          e.values[c][i * per + k] = base.values[c][from];
        }
      }
    }
  }
  for (size_t k = 0; k < drawn.size(); ++k) {
    const size_t c = drawn[k];
    for (size_t b = 0; b < B; ++b) {
      for (size_t q = 0; q < P; ++q) e.values[c][b * P + q] = node_values[b][k];
    }
    if (study.covariates[c].standardize) {
      population_moments(*study.covariates[c].draw, e.centre[c], e.scale[c]);
    }
  }
  e.made.assign(static_cast<size_t>(e.sites) * S * J, 1);
  for (size_t b = 0; b < B; ++b) {
    for (size_t q = 0; q < P; ++q) {
      const size_t i = b * P + q;
      if (study.site_table) e.site_ids[i] = base.site_ids[b];
      if (study.visit_table) {
        const size_t from = study.site_table ? b : 0;
        std::copy(base.made.begin() + from * S * J, base.made.begin() + (from + 1) * S * J,
                  e.made.begin() + i * S * J);
      } else if (!patterns[q].empty()) {
        for (int t = 0; t < S; ++t) {
          for (int j = 0; j < J; ++j) e.made[(i * S + t) * J + j] = j < patterns[q][t];
        }
      }
      w->weights.push_back(base_weight[b] * pattern_weight[q]);
    }
  }
  w->count = e.sites;
  w->designs.push_back(std::move(e));
  return w;
}

std::shared_ptr<Weighted> sampled_design(const Study& study) {
  auto w = std::make_shared<Weighted>();
  w->study = &study;
  // Without a sites table, the draws are of a large number of sites; a table is drawn as it is.
  std::optional<Study> many;
  if (!study.site_table) {
    many = study;
    many->sites = static_cast<int>(monte_carlo_draws);
  }
  const Study& s = many ? *many : study;
  long total = 0;
  for (std::uint64_t seed = 1; total < monte_carlo_draws; ++seed) {
    Design d = draw_design(s, seed);
    for (size_t c = 0; c < study.covariates.size(); ++c) {
      if (study.covariates[c].draw && study.covariates[c].standardize &&
          study.covariates[c].draw->kind != Distribution::Kind::categorical) {
        population_moments(*study.covariates[c].draw, d.centre[c], d.scale[c]);
      }
    }
    total += d.sites;
    w->designs.push_back(std::move(d));
  }
  w->count = total;
  return w;
}

// Largest change of any entry between two informations, relative to the scale of its row and
// column.
double change(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  double worst = 0;
  for (int i = 0; i < a.rows(); ++i) {
    for (int j = 0; j < a.cols(); ++j) {
      const double scale = std::sqrt(std::fabs(b(i, i) * b(j, j)));
      const double d = std::fabs(a(i, j) - b(i, j));
      worst = std::max(worst, scale > 0 ? d / scale : d);
    }
  }
  return worst;
}

double inverse_logit(double eta) {
  return 1 / (1 + std::exp(-eta));
}

// Mean psi of the first and last season over the sites of 'source', with gradients.
void occupancy_path(const Shape& shape, const Coefficients& c, const SiteSource& source,
                    StudyInformation& out) {
  const int K = static_cast<int>(c.theta.size());
  out.psi_first_gradient = Eigen::VectorXd::Zero(K);
  out.psi_last_gradient = Eigen::VectorXd::Zero(K);
  SiteRows rows;
  Eigen::VectorXd g(K);
  auto eta = [&](const double* row, Block b) {
    const int bi = static_cast<int>(b);
    double e = 0;
    for (int k = 0; k < c.size[bi]; ++k) e += row[k] * c.theta[c.offset[bi] + k];
    return e;
  };
  auto add = [&](Eigen::VectorXd& v, const double* row, Block b, double f) {
    const int bi = static_cast<int>(b);
    for (int k = 0; k < c.size[bi]; ++k) v[c.offset[bi] + k] += f * row[k];
  };
  for (long i = 0; i < source.count; ++i) {
    const double w = source.site(i, rows);
    double psi = inverse_logit(eta(rows.state.data(), Block::state));
    g.setZero();
    add(g, rows.state.data(), Block::state, psi * (1 - psi));
    out.psi_first += w * psi;
    out.psi_first_gradient += w * g;
    for (int t = 0; t + 1 < shape.seasons; ++t) {
      const int kc = c.size[static_cast<int>(Block::colonization)];
      const int ke = c.size[static_cast<int>(Block::extinction)];
      const double* rc = &rows.colonization[t * kc];
      const double* re = &rows.extinction[t * ke];
      const double gam = inverse_logit(eta(rc, Block::colonization));
      const double eps = inverse_logit(eta(re, Block::extinction));
      // psi' = psi (1 - eps) + (1 - psi) gam.
      g *= 1 - eps - gam;
      add(g, re, Block::extinction, -psi * eps * (1 - eps));
      add(g, rc, Block::colonization, (1 - psi) * gam * (1 - gam));
      psi = psi * (1 - eps) + (1 - psi) * gam;
    }
    out.psi_last += w * psi;
    out.psi_last_gradient += w * g;
  }
}

// As simulate writes a probability in a refusal.
std::string short_number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", x);
  return text;
}

// Where p10 >= p at a visit made, no fit can tell occupied sites from unoccupied ones: refused
// as simulate refuses it, naming the site of a sites table (drawn sites have no name).
void check_false_positives(const Study& study, const Shape& shape, const Coefficients& c,
                           const Weighted& w) {
  if (!shape.false_positives) return;
  const int kd = c.size[static_cast<int>(Block::detection)];
  const int kf = c.size[static_cast<int>(Block::false_positives)];
  SiteRows rows;
  long i = 0;
  for (const Design& d : w.designs) {
    for (int site = 0; site < d.sites; ++site, ++i) {
      site_rows(*w.study, d, site, rows);
      for (size_t v = 0; v < rows.made.size(); ++v) {
        if (!rows.made[v]) continue;
        double ep = 0, ef = 0;
        for (int k = 0; k < kd; ++k) {
          ep += rows.detection[v * kd + k] *
                c.theta[c.offset[static_cast<int>(Block::detection)] + k];
        }
        for (int k = 0; k < kf; ++k) {
          ef += rows.false_positives[v * kf + k] *
                c.theta[c.offset[static_cast<int>(Block::false_positives)] + k];
        }
        if (ef < ep) continue;
        const std::string where = study.site_table
                                      ? "site " + d.site_ids[site]
                                      : std::string("a site drawn from the study's covariates");
        throw StudyError(study.path, study.block(Block::false_positives).line,
                         "[false_positives] gives p10 = " + short_number(inverse_logit(ef)) +
                             ", not below p = " + short_number(inverse_logit(ep)) + ", at " +
                             where + ", season " + std::to_string(v / shape.visits + 1) +
                             ", visit " + std::to_string(v % shape.visits + 1) +
                             ": no fit could tell occupied sites from unoccupied ones");
      }
    }
  }
}

}  // namespace

StudyInformation study_information(const Study& study, int visits) {
  // Another number of visits is a changed copy; the study's own is planned as it is.
  std::optional<Study> changed;
  if (visits > 0 && visits != study.visits) {
    changed = study;
    changed->visits = visits;
  }
  const Study& s = changed ? *changed : study;
  StudyInformation out;
  out.shape = shape_of(s);
  out.coefficients = coefficients_of(s);

  bool drawn_beyond_sites = false;
  int continuous = 0;
  for (const Covariate& c : s.covariates) {
    if (!c.used || !c.draw) continue;
    if (c.scope != Scope::site) drawn_beyond_sites = true;
    if (c.draw->kind != Distribution::Kind::categorical) ++continuous;
  }
  const bool drawn_sites = !s.site_table;
  const bool tables_need_sites = drawn_sites && (s.season_table || s.visit_table);
  double patterns = 1;
  if (s.missing_visits > 0 && !s.visit_table) patterns = std::pow(s.visits + 1.0, s.seasons);
  // Sites the exact sum may evaluate at the finest quadrature tried.
  const double limit = 400000;

  std::shared_ptr<Weighted> chosen;
  bool sampled = false;
  if (!drawn_beyond_sites && !tables_need_sites && patterns <= 4096) {
    if (continuous == 0) {
      chosen = exact_design(s, 1);
      out.method = "exact";
    } else {
      Eigen::MatrixXd previous;
      for (int n = 8;; n *= 2) {
        auto w = exact_design(s, n);
        if (static_cast<double>(w->count) > limit) break;
        Information info = expected_information(out.shape, out.coefficients, source_of(w, false));
        if (!info.parts.empty()) break;  // histories drawn: no exact sum to converge
        if (previous.size() > 0 && change(info.mean, previous) < 1e-10) {
          chosen = w;
          out.information = std::move(info);
          out.method = "exact (Gauss quadrature of " + std::to_string(n) + " nodes per covariate)";
          break;
        }
        previous = info.mean;
      }
    }
  }
  if (!chosen) {
    chosen = sampled_design(s);
    sampled = true;
    out.method =
        "averaged over a fixed sample of " + std::to_string(chosen->count) + " drawn sites";
  }
  check_false_positives(s, out.shape, out.coefficients, *chosen);
  const SiteSource source = source_of(chosen, sampled);
  if (out.information.mean.size() == 0) {
    out.information = expected_information(out.shape, out.coefficients, source);
  }
  if (out.information.drawn_histories > 0) {
    out.method += "; " + std::to_string(out.information.drawn_histories) +
                  " histories drawn where a site's are too many to list";
  }
  if (s.model == Model::dynamic) occupancy_path(out.shape, out.coefficients, source, out);
  return out;
}

}  // namespace occusim::study
