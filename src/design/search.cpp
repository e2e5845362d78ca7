// occusim2-design: the sites needed, the power of a Wald test and the budget table.
#include "design/search.h"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <vector>

#include "design/information.h"
#include "output/output.h"

namespace occusim {

namespace {

// Standard error of one site for the parameter at 'index' (refusal printed when singular).
int site_se(Design& d, size_t index, double& se1) {
  // The standard errors are asked of the design at 1.0 sites, so se[index] is the one-site value
  // that callers divide by the square root of a site count; on a nonzero status se1 is left as it
  // was.
  std::vector<double> se;
  if (checked_standard_errors(d, 1.0, se) != 0) return 1;
  se1 = se[index];
  return 0;
}

}  // namespace

long long sites_needed(double se1, double target) {
  // The standard error of n sites is se1 / sqrt(n), so n = (se1 / target)^2 is the first guess.
  // For example, se1 = 0.5 and target = 0.1 give a ratio of 5 and a guess of 25, and 0.5 /
  // sqrt(25) = 0.1 meets the target.
  const double guess = std::ceil((se1 / target) * (se1 / target));
  // The clamp keeps the result at 1 or more, as when se1 is 0. The two loops then undo any
  // rounding in the square: the first steps down while n - 1 sites already meet the target, and
  // the second steps up while n sites still miss it.
  long long n = std::max(1LL, static_cast<long long>(guess));
  while (n > 1 && se1 / std::sqrt(static_cast<double>(n - 1)) <= target) --n;
  while (se1 / std::sqrt(static_cast<double>(n)) > target) ++n;
  return n;
}

double wald_power(double value, double null, double se, double alpha) {
  const boost::math::normal standard;
  // z is the upper alpha/2 normal quantile, for example 1.96 for alpha = 0.05.
  const double z = boost::math::quantile(boost::math::complement(standard, alpha / 2.0));
  const double shift = (value - null) / se;
  // This is the chance that |estimate - null| / se exceeds z when the truth is 'value'. With value
  // == null it gives Phi(-1.96) * 2 = 0.05, which is alpha. With a shift of 2 it gives about
  // Phi(0.04) + Phi(-3.96), roughly 0.52.
  return boost::math::cdf(standard, shift - z) + boost::math::cdf(standard, -shift - z);
}

namespace {

// Whether the design is the single-season model with one p for every visit, the model whose
// number of visits the tables vary.
bool constant_p_single_season(const Design& d) {
  if (d.model != DesignModel::single_season || d.pa_table.empty()) return false;
  for (double v : d.pa_table) {
    // Every visit's p is compared exactly with the first one, so values that differ only in the
    // last bit are not treated as constant.
    if (v != d.pa_table[0]) return false;
  }
  return true;
}

// Standard error for one site of parameter 'name' (psi or p) of the design with K visits.
int visits_se1(const Design& d, int K, const char* option, const std::string& name, double& se1) {
  // The words follow the command-line order T N psi p1..pK, with one site, gam_table[0] in the psi
  // place and pa_table[0] repeated K times. The format "%.17g" keeps each double exact through the
  // text.
  std::vector<std::string> words = {std::to_string(K), "1", text_of("%.17g", d.gam_table[0])};
  for (int k = 0; k < K; ++k) words.push_back(text_of("%.17g", d.pa_table[0]));
  Design plan;
  if (read_design(words, {"p"}, plan) != 0) return 1;
  size_t index = 0;
  if (index_of(plan, option, name, index) != 0) return 1;
  return site_se(plan, index, se1);
}

}  // namespace

int budget_table(const Design& d, const Options& o, std::string& out) {
  if (!constant_p_single_season(d)) {
    return refuse("--budget needs the single-season model with one p for every visit");
  }
  // A site of K visits costs K - 1 + C; the dearest is that of the most visits.
  auto site_cost = [&](int K) { return K - 1 + o.first_cost; };
  // The first K of the range has the cheapest site, so it buys the most sites. For example, budget
  // 100 with first cost 2 and K = 2 gives a site cost of 3 and floor(33.3) = 33 sites.
  const double first_sites = std::floor(o.budget / site_cost(o.visits_from));
  if (first_sites < 1) {
    return refuse(
        "--budget %g buys no site of %d visits (one costs %g visits); give a budget of "
        "%g or more",
        o.budget, o.visits_from, site_cost(o.visits_from), site_cost(o.visits_from));
  }
  if (first_sites > 1e14) {
    return refuse("--budget %g buys more than 1e14 sites of %d visits", o.budget, o.visits_from);
  }
  // If the dearest K buys no site, the loop walks up to the last K that still buys one. With
  // budget 10, first cost 1 and visits_to 12, site_cost(K) = K, so last = 10 and the refusal
  // offers --visits A-10 or a budget of 12.
  if (std::floor(o.budget / site_cost(o.visits_to)) < 1) {
    int last = o.visits_from;
    while (std::floor(o.budget / site_cost(last + 1)) >= 1) ++last;
    return refuse(
        "--budget %g buys no site of %d visits (one costs %g visits); give --visits "
        "%d-%d or a budget of %g or more",
        o.budget, last + 1, site_cost(last + 1), o.visits_from, last, site_cost(o.visits_to));
  }
  // Rows are appended to 'out' as they are made, so a refusal part way through leaves a partial
  // table there.
  out += "\nvisits\tsites\tse_psi\n";
  int best = 0;
  double best_se = 0;
  for (int K = o.visits_from; K <= o.visits_to; ++K) {
    const double sites = std::floor(o.budget / site_cost(K));
    double se1 = 0;
    if (visits_se1(d, K, "--budget", "psi", se1) != 0) return 1;
    const double se = se1 / std::sqrt(sites);
    out += text_of("%d\t%.0f\t%.6g\n", K, sites, se);
    // The strict < keeps the fewer visits when two standard errors tie.
    if (best == 0 || se < best_se) {
      best = K;
      best_se = se;
    }
  }
  out += text_of("best_visits\t%d\n", best);
  return 0;
}

int target_table(const Design& d, const Options& o, std::string& out) {
  if (!constant_p_single_season(d)) {
    return refuse("--visits needs the single-season model with one p for every visit");
  }
  // This table is built apart from 'out' and appended only when every K has succeeded, so a
  // refusal leaves 'out' unchanged.
  std::string table = "\nvisits\tsites_needed\tcost\n";
  int cheapest = 0;
  double cheapest_cost = 0;
  for (int K = o.visits_from; K <= o.visits_to; ++K) {
    double se1 = 0;
    if (visits_se1(d, K, "--target-se", o.target.name, se1) != 0) return 1;
    // A ratio above 1e7 means more than 1e14 sites, since the count is the square of the ratio. It
    // is checked before sites_needed so that its loops and the long long count stay bounded.
    if (se1 / o.target.value > 1e7) {
      return refuse("--target-se %g: more than 1e14 sites would be needed at %d visits",
                    o.target.value, K);
    }
    const long long sites = sites_needed(se1, o.target.value);
    const double cost = static_cast<double>(sites) * (K - 1 + o.first_cost);
    // A huge --first-visit-cost can make the product infinite.
    if (!std::isfinite(cost)) {
      return refuse(
          "--first-visit-cost %g: %lld sites of %d visits cost more than the largest "
          "number",
          o.first_cost, sites, K);
    }
    table += text_of("%d\t%lld\t%.10g\n", K, sites, cost);
    if (cheapest == 0 || cost < cheapest_cost) {
      cheapest = K;
      cheapest_cost = cost;
    }
  }
  out += table + text_of("cheapest_visits\t%d\n", cheapest);
  return 0;
}

}  // namespace occusim
