// occusim2-design's searches: the sites needed for a target standard error, the power of a
// Wald test, and the visits that give the least standard error for a budget.
#pragma once

#include <string>

#include "design/design.h"
#include "design/options.h"

namespace occusim {

// Smallest whole number of sites whose standard error is at most 'target', from the
// standard error of one site 'se1'.
long long sites_needed(double se1, double target);

// Power of the two-sided Wald test of value = null at level alpha, with standard error se.
double wald_power(double value, double null, double se, double alpha);

// Appends the visits-for-budget table of a single-season design with constant p to 'out': for
// K visits from A to B, the whole sites the budget buys (a site costs K - 1 plus the cost of
// its first visit) and the standard error of psi they give, then the K of the least. Returns
// 0, or prints the refusal (a budget that buys no site, or more than 1e14) and returns 1.
int budget_table(const Design& d, const Options& o, std::string& out);

// Appends the sites-for-target table of a single-season design with constant p to 'out': for
// K visits from A to B, the fewest sites whose standard error of the target's parameter is at
// most the target, their cost in visits, then the K of the least cost (the fewer visits on a
// tie). Returns 0, or prints the refusal and returns 1.
int target_table(const Design& d, const Options& o, std::string& out);

}  // namespace occusim
