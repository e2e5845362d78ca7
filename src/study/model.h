// The study engine's models for one site: the shape every site of a study shares, the stacked
// coefficients of all linear predictors, one site's rows of each block's design matrix, and the
// probability of an observed history with its gradient in the coefficients. Simulation draws
// from these rows; planning sums over their histories.
#pragma once

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace occusim::study {

enum class Model { occupancy, dynamic, counts };

// The linear predictors a study may have, in the order their coefficients are stacked in theta.
// 'state' is logit(psi) of the first season, or log(lambda) for counts.
enum class Block { state, colonization, extinction, detection, false_positives };
inline constexpr int block_count = 5;

// Every coefficient of a study in one vector: block b holds theta[offset[b], offset[b] + size[b]),
// size 0 where the model has no such block. names[k] is "occupancy:forest",
// "detection:intercept", "occupancy:habitat=wet": the block as the study file names it, then the
// coefficient.
struct Coefficients {
  std::vector<std::string> names;
  std::vector<double> theta;
  std::array<int, block_count> offset{};
  std::array<int, block_count> size{};
};

// What every site of a study shares.
struct Shape {
  Model model = Model::occupancy;
  int seasons = 1;  // more than 1 only for dynamic
  int visits = 1;   // visits per season
  bool false_positives = false;
};

// One site's rows of each block's design matrix. A row lists, in the order of the block's
// coefficients, the values they multiply: 1 for the intercept, a covariate's value (centred and
// scaled where the study says so), 0 or 1 for a level of a categorical covariate.
// Rows are stored one after another, each size[b] long.
struct SiteRows {
  std::vector<double> state;            // 1 row
  std::vector<double> colonization;     // seasons - 1 rows: row t is the change t -> t + 1
  std::vector<double> extinction;       // seasons - 1 rows
  std::vector<double> detection;        // seasons * visits rows, season by season
  std::vector<double> false_positives;  // seasons * visits rows, or empty
  std::vector<unsigned char> made;      // seasons * visits: 1 where the visit is made
};

// The linear predictor of one design row: sum of row[k] * theta[k] over the block's n
// coefficients.
inline double linear_predictor(const double* row, const double* theta, int n) {
  double eta = 0;
  for (int k = 0; k < n; ++k) eta += row[k] * theta[k];
  return eta;
}

// The inverse of the logit link, without overflow at either end.
inline double logistic(double eta) {
  return eta >= 0 ? 1.0 / (1.0 + std::exp(-eta)) : std::exp(eta) / (1.0 + std::exp(eta));
}

// One site's observations: seasons * visits values in the order of SiteRows::made, 0/1 or a
// count; a value where the visit is not made is ignored.
using History = std::span<const int>;

// Log-probability of history 'y' at a site with rows 'rows'. When 'score' is not empty (it is
// then theta.size() long), adds d log Pr(y) / d theta into it: analytic derivatives through the
// logit and log links. Counts sum the abundance over 0.. up to a bound where the Poisson tail
// no longer changes the double result.
double log_probability(const Shape& shape, const Coefficients& coefficients, const SiteRows& rows,
                       History y, std::span<double> score = {});

}  // namespace occusim::study
