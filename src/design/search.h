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

// Appends the visits-for-budget table of a single-season design with constant p to 'out';
// returns 0, or prints the refusal and returns 1.
int budget_table(const Design& d, const Options& o, std::string& out);

}  // namespace occusim
