// Small hand-built sites of every model of the study engine, for the likelihood, information
// and design tests: the coefficients, one site's rows, and an independent calculator of a
// history's probability that sums over the hidden states directly.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "study/model.h"

namespace occusim::testing {

struct StudySite {
  study::Shape shape;
  study::Coefficients coefficients;
  study::SiteRows rows;
};

// Blocks in stacking order with their coefficients' values; rows are filled by the caller.
inline study::Coefficients stack(
    const std::vector<std::pair<study::Block, std::vector<double>>>& blocks) {
  study::Coefficients c;
  for (const auto& [block, values] : blocks) {
    const int b = static_cast<int>(block);
    c.offset[b] = static_cast<int>(c.theta.size());
    c.size[b] = static_cast<int>(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
      c.theta.push_back(values[k]);
      c.names.push_back("block" + std::to_string(b) + ":" + std::to_string(k));
    }
  }
  return c;
}

// Single-season occupancy: psi on an intercept, a continuous covariate and a level of a
// categorical one; p on an intercept, the site covariate and a visit covariate; visit 2 of 4
// missing; optionally false positives on an intercept and the visit covariate.
inline StudySite occupancy_site(bool false_positives, int visits = 4) {
  StudySite s;
  s.shape = {study::Model::occupancy, 1, visits, false_positives};
  std::vector<std::pair<study::Block, std::vector<double>>> blocks{
      {study::Block::state, {0.3, 0.8, -1.1}}, {study::Block::detection, {-0.4, 0.5, 0.7}}};
  if (false_positives) blocks.push_back({study::Block::false_positives, {-2.5, 0.4}});
  s.coefficients = stack(blocks);
  const double forest = 0.62;
  s.rows.state = {1, forest, 1};
  for (int j = 0; j < visits; ++j) {
    const double effort = -0.9 + 0.55 * j;
    s.rows.detection.insert(s.rows.detection.end(), {1, forest, effort});
    if (false_positives) s.rows.false_positives.insert(s.rows.false_positives.end(), {1, effort});
    s.rows.made.push_back(j == 1 ? 0 : 1);
  }
  return s;
}

// Dynamic: 3 seasons of 2 visits, colonization and extinction on an intercept and a season
// covariate, one visit missing, optionally false positives.
inline StudySite dynamic_site(bool false_positives) {
  StudySite s;
  const int T = 3, J = 2;
  s.shape = {study::Model::dynamic, T, J, false_positives};
  std::vector<std::pair<study::Block, std::vector<double>>> blocks{
      {study::Block::state, {-0.2, 0.6}},
      {study::Block::colonization, {-1.0, 0.5}},
      {study::Block::extinction, {-1.4, -0.3}},
      {study::Block::detection, {0.2, 0.9}}};
  if (false_positives) blocks.push_back({study::Block::false_positives, {-2.2}});
  s.coefficients = stack(blocks);
  s.rows.state = {1, 0.7};
  for (int t = 0; t + 1 < T; ++t) {
    s.rows.colonization.insert(s.rows.colonization.end(), {1, 0.4 - 0.8 * t});
    s.rows.extinction.insert(s.rows.extinction.end(), {1, -0.3 + 0.5 * t});
  }
  for (int v = 0; v < T * J; ++v) {
    s.rows.detection.insert(s.rows.detection.end(), {1, 0.3 * v - 0.6});
    if (false_positives) s.rows.false_positives.push_back(1);
    s.rows.made.push_back(v == 3 ? 0 : 1);
  }
  return s;
}

// Counts: log(lambda) on an intercept and a covariate, p on an intercept and a visit
// covariate, 3 visits with the middle one missing.
inline StudySite counts_site() {
  StudySite s;
  s.shape = {study::Model::counts, 1, 3, false};
  s.coefficients =
      stack({{study::Block::state, {0.1, 0.4}}, {study::Block::detection, {-0.3, 0.6}}});
  s.rows.state = {1, 0.8};
  for (int j = 0; j < 3; ++j) {
    s.rows.detection.insert(s.rows.detection.end(), {1, -0.5 + 0.5 * j});
    s.rows.made.push_back(j == 1 ? 0 : 1);
  }
  return s;
}

// The probability of 'y' summed over the hidden states one by one: every sequence of
// occupancy states, or every abundance up to 'abundance_limit'.
inline double direct_probability(const StudySite& s, const std::vector<int>& y,
                                 int abundance_limit = 400) {
  const auto& c = s.coefficients;
  auto eta = [&](study::Block block, const std::vector<double>& rows, int row) {
    const int b = static_cast<int>(block);
    double e = 0;
    for (int k = 0; k < c.size[b]; ++k) e += rows[row * c.size[b] + k] * c.theta[c.offset[b] + k];
    return e;
  };
  auto logistic = [](double e) { return 1 / (1 + std::exp(-e)); };
  const int T = s.shape.seasons, J = s.shape.visits;
  if (s.shape.model == study::Model::counts) {
    const double lambda = std::exp(eta(study::Block::state, s.rows.state, 0));
    double total = 0;
    for (int N = 0; N <= abundance_limit; ++N) {
      double term = std::exp(N * std::log(lambda) - lambda - std::lgamma(N + 1.0));
      for (int v = 0; v < J; ++v) {
        if (!s.rows.made[v]) continue;
        if (y[v] > N) {
          term = 0;
          break;
        }
        const double p = logistic(eta(study::Block::detection, s.rows.detection, v));
        term *=
            std::exp(std::lgamma(N + 1.0) - std::lgamma(y[v] + 1.0) - std::lgamma(N - y[v] + 1.0)) *
            std::pow(p, y[v]) * std::pow(1 - p, N - y[v]);
      }
      total += term;
    }
    return total;
  }
  double total = 0;
  for (int z = 0; z < (1 << T); ++z) {
    double pr = 1;
    for (int t = 0; t < T; ++t) {
      const bool now = (z >> t) & 1;
      double q;
      if (t == 0) {
        q = logistic(eta(study::Block::state, s.rows.state, 0));
      } else if ((z >> (t - 1)) & 1) {
        q = 1 - logistic(eta(study::Block::extinction, s.rows.extinction, t - 1));
      } else {
        q = logistic(eta(study::Block::colonization, s.rows.colonization, t - 1));
      }
      pr *= now ? q : 1 - q;
      for (int j = 0; j < J; ++j) {
        const int v = t * J + j;
        if (!s.rows.made[v]) continue;
        double d = 0;
        if (now) {
          d = logistic(eta(study::Block::detection, s.rows.detection, v));
        } else if (s.shape.false_positives) {
          d = logistic(eta(study::Block::false_positives, s.rows.false_positives, v));
        }
        pr *= y[v] ? d : 1 - d;
      }
    }
    total += pr;
  }
  return total;
}

// Every binary history of the visits made (missing visits held at 0).
inline std::vector<std::vector<int>> binary_histories(const study::SiteRows& rows) {
  std::vector<int> made;
  for (size_t v = 0; v < rows.made.size(); ++v) {
    if (rows.made[v]) made.push_back(static_cast<int>(v));
  }
  std::vector<std::vector<int>> out;
  for (long code = 0; code < (1L << made.size()); ++code) {
    std::vector<int> y(rows.made.size(), 0);
    for (size_t k = 0; k < made.size(); ++k) y[made[k]] = (code >> k) & 1;
    out.push_back(y);
  }
  return out;
}

}  // namespace occusim::testing
