// Probability of one site's observed history and its score in the coefficients. Every model
// is a hidden state (occupied or not per season, or an abundance) observed visit by visit, so
// the score is the posterior expectation of the complete-data score (Fisher's identity): on a
// logit link d/d eta of a Bernoulli(q) outcome x is x - q, on a log link d/d eta of a
// Poisson(lambda) count N is N - lambda, and a Binomial(N, p) count y gives y - N p.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "study/model.h"

namespace occusim::study {

namespace {

// log(q) and log(1 - q) for q = logistic(eta), without losing either tail.
double log_inverse_logit(double eta) {
  return eta >= 0 ? -std::log1p(std::exp(-eta)) : eta - std::log1p(std::exp(eta));
}

double log_bernoulli(bool y, double eta) {
  return y ? log_inverse_logit(eta) : log_inverse_logit(-eta);
}

// Adds 'weight' times row into score[offset, offset + n).
void add_row(std::span<double> score, int offset, const double* row, int n, double weight) {
  for (int k = 0; k < n; ++k) score[offset + k] += weight * row[k];
}

double occupancy_like(const Shape& shape, const Coefficients& c, const SiteRows& rows, History y,
                      std::span<double> score) {
  const int T = shape.seasons;
  const int J = shape.visits;
  const double* theta = c.theta.data();
  const auto off = c.offset;
  const auto size = c.size;
  const int b_state = static_cast<int>(Block::state);
  const int b_col = static_cast<int>(Block::colonization);
  const int b_ext = static_cast<int>(Block::extinction);
  const int b_det = static_cast<int>(Block::detection);
  const int b_fp = static_cast<int>(Block::false_positives);
  const bool fp = shape.false_positives && size[b_fp] > 0;

  // Emissions per season, on the log scale: log Pr(y_t | z_t = 0) and log Pr(y_t | z_t = 1).
  std::vector<double> log_e0(T), log_e1(T);
  for (int t = 0; t < T; ++t) {
    double l0 = 0, l1 = 0;
    for (int j = 0; j < J; ++j) {
      const int v = t * J + j;
      if (!rows.made[v]) continue;
      const bool detected = y[v] != 0;
      const double eta_p =
          linear_predictor(&rows.detection[v * size[b_det]], theta + off[b_det], size[b_det]);
      l1 += log_bernoulli(detected, eta_p);
      if (fp) {
        const double eta_f =
            linear_predictor(&rows.false_positives[v * size[b_fp]], theta + off[b_fp], size[b_fp]);
        l0 += log_bernoulli(detected, eta_f);
      } else if (detected) {
        l0 = -std::numeric_limits<double>::infinity();
      }
    }
    log_e0[t] = l0;
    log_e1[t] = l1;
  }

  const double psi =
      logistic(linear_predictor(rows.state.data(), theta + off[b_state], size[b_state]));
  std::vector<double> gam(std::max(T - 1, 0)), eps(std::max(T - 1, 0));
  for (int t = 0; t + 1 < T; ++t) {
    gam[t] = logistic(
        linear_predictor(&rows.colonization[t * size[b_col]], theta + off[b_col], size[b_col]));
    eps[t] = logistic(
        linear_predictor(&rows.extinction[t * size[b_ext]], theta + off[b_ext], size[b_ext]));
  }

  // Scaled forward pass: a[t] = Pr(z_t | y_1..t), log L = sum of the log scale factors.
  std::vector<double> a0(T), a1(T), e0(T), e1(T);
  double log_like = 0;
  for (int t = 0; t < T; ++t) {
    const double top = std::max(log_e0[t], log_e1[t]);
    e0[t] = std::exp(log_e0[t] - top);
    e1[t] = std::exp(log_e1[t] - top);
    double prior0 = 1 - psi, prior1 = psi;
    if (t > 0) {
      prior1 = a0[t - 1] * gam[t - 1] + a1[t - 1] * (1 - eps[t - 1]);
      prior0 = a0[t - 1] * (1 - gam[t - 1]) + a1[t - 1] * eps[t - 1];
    }
    const double u0 = prior0 * e0[t], u1 = prior1 * e1[t];
    const double sum = u0 + u1;
    log_like += top + std::log(sum);
    if (!(sum > 0)) return -std::numeric_limits<double>::infinity();
    a0[t] = u0 / sum;
    a1[t] = u1 / sum;
  }
  if (score.empty()) return log_like;

  // Scaled backward pass: posteriors g[t] = Pr(z_t | y), pair posteriors for the transitions.
  std::vector<double> b0(T, 1.0), b1(T, 1.0);
  for (int t = T - 2; t >= 0; --t) {
    const double n0 = (1 - gam[t]) * e0[t + 1] * b0[t + 1] + gam[t] * e1[t + 1] * b1[t + 1];
    const double n1 = eps[t] * e0[t + 1] * b0[t + 1] + (1 - eps[t]) * e1[t + 1] * b1[t + 1];
    const double scale = std::max(n0, n1);
    b0[t] = n0 / scale;
    b1[t] = n1 / scale;
  }
  std::vector<double> g1(T);
  for (int t = 0; t < T; ++t) {
    const double w0 = a0[t] * b0[t], w1 = a1[t] * b1[t];
    g1[t] = w1 / (w0 + w1);
  }
  add_row(score, off[b_state], rows.state.data(), size[b_state], g1[0] - psi);
  for (int t = 0; t + 1 < T; ++t) {
    // Pr(z_t = i, z_t+1 = k | y) is proportional to a_t(i) P(i, k) e_t+1(k) b_t+1(k).
    const double x00 = a0[t] * (1 - gam[t]) * e0[t + 1] * b0[t + 1];
    const double x01 = a0[t] * gam[t] * e1[t + 1] * b1[t + 1];
    const double x10 = a1[t] * eps[t] * e0[t + 1] * b0[t + 1];
    const double x11 = a1[t] * (1 - eps[t]) * e1[t + 1] * b1[t + 1];
    const double total = x00 + x01 + x10 + x11;
    const double from0 = (x00 + x01) / total, from1 = (x10 + x11) / total;
    add_row(score, off[b_col], &rows.colonization[t * size[b_col]], size[b_col],
            x01 / total - gam[t] * from0);
    add_row(score, off[b_ext], &rows.extinction[t * size[b_ext]], size[b_ext],
            x10 / total - eps[t] * from1);
  }
  for (int t = 0; t < T; ++t) {
    for (int j = 0; j < J; ++j) {
      const int v = t * J + j;
      if (!rows.made[v]) continue;
      const double detected = y[v] != 0 ? 1.0 : 0.0;
      const double* w = &rows.detection[v * size[b_det]];
      const double p = logistic(linear_predictor(w, theta + off[b_det], size[b_det]));
      add_row(score, off[b_det], w, size[b_det], g1[t] * (detected - p));
      if (fp) {
        const double* f = &rows.false_positives[v * size[b_fp]];
        const double p10 = logistic(linear_predictor(f, theta + off[b_fp], size[b_fp]));
        add_row(score, off[b_fp], f, size[b_fp], (1 - g1[t]) * (detected - p10));
      }
    }
  }
  return log_like;
}

double counts_like(const Shape& shape, const Coefficients& c, const SiteRows& rows, History y,
                   std::span<double> score) {
  const int J = shape.visits * shape.seasons;
  const double* theta = c.theta.data();
  const int b_state = static_cast<int>(Block::state);
  const int b_det = static_cast<int>(Block::detection);
  const int ks = c.size[b_state], kd = c.size[b_det];
  const double eta_l = linear_predictor(rows.state.data(), theta + c.offset[b_state], ks);
  const double lambda = std::exp(eta_l);

  int top = 0;  // the largest count: the abundance is at least that
  std::vector<double> log_p, log_q;
  std::vector<int> count;
  double constant = 0;  // the terms of log Pr(y | N) that do not depend on N
  for (int v = 0; v < J; ++v) {
    if (!rows.made[v]) continue;
    const double eta_p = linear_predictor(&rows.detection[v * kd], theta + c.offset[b_det], kd);
    log_p.push_back(log_inverse_logit(eta_p));
    log_q.push_back(log_inverse_logit(-eta_p));
    count.push_back(y[v]);
    top = std::max(top, y[v]);
    constant += y[v] * log_p.back() - std::lgamma(y[v] + 1.0);
  }
  const size_t made = count.size();
  // log of the N-dependent part of Pr(N) Pr(y | N) for N >= top.
  auto log_term = [&](int N) {
    double l = N * eta_l - lambda - std::lgamma(N + 1.0);
    for (size_t v = 0; v < made; ++v) {
      l += std::lgamma(N + 1.0) - std::lgamma(N - count[v] + 1.0) + (N - count[v]) * log_q[v];
    }
    return l;
  };
  // The terms rise to a mode, then fall ever faster: the ratio of successive terms is
  // lambda / (N + 1) times factors (N + 1) / (N + 1 - y) (1 - p) that shrink with N. Once the
  // ratio r is below 1 the rest of the series is below term * r / (1 - r); summing stops when
  // that bound no longer changes the double sum. The sum is kept relative to its first term.
  const double log_first = log_term(top);
  std::vector<double> w;  // terms relative to the first
  double sum = 0, mean_n = 0;
  for (int N = top;; ++N) {
    const double term = std::exp(log_term(N) - log_first);
    w.push_back(term);
    sum += term;
    mean_n += N * term;
    const double log_ratio = log_term(N + 1) - log_term(N);
    if (log_ratio < 0) {
      const double r = std::exp(log_ratio);
      if (term * r / (1 - r) <= sum * std::numeric_limits<double>::epsilon() * 0.25) break;
    }
    if (N - top > 100000000) break;  // unreachable for finite lambda: a guard only
  }
  const double log_like = constant + log_first + std::log(sum);
  if (!score.empty()) {
    mean_n /= sum;
    add_row(score, c.offset[b_state], rows.state.data(), ks, mean_n - lambda);
    for (int v = 0; v < J; ++v) {
      if (!rows.made[v]) continue;
      const double* row = &rows.detection[v * kd];
      const double p = logistic(linear_predictor(row, theta + c.offset[b_det], kd));
      add_row(score, c.offset[b_det], row, kd, y[v] - p * mean_n);
    }
  }
  return log_like;
}

}  // namespace

double log_probability(const Shape& shape, const Coefficients& coefficients, const SiteRows& rows,
                       History y, std::span<double> score) {
  if (shape.model == Model::counts) return counts_like(shape, coefficients, rows, y, score);
  return occupancy_like(shape, coefficients, rows, y, score);
}

}  // namespace occusim::study
