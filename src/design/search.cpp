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
  std::vector<double> se;
  if (checked_standard_errors(d, 1.0, se) != 0) return 1;
  se1 = se[index];
  return 0;
}

}  // namespace

long long sites_needed(double se1, double target) {
  const double guess = std::ceil((se1 / target) * (se1 / target));
  long long n = std::max(1LL, static_cast<long long>(guess));
  while (n > 1 && se1 / std::sqrt(static_cast<double>(n - 1)) <= target) --n;
  while (se1 / std::sqrt(static_cast<double>(n)) > target) ++n;
  return n;
}

double wald_power(double value, double null, double se, double alpha) {
  const boost::math::normal standard;
  const double z = boost::math::quantile(boost::math::complement(standard, alpha / 2.0));
  const double shift = (value - null) / se;
  return boost::math::cdf(standard, shift - z) + boost::math::cdf(standard, -shift - z);
}

int budget_table(const Design& d, const Options& o, std::string& out) {
  const bool single = d.model == DesignModel::single_season;
  const double psi_value = d.gam_table.empty() ? 0.0 : d.gam_table[0];
  const double p = d.pa_table.empty() ? 0.0 : d.pa_table[0];
  bool constant_p = single;
  for (double v : d.pa_table) constant_p = constant_p && v == p;
  if (!constant_p) {
    return refuse("--budget needs the single-season model with one p for every visit");
  }
  out += "\nvisits\tsites\tse_psi\n";
  int best = 0;
  double best_se = 0;
  for (int K = o.visits_from; K <= o.visits_to; ++K) {
    const double sites = o.budget / (K - 1 + o.first_cost);
    std::vector<std::string> words = {std::to_string(K), text_of("%.17g", sites),
                                      text_of("%.17g", psi_value)};
    for (int k = 0; k < K; ++k) words.push_back(text_of("%.17g", p));
    Design plan;
    if (read_design(words, {"p"}, plan) != 0) return 1;
    size_t index = 0;
    if (index_of(plan, "--budget", "psi", index) != 0) return 1;
    double se1 = 0;
    if (site_se(plan, index, se1) != 0) return 1;
    const double se = se1 / std::sqrt(sites);
    out += text_of("%d\t%.6g\t%.6g\n", K, sites, se);
    if (best == 0 || se < best_se) {
      best = K;
      best_se = se;
    }
  }
  out += text_of("best_visits\t%d\n", best);
  return 0;
}

}  // namespace occusim
