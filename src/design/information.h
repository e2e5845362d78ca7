// Expected Fisher information of a design's parameters for one site, from the derivatives of
// its history probabilities, and the standard errors it gives for N sites (occusim2-design).
#pragma once

#include <map>
#include <vector>

#include "design/design.h"

namespace occusim {

// Derivative of every history probability with respect to parameter 'j': central
// differences on the tree with Richardson extrapolation (see information.cpp).
std::map<long long, double> history_derivatives(Design& d, size_t j);

// Expected information of one site: sum over histories with Pr(h) > 0 of dPr dPr' / Pr.
// Returns 0, or prints the refusal and returns 1 when a parameter lies so close to 0 or 1
// that its derivatives do not settle to the digits printed.
int site_information(Design& d, DesignMatrix& info);
// The same matrix, whatever the derivatives' precision (for checks of the derivatives).
DesignMatrix site_information(Design& d);

// Standard errors for N sites from the information of one site. A singular matrix is
// refused with the names of the parameters it cannot separate (returns 1, message printed).
int standard_errors(const Design& d, const DesignMatrix& information, double N,
                    std::vector<double>& se);

// Standard errors for N sites, checked against rounding: computed again from a tree of 3 sites
// at the root, whose rounding differs, they must agree to the digits printed. A value so near
// 0 or 1 that the tree's complement (sites less the share that goes on) loses those digits is
// refused, naming the standard error and the value; so are the refusals above.
int checked_standard_errors(Design& d, double N, std::vector<double>& se);

}  // namespace occusim
