// Survey design: the expected Fisher information of a model's parameters for N sites, from the
// history probabilities of the model's own deterministic tree run for one site; standard
// errors, the sites needed for a target standard error, the power of a Wald test and the
// trade-off of visits against sites for a fixed budget (occusim2-design).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "models/multistate.h"

namespace occusim {

using DesignRow = std::vector<double>;
using DesignMatrix = std::vector<DesignRow>;

// The models the design computation serves, in the driver's order of dispatch.
enum class DesignModel {
  general,       // NSTATES=S
  breeding,      // MULTISTATE
  two_species,   // 2SP
  correlated,    // SSOCC
  multi_method,  // METH=M
  single_season,
  multi_season,
};

// One estimated parameter: a cell of the layout, or a block made constant (--constant), whose
// cells all take its value. 'siblings' holds, per cell, the other probabilities that split
// the same count (general multistate), whose complement must stay above 0 when it moves.
struct DesignParameter {
  std::string name;
  double value = 0;
  std::vector<double*> cells;
  std::vector<std::vector<double*>> siblings;
};

// A model and design read from an occusim2 command line. The tables are the design's own
// copies of the program's tables; history_probabilities() hands them to the tree. A design
// holds pointers into itself, so it is moved, never copied.
struct Design {
  DesignModel model = DesignModel::single_season;
  int T = 0;        // occasions
  int methods = 1;  // M of a multi-method model
  int states = 0;   // S of the general multistate model
  double N = 0;     // sites
  std::vector<DesignParameter> parameters;
  std::vector<std::string> fixed;  // "name=value" of the cells held at 0 or 1
  // Tables of the binary and two-species trees (the program's pa, eps and gam) and the values
  // that the driver splits before the tree: psi of a multi-method run, psiA, psiB1, psiB2.
  std::vector<double> pa_table, eps_table, gam_table, top;
  // Tables of the breeding-state tree ([state][occasion index]) and of the general tree.
  Table ms_psi, ms_R, ms_p;
  std::vector<double> ms_dlta;
  Table3 gen_psi, gen_p;

  Design() = default;
  Design(const Design&) = delete;
  Design& operator=(const Design&) = delete;
  Design(Design&&) = default;
  Design& operator=(Design&&) = default;
};

// Reads the model and design from the words of an occusim2 command line (without the program
// name); 'constant' names the blocks that become one parameter each. Returns 0, or prints
// the refusal ("occusim2-design: ...") and returns 1.
int read_design(const std::vector<std::string>& words, const std::vector<std::string>& constant,
                Design& d);

// Probability of every observable history of one site at the design's current values, by
// history code (binary, base 4, or decimal digits of the observed states).
std::map<long long, double> history_probabilities(Design& d);

// Derivative of every history probability with respect to parameter 'j': central
// differences on the tree with Richardson extrapolation (see design.cpp).
std::map<long long, double> history_derivatives(Design& d, size_t j);

// Expected information of one site: sum over histories with Pr(h) > 0 of dPr dPr' / Pr.
DesignMatrix site_information(Design& d);

// Standard errors for N sites from the information of one site. A singular matrix is
// refused with the names of the parameters it cannot separate (returns 1, message printed).
int standard_errors(const Design& d, const DesignMatrix& information, double N,
                    std::vector<double>& se);

// Smallest whole number of sites whose standard error is at most 'target', from the
// standard error of one site 'se1'.
long long sites_needed(double se1, double target);

// Power of the two-sided Wald test of value = null at level alpha, with standard error se.
double wald_power(double value, double null, double se, double alpha);

// The whole tool over its command line; returns the exit status.
int design_main(int argc, char** argv);

}  // namespace occusim
