// occusim2-design: derivatives of the history probabilities, the information of one site and
// the standard errors of N sites.
#include "design/information.h"

#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "output/output.h"

namespace occusim {

namespace {

// Smallest eigenvalue of the information scaled to unit diagonal that still counts as
// information: derivatives are good to about 1e-12, so an exact singularity shows as 1e-13
// or less, while a design at 1e-9 would already inflate a standard error 30000-fold.
constexpr double kSingular = 1e-9;

// fa * a + fb * b over the histories of either (a history missing from one counts 0 there).
std::map<long long, double> combine(const std::map<long long, double>& a, double fa,
                                    const std::map<long long, double>& b, double fb) {
  std::map<long long, double> out;
  for (const auto& [code, value] : a) out[code] += fa * value;
  for (const auto& [code, value] : b) out[code] += fb * value;
  return out;
}

}  // namespace

// Pr(h) is a polynomial in every parameter: of degree 1 in a single cell (each cell splits a
// path at most once), of degree up to the number of its cells (times T for ssPsi) in a
// constant block. Central differences of a polynomial have an error series in even powers of
// the step alone, which Richardson extrapolation removes term by term; the tableau stops
// when two successive levels agree to 1e-12 of the largest derivative, that is after two
// levels for a single cell and after about half the degree for a block. The first step is a
// tenth, or half of the room the parameter has to 0, 1 and its complement, so every
// evaluation is a valid model (the multistate trees cut branches of no sites). Rounding
// costs about 1e-16 / step, far below 1e-8 of the derivative.
std::map<long long, double> history_derivatives(Design& d, size_t j) {
  DesignParameter& q = d.parameters[j];
  const double value = q.value;
  double h = std::min(0.1, 0.5 * margin_of(q));
  constexpr int kLevels = 10;
  std::vector<std::map<long long, double>> previous;
  for (int k = 0; k < kLevels; ++k, h /= 2) {
    set_parameter(q, value + h);
    const auto up = history_probabilities(d);
    set_parameter(q, value - h);
    const auto down = history_probabilities(d);
    set_parameter(q, value);
    std::vector<std::map<long long, double>> row(k + 1);
    row[0] = combine(up, 0.5 / h, down, -0.5 / h);
    double factor = 1.0;
    for (int m = 1; m <= k; ++m) {
      factor *= 4.0;
      row[m] = combine(row[m - 1], factor / (factor - 1), previous[m - 1], -1.0 / (factor - 1));
    }
    if (k >= 1) {
      double change = 0.0;
      double scale = 0.0;
      for (const auto& [code, value_now] : combine(row[k], 1.0, previous[k - 1], -1.0)) {
        change = std::max(change, std::fabs(value_now));
      }
      for (const auto& entry : row[k]) scale = std::max(scale, std::fabs(entry.second));
      if (change <= 1e-12 * scale) return row[k];
    }
    previous = std::move(row);
  }
  return previous.back();
}

DesignMatrix site_information(Design& d) {
  const size_t n = d.parameters.size();
  const auto pr = history_probabilities(d);
  const bool progress = isatty(2) != 0 && pr.size() * n > 200000;
  std::vector<std::map<long long, double>> derivative(n);
  for (size_t j = 0; j < n; ++j) {
    if (progress) std::fprintf(stderr, "\rderivatives: %zu of %zu", j + 1, n);
    derivative[j] = history_derivatives(d, j);
  }
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  DesignMatrix info(n, DesignRow(n, 0.0));
  for (const auto& [code, probability] : pr) {
    if (!(probability > 0)) continue;
    DesignRow g(n);
    for (size_t j = 0; j < n; ++j) {
      const auto found = derivative[j].find(code);
      g[j] = found == derivative[j].end() ? 0.0 : found->second;
    }
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b <= a; ++b) info[a][b] += g[a] * g[b] / probability;
    }
  }
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < a; ++b) info[b][a] = info[a][b];
  }
  return info;
}

int standard_errors(const Design& d, const DesignMatrix& information, double N,
                    std::vector<double>& se) {
  const size_t n = information.size();
  // Scaled to unit diagonal, so that the test of singularity does not depend on the units.
  std::vector<std::string> involved;
  DesignRow scale(n);
  for (size_t j = 0; j < n; ++j) {
    scale[j] = std::sqrt(information[j][j]);
    if (!(scale[j] > 0)) involved.push_back(d.parameters[j].name);
  }
  Eigen::VectorXd lambda;
  Eigen::MatrixXd vectors;
  if (involved.empty()) {
    Eigen::MatrixXd c(n, n);
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) c(a, b) = information[a][b] / (scale[a] * scale[b]);
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(c);
    lambda = solver.eigenvalues();
    vectors = solver.eigenvectors();
    std::vector<bool> in(n, false);
    for (size_t k = 0; k < n; ++k) {
      if (lambda(k) > kSingular) continue;
      for (size_t j = 0; j < n; ++j) in[j] = in[j] || std::fabs(vectors(j, k)) >= 0.1;
    }
    for (size_t j = 0; j < n; ++j) {
      if (in[j]) involved.push_back(d.parameters[j].name);
    }
  }
  if (!involved.empty()) {
    std::string list;
    for (size_t k = 0; k < involved.size(); ++k) {
      list += (k == 0 ? "" : k + 1 == involved.size() ? " and " : ", ") + involved[k];
    }
    return refuse(
        "the histories cannot separate %s: the information matrix is singular for this design",
        list.c_str());
  }
  se.assign(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    double variance = 0.0;
    for (size_t k = 0; k < n; ++k) variance += vectors(j, k) * vectors(j, k) / lambda(k);
    se[j] = std::sqrt(variance / N) / scale[j];
  }
  return 0;
}

}  // namespace occusim
