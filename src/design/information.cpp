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

// One value per history of a list of codes.
using Column = std::vector<double>;

// The probabilities of 'h' at 'codes' (both ascending; a code that 'h' lacks counts 0).
Column aligned(const HistoryList& h, const std::vector<long long>& codes) {
  if (h.codes == codes) return h.pr;
  Column out(codes.size(), 0.0);
  size_t at = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    while (at < h.codes.size() && h.codes[at] < codes[i]) ++at;
    if (at < h.codes.size() && h.codes[at] == codes[i]) out[i] = h.pr[at];
  }
  return out;
}

// fa * a + fb * b, history by history.
Column combine(const Column& a, double fa, const Column& b, double fb) {
  Column out(a.size());
  for (size_t i = 0; i < a.size(); ++i) out[i] = fa * a[i] + fb * b[i];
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
namespace {

// The derivatives of the probabilities of the histories 'codes' with respect to parameter j.
Column derivative_column(Design& d, size_t j, const std::vector<long long>& codes) {
  DesignParameter& q = d.parameters[j];
  const double value = q.value;
  double h = std::min(0.1, 0.5 * margin_of(q));
  constexpr int kLevels = 10;
  std::vector<Column> previous;
  for (int k = 0; k < kLevels; ++k, h /= 2) {
    set_parameter(q, value + h);
    const Column up = aligned(history_list(d), codes);
    set_parameter(q, value - h);
    const Column down = aligned(history_list(d), codes);
    set_parameter(q, value);
    std::vector<Column> row(k + 1);
    row[0] = combine(up, 0.5 / h, down, -0.5 / h);
    double factor = 1.0;
    for (int m = 1; m <= k; ++m) {
      factor *= 4.0;
      row[m] = combine(row[m - 1], factor / (factor - 1), previous[m - 1], -1.0 / (factor - 1));
    }
    if (k >= 1) {
      double change = 0.0;
      double scale = 0.0;
      for (size_t i = 0; i < codes.size(); ++i) {
        change = std::max(change, std::fabs(row[k][i] - previous[k - 1][i]));
        scale = std::max(scale, std::fabs(row[k][i]));
      }
      if (change <= 1e-12 * scale) return row[k];
    }
    previous = std::move(row);
  }
  return previous.back();
}

}  // namespace

std::map<long long, double> history_derivatives(Design& d, size_t j) {
  const std::vector<long long> codes = history_list(d).codes;
  const Column column = derivative_column(d, j, codes);
  std::map<long long, double> out;
  for (size_t i = 0; i < codes.size(); ++i) out.emplace_hint(out.end(), codes[i], column[i]);
  return out;
}

DesignMatrix site_information(Design& d) {
  const size_t n = d.parameters.size();
  const HistoryList pr = history_list(d);
  const bool progress = isatty(2) != 0 && pr.codes.size() * n > 200000;
  std::vector<Column> derivative(n);
  for (size_t j = 0; j < n; ++j) {
    if (progress) std::fprintf(stderr, "\rderivatives: %zu of %zu", j + 1, n);
    derivative[j] = derivative_column(d, j, pr.codes);
  }
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  DesignMatrix info(n, DesignRow(n, 0.0));
  DesignRow g(n);
  for (size_t i = 0; i < pr.codes.size(); ++i) {
    const double probability = pr.pr[i];
    if (!(probability > 0)) continue;
    for (size_t j = 0; j < n; ++j) g[j] = derivative[j][i];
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
