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
// Smallest step of a central difference: rounding costs about 1e-16 / step of a derivative,
// 1e-13 here, far below the six digits printed. A parameter with less room on one side takes
// one-sided differences of up to kOneSidedLevels levels.
constexpr double kSmallestCentralStep = 1e-3;
constexpr int kOneSidedLevels = 24;
// Relative agreement of the standard errors from trees of 1 and of 3 sites at the root: the six
// digits printed, with a factor of ten to spare.
constexpr double kRoundingAgreement = 1e-7;
constexpr double kNearOne = 1e-6;

// Room above a parameter's value: to 1, and to the complement that the other splits of the
// same count leave.
double room_above(const DesignParameter& q) {
  double room = 1.0 - q.value;
  for (size_t i = 0; i < q.cells.size(); ++i) {
    double rest = 1.0 - *q.cells[i];
    for (const double* s : q.siblings[i]) rest -= *s;
    room = std::min(room, rest);
  }
  return room;
}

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
// costs about 1e-16 / step, far below 1e-8 of the derivative. One-sided differences, for a
// value next to an edge, have an error series in every power of the step; their tableau
// takes about as many levels as the degree.
namespace {

// Richardson's tableau over the differences 'difference(h)' for h, h/2, h/4, ...: each level
// m removes the error term of order h^(2m) ('central': even powers only) or h^m (one-sided:
// every power). Stops when two successive levels agree to 1e-12 of the largest derivative;
// 'converged' says whether they did within 'levels'.
template <class Difference>
Column extrapolate(double h, int levels, bool central, Difference difference, bool& converged) {
  std::vector<Column> previous;
  converged = false;
  for (int k = 0; k < levels; ++k, h /= 2) {
    std::vector<Column> row(k + 1);
    row[0] = difference(h);
    double factor = 1.0;
    for (int m = 1; m <= k; ++m) {
      factor *= central ? 4.0 : 2.0;
      row[m] = combine(row[m - 1], factor / (factor - 1), previous[m - 1], -1.0 / (factor - 1));
    }
    if (k >= 1) {
      double change = 0.0;
      double scale = 0.0;
      for (size_t i = 0; i < row[k].size(); ++i) {
        change = std::max(change, std::fabs(row[k][i] - previous[k - 1][i]));
        scale = std::max(scale, std::fabs(row[k][i]));
      }
      if (change <= 1e-12 * scale) {
        converged = true;
        return row[k];
      }
    }
    previous = std::move(row);
  }
  return previous.back();
}

// The derivatives of the probabilities of the histories 'codes' with respect to parameter j.
// Central differences while the parameter has room on both sides for a step of
// kSmallestCentralStep; next to 0 or 1 (or to the complement of its siblings) a central step
// would be so small that rounding swamps the difference, so the differences go one way, into
// the room on the other side, with steps from a tenth. Returns 1 when the one-sided tableau
// does not settle to the digits that the tool prints.
int derivative_column(Design& d, size_t j, const std::vector<long long>& codes, Column& out) {
  DesignParameter& q = d.parameters[j];
  const double value = q.value;
  const double below = value;
  const double above = room_above(q);
  auto at = [&](double x) {
    set_parameter(q, x);
    Column column = aligned(history_list(d), codes);
    set_parameter(q, value);
    return column;
  };
  bool converged = false;
  const double central = std::min(0.1, 0.5 * std::min(below, above));
  if (central >= kSmallestCentralStep) {
    out = extrapolate(
        central, 10, true,
        [&](double h) { return combine(at(value + h), 0.5 / h, at(value - h), -0.5 / h); },
        converged);
    return 0;
  }
  const double way = above > below ? 1.0 : -1.0;
  const Column here = at(value);
  out = extrapolate(
      std::min(0.1, 0.5 * std::max(below, above)), kOneSidedLevels, false,
      [&](double h) { return combine(at(value + way * h), way / h, here, -way / h); }, converged);
  return converged ? 0 : 1;
}

}  // namespace

std::map<long long, double> history_derivatives(Design& d, size_t j) {
  const std::vector<long long> codes = history_list(d).codes;
  Column column;
  derivative_column(d, j, codes, column);
  std::map<long long, double> out;
  for (size_t i = 0; i < codes.size(); ++i) out.emplace_hint(out.end(), codes[i], column[i]);
  return out;
}

int site_information(Design& d, DesignMatrix& info) {
  const size_t n = d.parameters.size();
  const HistoryList pr = history_list(d);
  const bool progress = isatty(2) != 0 && pr.codes.size() * n > 200000;
  std::vector<Column> derivative(n);
  size_t unsettled = n;
  for (size_t j = 0; j < n; ++j) {
    if (progress) std::fprintf(stderr, "\rderivatives: %zu of %zu", j + 1, n);
    if (derivative_column(d, j, pr.codes, derivative[j]) != 0 && unsettled == n) unsettled = j;
  }
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  info.assign(n, DesignRow(n, 0.0));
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
  if (unsettled < n) {
    const DesignParameter& q = d.parameters[unsettled];
    return refuse(
        "%s=%.17g leaves too little room to 0 or 1 (or to the shares of the other states) for "
        "its derivatives: its standard error cannot be computed to the digits printed",
        q.name.c_str(), q.value);
  }
  return 0;
}

DesignMatrix site_information(Design& d) {
  DesignMatrix info;
  site_information(d, info);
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

int checked_standard_errors(Design& d, double N, std::vector<double>& se) {
  DesignMatrix information;
  if (site_information(d, information) != 0) return 1;
  if (standard_errors(d, information, N, se) != 0) return 1;
  // Only a complement below kNearOne loses digits that matter: the tree's x - x v keeps
  // about 1e-16 / (1 - v) of x (v), 1e-10 at most above it.
  bool near_one = false;
  for (const auto& q : d.parameters) near_one = near_one || room_above(q) < kNearOne;
  if (!near_one) return 0;
  d.root = 3.0;
  DesignMatrix again;
  const int status = site_information(d, again);
  d.root = 1.0;
  if (status != 0) return 1;
  std::vector<double> se_again;
  if (standard_errors(d, again, N, se_again) != 0) return 1;
  size_t worst = 0;
  double change = 0.0;
  for (size_t j = 0; j < se.size(); ++j) {
    const double relative = std::fabs(se_again[j] / se[j] - 1.0);
    if (!(relative <= change)) {
      worst = j;
      change = relative;
    }
  }
  if (change <= kRoundingAgreement) return 0;
  // The value with the least room to 0 or 1 is the one whose complement lost its digits.
  // That is the unsteady parameter itself when it has as little room as any.
  auto room = [](const DesignParameter& q) { return std::min(q.value, 1.0 - q.value); };
  const DesignParameter* edge = &d.parameters[worst];
  for (const auto& q : d.parameters) {
    if (room(q) < room(*edge)) edge = &q;
  }
  return refuse(
      "the standard error of %s cannot be computed to the digits printed: %s=%.17g lies too "
      "close to %s for the tree's arithmetic",
      d.parameters[worst].name.c_str(), edge->name.c_str(), edge->value,
      edge->value < 0.5 ? "0" : "1");
}

}  // namespace occusim
