// Expected Fisher information of a study's coefficients: for one site, the sum over its
// observable histories h of Pr(h) s(h) s(h)' with s the score of log Pr(h); averaged over the
// sites of the design. Then standard errors, Wald power and the sites a target needs.
#pragma once

#include <Eigen/Dense>
#include <functional>
#include <string>
#include <vector>

#include "study/model.h"

namespace occusim::study {

// A site's histories are listed (and the information is exact) when there are at most this
// many of them once visits with equal rows are pooled (a quarter as many count histories, which
// cost more each); otherwise the information is the mean outer product of the score over
// histories drawn from the model. In a sample of 10^5 drawn sites, which carries Monte Carlo
// error anyway, a site's histories are listed only when they are at most sampled_listed.
inline constexpr long listed_histories = 65536;
inline constexpr long listed_count_histories = listed_histories / 16;
inline constexpr long sampled_listed = 64;

// At least this many histories are drawn in all where a site's cannot be listed, and a sample
// of drawn sites has at least this many sites.
inline constexpr long monte_carlo_draws = 100000;

// Monte Carlo estimates are split into this many independent parts, whose spread gives the
// Monte Carlo error.
inline constexpr int monte_carlo_parts = 100;

// The sites a study's information is averaged over: a sites file's rows, the nodes of a
// quadrature over drawn covariates, or a sample of drawn sites.
struct SiteSource {
  long count = 0;
  // Fills the rows of site i (0 <= i < count) and returns its weight; the weights sum to 1.
  std::function<double(long i, SiteRows& rows)> site;
  bool sampled = false;  // a sample of drawn sites: the mean carries Monte Carlo error
};

struct Information {
  Eigen::MatrixXd mean;  // expected information of one site of the design
  // Monte Carlo only (sampled sites or drawn histories): independent parts, each an unbiased
  // estimate of mean / monte_carlo_parts, summing to 'mean'. Empty when 'mean' is exact.
  std::vector<Eigen::MatrixXd> parts;
  long drawn_histories = 0;  // histories drawn for sites whose histories were not listed
};

// Adds 'weight' times the information of one site into 'out' when its histories can be
// listed (exactly, with the closed form for single-season occupancy without false positives),
// and returns true; returns false, touching nothing, when there are more than 'limit' (binary
// histories) or limit / 16 (count histories).
bool add_site_information(const Shape& shape, const Coefficients& coefficients,
                          const SiteRows& rows, double weight, Eigen::MatrixXd& out,
                          long limit = listed_histories);

// The information averaged over the sites of 'sites'; 'seed' fixes the histories drawn
// where they cannot be listed, so the answer is the same at every run.
Information expected_information(const Shape& shape, const Coefficients& coefficients,
                                 const SiteSource& sites, unsigned long long seed = 20261213);

// Covariance of the estimates for one site: the inverse of 'information'. Returns an empty
// string, or the reason it cannot be inverted naming the coefficients involved ("the
// information is singular in occupancy:intercept, occupancy:forest").
std::string invert_information(const Eigen::MatrixXd& information,
                               const std::vector<std::string>& names, Eigen::MatrixXd& covariance);

// Relative Monte Carlo error of the standard error of c'theta (a coefficient when c is a unit
// vector), from the parts of 'information' and its inverse 'covariance'; 0 when exact.
double relative_error(const Information& information, const Eigen::MatrixXd& covariance,
                      const Eigen::VectorXd& c);

// Quantile of the standard normal distribution.
double normal_quantile(double u);

// Power of the two-sided Wald test of a quantity being 0 at level 'alpha' when its true
// value is 'value' and its standard error 'se'.
double wald_power(double value, double se, double alpha);

// The fewest whole sites at which a standard error of 'se1' for one site (se1 / sqrt(n) for
// n) gives power 'power' to the test above; -1 when no number of sites does (a value of 0).
long sites_for_power(double value, double se1, double alpha, double power);

// The fewest whole sites at which se1 / sqrt(n) <= target.
long sites_for_se(double se1, double target);

}  // namespace occusim::study
