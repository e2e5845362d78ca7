// Expected information of a study's coefficients, site by site: a closed form for single-season
// occupancy without false positives, a sum over listed histories elsewhere (visits with equal
// rows pooled, so only their number of detections matters), and the mean outer product of the
// score over drawn histories where the histories are too many to list.
#include "study/information.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace occusim::study {

namespace {

constexpr int b_state = static_cast<int>(Block::state);
constexpr int b_col = static_cast<int>(Block::colonization);
constexpr int b_ext = static_cast<int>(Block::extinction);
constexpr int b_det = static_cast<int>(Block::detection);
constexpr int b_fp = static_cast<int>(Block::false_positives);

// A small generator with the same stream on every platform (splitmix64), for the histories
// drawn where they cannot be listed.
struct Stream {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool bernoulli(double q) { return uniform() < q; }
};

// Single-season occupancy without false positives. With Q = prod (1 - p_j) over the visits
// made, a history with a detection has Pr = psi B(h) (B the product of its Bernoulli terms)
// and score psi-part (1 - psi) x, p-part sum (y_j - p_j) w_j; summing psi B s s' over all
// histories gives the moments of independent Bernoulli visits, from which the all-zero history
// is taken out and added back with its own probability psi Q + 1 - psi. O(J k^2) per site.
void occupancy_closed_form(const Coefficients& c, const SiteRows& rows, int J, double weight,
                           Eigen::MatrixXd& out) {
  const int os = c.offset[b_state], ks = c.size[b_state];
  const int od = c.offset[b_det], kd = c.size[b_det];
  const double* theta = c.theta.data();
  const double psi = logistic(linear_predictor(rows.state.data(), theta + os, ks));
  const int K = static_cast<int>(c.theta.size());
  Eigen::VectorXd u = Eigen::VectorXd::Zero(K);  // score of the all-zero history when occupied
  Eigen::MatrixXd det = Eigen::MatrixXd::Zero(kd, kd);
  double Q = 1;
  for (int j = 0; j < J; ++j) {
    if (!rows.made[j]) continue;
    const double* w = &rows.detection[j * kd];
    const double p = logistic(linear_predictor(w, theta + od, kd));
    Eigen::Map<const Eigen::VectorXd> wv(w, kd);
    det.selfadjointView<Eigen::Lower>().rankUpdate(wv, p * (1 - p));
    u.segment(od, kd) -= p * wv;
    Q *= 1 - p;
  }
  Eigen::Map<const Eigen::VectorXd> x(rows.state.data(), ks);
  u.segment(os, ks) = (1 - psi) * x;
  // Score of the all-zero history times its probability: the psi part psi (1 - psi) (Q - 1) x,
  // the p part psi Q times u's.
  Eigen::VectorXd v = psi * Q * u;
  v.segment(os, ks) = psi * (1 - psi) * (Q - 1) * x;
  const double pr0 = psi * Q + (1 - psi);

  Eigen::MatrixXd add = Eigen::MatrixXd::Zero(K, K);
  add.block(os, os, ks, ks) = psi * (1 - psi) * (1 - psi) * (x * x.transpose());
  add.block(od, od, kd, kd) = psi * det.selfadjointView<Eigen::Lower>();
  add.noalias() -= psi * Q * (u * u.transpose());
  if (pr0 > 0) add.noalias() += (v * v.transpose()) / pr0;
  out.noalias() += weight * add;
}

// Visits of a binary-history site pooled by (season, detection row, false-positive row):
// histories with the same number of detections in every pool have the same probability and
// score.
std::vector<std::vector<int>> pools(const Shape& shape, const Coefficients& c,
                                    const SiteRows& rows) {
  const int kd = c.size[b_det], kf = c.size[b_fp];
  std::vector<std::vector<int>> order;
  std::map<std::vector<double>, size_t> index;
  for (int t = 0; t < shape.seasons; ++t) {
    for (int j = 0; j < shape.visits; ++j) {
      const int v = t * shape.visits + j;
      if (!rows.made[v]) continue;
      std::vector<double> key{static_cast<double>(t)};
      key.insert(key.end(), rows.detection.begin() + v * kd, rows.detection.begin() + (v + 1) * kd);
      if (!rows.false_positives.empty()) {
        key.insert(key.end(), rows.false_positives.begin() + v * kf,
                   rows.false_positives.begin() + (v + 1) * kf);
      }
      auto [it, fresh] = index.try_emplace(key, order.size());
      if (fresh) order.emplace_back();
      order[it->second].push_back(v);
    }
  }
  return order;
}

double log_choose(int n, int k) {
  return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

// Sum over the pooled binary histories of a site, or false when there are too many.
bool binary_listed(const Shape& shape, const Coefficients& c, const SiteRows& rows, double weight,
                   Eigen::MatrixXd& out, long limit) {
  const auto pool = pools(shape, c, rows);
  double total = 1;
  for (const auto& p : pool) total *= static_cast<double>(p.size() + 1);
  if (total > static_cast<double>(limit)) return false;
  const int K = static_cast<int>(c.theta.size());
  std::vector<int> y(rows.made.size(), 0), k(pool.size(), 0);
  Eigen::VectorXd s(K);
  Eigen::MatrixXd add = Eigen::MatrixXd::Zero(K, K);
  for (;;) {
    double log_count = 0;
    for (size_t g = 0; g < pool.size(); ++g) {
      log_count += log_choose(static_cast<int>(pool[g].size()), k[g]);
    }
    s.setZero();
    const double lp = log_probability(shape, c, rows, y, std::span<double>(s.data(), K));
    if (lp > -std::numeric_limits<double>::infinity()) {
      add.selfadjointView<Eigen::Lower>().rankUpdate(s, std::exp(lp + log_count));
    }
    // Next count vector: the first pool that can take one more detection does, earlier
    // pools start again from none.
    size_t g = 0;
    for (; g < pool.size(); ++g) {
      if (k[g] < static_cast<int>(pool[g].size())) {
        y[pool[g][k[g]]] = 1;
        ++k[g];
        break;
      }
      for (int v : pool[g]) y[v] = 0;
      k[g] = 0;
    }
    if (g == pool.size()) break;
  }
  out += weight * Eigen::MatrixXd(add.selfadjointView<Eigen::Lower>());
  return true;
}

// The largest abundance worth listing: Pr(N > n) below 1e-17 for N ~ Poisson(lambda).
int abundance_bound(double lambda) {
  double term = std::exp(-lambda), cumulative = 0;
  for (int n = 0;; ++n) {
    cumulative += term;
    const double r = lambda / (n + 1);
    if (r < 1 && term * r / (1 - r) < 1e-17) return n;
    term *= r;
    if (n > 100000000) return n;
  }
}

// Sum over every count history with counts up to the abundance bound, or false when there are
// too many. Histories beyond the bound have probability below Pr(N > bound) < 1e-17 in all.
bool counts_listed(const Shape& shape, const Coefficients& c, const SiteRows& rows, double weight,
                   Eigen::MatrixXd& out, long limit) {
  const double lambda = std::exp(
      linear_predictor(rows.state.data(), c.theta.data() + c.offset[b_state], c.size[b_state]));
  const int bound = abundance_bound(lambda);
  std::vector<int> made;
  for (size_t v = 0; v < rows.made.size(); ++v) {
    if (rows.made[v]) made.push_back(static_cast<int>(v));
  }
  const double total = std::pow(bound + 1.0, static_cast<double>(made.size()));
  if (total > static_cast<double>(limit / 16)) return false;
  const int K = static_cast<int>(c.theta.size());
  std::vector<int> y(rows.made.size(), 0);
  Eigen::VectorXd s(K);
  Eigen::MatrixXd add = Eigen::MatrixXd::Zero(K, K);
  for (;;) {
    s.setZero();
    const double lp = log_probability(shape, c, rows, y, std::span<double>(s.data(), K));
    add.selfadjointView<Eigen::Lower>().rankUpdate(s, std::exp(lp));
    size_t g = 0;
    for (; g < made.size(); ++g) {
      if (y[made[g]] < bound) {
        ++y[made[g]];
        break;
      }
      y[made[g]] = 0;
    }
    if (g == made.size()) break;
  }
  out += weight * Eigen::MatrixXd(add.selfadjointView<Eigen::Lower>());
  return true;
}

// Draws one history of a site from the model.
void draw_history(const Shape& shape, const Coefficients& c, const SiteRows& rows, Stream& rng,
                  std::vector<int>& y) {
  const double* theta = c.theta.data();
  const int J = shape.visits;
  const int kd = c.size[b_det], kf = c.size[b_fp];
  y.assign(rows.made.size(), 0);
  const double eta =
      linear_predictor(rows.state.data(), theta + c.offset[b_state], c.size[b_state]);
  if (shape.model == Model::counts) {
    // Poisson by inversion from 0 (the abundances of a study are modest).
    const double lambda = std::exp(eta);
    const double u = rng.uniform();
    int N = 0;
    double term = std::exp(-lambda), cumulative = term;
    while (u > cumulative && N < 100000000) {
      ++N;
      term *= lambda / N;
      cumulative += term;
      if (term == 0 && N > lambda) break;
    }
    for (size_t v = 0; v < rows.made.size(); ++v) {
      if (!rows.made[v]) continue;
      const double p =
          logistic(linear_predictor(&rows.detection[v * kd], theta + c.offset[b_det], kd));
      for (int n = 0; n < N; ++n) y[v] += rng.bernoulli(p);
    }
    return;
  }
  bool z = rng.bernoulli(logistic(eta));
  for (int t = 0; t < shape.seasons; ++t) {
    if (t > 0) {
      const int b = z ? b_ext : b_col;
      const double* row =
          z ? &rows.extinction[(t - 1) * c.size[b]] : &rows.colonization[(t - 1) * c.size[b]];
      const bool change =
          rng.bernoulli(logistic(linear_predictor(row, theta + c.offset[b], c.size[b])));
      if (change) z = !z;
    }
    for (int j = 0; j < J; ++j) {
      const int v = t * J + j;
      if (!rows.made[v]) continue;
      double q = 0;
      if (z) {
        q = logistic(linear_predictor(&rows.detection[v * kd], theta + c.offset[b_det], kd));
      } else if (shape.false_positives && kf > 0) {
        q = logistic(linear_predictor(&rows.false_positives[v * kf], theta + c.offset[b_fp], kf));
      }
      y[v] = rng.bernoulli(q) ? 1 : 0;
    }
  }
}

}  // namespace

bool add_site_information(const Shape& shape, const Coefficients& coefficients,
                          const SiteRows& rows, double weight, Eigen::MatrixXd& out, long limit) {
  if (shape.model == Model::counts) {
    return counts_listed(shape, coefficients, rows, weight, out, limit);
  }
  if (shape.model == Model::occupancy && shape.seasons == 1 &&
      !(shape.false_positives && coefficients.size[b_fp] > 0)) {
    occupancy_closed_form(coefficients, rows, shape.visits, weight, out);
    return true;
  }
  return binary_listed(shape, coefficients, rows, weight, out, limit);
}

Information expected_information(const Shape& shape, const Coefficients& coefficients,
                                 const SiteSource& sites, unsigned long long seed) {
  const int K = static_cast<int>(coefficients.theta.size());
  const int B = monte_carlo_parts;
  Information info;
  info.mean = Eigen::MatrixXd::Zero(K, K);
  std::vector<Eigen::MatrixXd> parts(B, Eigen::MatrixXd::Zero(K, K));
  bool monte_carlo = sites.sampled;
  // Histories drawn per site that cannot be listed: a multiple of B, so every part holds the
  // same share of every site, and at least monte_carlo_draws in all.
  long per_site = 1;
  if (!sites.sampled) {
    const long n = std::max(sites.count, 1L);
    per_site = B * ((monte_carlo_draws + n * B - 1) / (n * B));
  }
  SiteRows rows;
  std::vector<int> y;
  Eigen::VectorXd s(K);
  Eigen::MatrixXd site(K, K);
  for (long i = 0; i < sites.count; ++i) {
    const double w = sites.site(i, rows);
    const int part = static_cast<int>(i * B / sites.count);
    if (sites.sampled) {
      site.setZero();
      Eigen::MatrixXd& target = site;
      if (!add_site_information(shape, coefficients, rows, 1.0, target, sampled_listed)) {
        Stream rng{seed ^ (0x632be59bd9b4e019ULL * static_cast<std::uint64_t>(i + 1))};
        draw_history(shape, coefficients, rows, rng, y);
        s.setZero();
        log_probability(shape, coefficients, rows, y, std::span<double>(s.data(), K));
        site = s * s.transpose();
        ++info.drawn_histories;
      }
      parts[part] += w * site;
      continue;
    }
    if (add_site_information(shape, coefficients, rows, w, info.mean)) {
      // Exact: shared equally by the parts, so they stay unbiased estimates of mean / B.
      continue;
    }
    monte_carlo = true;
    Stream rng{seed ^ (0x632be59bd9b4e019ULL * static_cast<std::uint64_t>(i + 1))};
    for (long r = 0; r < per_site; ++r) {
      draw_history(shape, coefficients, rows, rng, y);
      s.setZero();
      log_probability(shape, coefficients, rows, y, std::span<double>(s.data(), K));
      parts[r % B].noalias() += (w / per_site) * (s * s.transpose());
    }
    info.drawn_histories += per_site;
  }
  if (monte_carlo) {
    const Eigen::MatrixXd exact = info.mean / B;
    for (auto& p : parts) {
      p += exact;
      info.mean += p - exact;
    }
    info.parts = std::move(parts);
  }
  return info;
}

std::string invert_information(const Eigen::MatrixXd& information,
                               const std::vector<std::string>& names, Eigen::MatrixXd& covariance) {
  const int K = static_cast<int>(information.rows());
  // Scaled to unit diagonal, so the test does not depend on the units of the covariates.
  Eigen::VectorXd scale(K);
  std::vector<int> empty;
  for (int k = 0; k < K; ++k) {
    const double d = information(k, k);
    if (!(d > 0) || !std::isfinite(d)) empty.push_back(k);
    scale[k] = d > 0 ? 1 / std::sqrt(d) : 1;
  }
  auto list = [&](const std::vector<int>& ks) {
    std::string text;
    for (int k : ks) text += (text.empty() ? "" : ", ") + names[k];
    return text;
  };
  if (!empty.empty()) {
    return "the design carries no information on " + list(empty) +
           " (a covariate that is 0 at every site, or a block no history depends on)";
  }
  const Eigen::MatrixXd scaled = scale.asDiagonal() * information * scale.asDiagonal();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(scaled);
  // An eigenvalue below this (the largest is at most K) leaves the inverse with no reliable
  // digit: the coefficients in its eigenvector cannot be told apart by this design.
  const double threshold = 1e-10;
  std::vector<int> involved;
  for (int e = 0; e < K; ++e) {
    if (eigen.eigenvalues()[e] >= threshold) continue;
    for (int k = 0; k < K; ++k) {
      if (std::fabs(eigen.eigenvectors()(k, e)) >= 0.1 &&
          std::find(involved.begin(), involved.end(), k) == involved.end()) {
        involved.push_back(k);
      }
    }
  }
  if (!involved.empty()) {
    std::sort(involved.begin(), involved.end());
    return "the information is singular: this design cannot separate " + list(involved) +
           " (a covariate constant over the sites, or levels and covariates that coincide)";
  }
  const Eigen::MatrixXd inverse = eigen.eigenvectors() *
                                  eigen.eigenvalues().cwiseInverse().asDiagonal() *
                                  eigen.eigenvectors().transpose();
  covariance = scale.asDiagonal() * inverse * scale.asDiagonal();
  return std::string();
}

double relative_error(const Information& information, const Eigen::MatrixXd& covariance,
                      const Eigen::VectorXd& c) {
  if (information.parts.empty()) return 0;
  // var(c' V c) to first order is the variance of -(Vc)' dI (Vc); each part times B is an
  // independent estimate of the mean information.
  const Eigen::VectorXd a = covariance * c;
  const double v = c.dot(a);
  const int B = static_cast<int>(information.parts.size());
  std::vector<double> x(B);
  double mean = 0;
  for (int b = 0; b < B; ++b) {
    x[b] = B * a.dot(information.parts[b] * a);
    mean += x[b] / B;
  }
  double ss = 0;
  for (double xb : x) ss += (xb - mean) * (xb - mean);
  const double sd_v = std::sqrt(ss / (B - 1) / B);
  return 0.5 * sd_v / v;
}

double normal_quantile(double u) {
  return boost::math::quantile(boost::math::normal_distribution<double>(), u);
}

double wald_power(double value, double se, double alpha) {
  const boost::math::normal_distribution<double> normal;
  const double z = normal_quantile(1 - alpha / 2);
  const double shift = std::fabs(value) / se;
  return boost::math::cdf(boost::math::complement(normal, z - shift)) +
         boost::math::cdf(normal, -z - shift);
}

long sites_for_power(double value, double se1, double alpha, double power) {
  if (value == 0 || !(power > alpha)) return power <= alpha ? 1 : -1;
  // The one-sided approximation gives the start: |value| sqrt(n) / se1 = z_a + z_b.
  const double za = normal_quantile(1 - alpha / 2), zb = normal_quantile(power);
  const double guess = std::pow((za + zb) * se1 / std::fabs(value), 2);
  if (!(guess < 9e15)) return -1;
  long n = std::max(1L, static_cast<long>(std::floor(guess)));
  auto enough = [&](long m) {
    return wald_power(value, se1 / std::sqrt(static_cast<double>(m)), alpha) >= power;
  };
  while (n > 1 && enough(n - 1)) --n;
  while (!enough(n)) ++n;
  return n;
}

long sites_for_se(double se1, double target) {
  const double guess = std::pow(se1 / target, 2);
  if (!(guess < 9e15)) return -1;
  long n = std::max(1L, static_cast<long>(std::floor(guess)));
  while (n > 1 && se1 / std::sqrt(static_cast<double>(n - 1)) <= target) --n;
  while (se1 / std::sqrt(static_cast<double>(n)) > target) ++n;
  return n;
}

}  // namespace occusim::study
