// Run settings and tables shared by every part of occusim2.
// The driver (occusim2.cpp) writes them before a model runs; the models only read them,
// except where a comment below names a model that writes.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace occusim {

// Number of history positions: T, or T*M in a multi-method run (set by the driver at dispatch).
extern int nper;
// 1 in deterministic mode, 0 in stochastic mode ("STOCH" or a negative T); read by binoml.
extern int determ;
// Detection probability (single species), or p of the count model; argument 3.
extern double psi;
// Silences the argument and coefficient echoes, the seed line and the run report.
extern int QUIET;
// "2SP": two-species model.
extern int TWOSP;
// "LIST": echo every written history on the console.
extern int LIST;
// "P0MISS": write "." for positions whose detection probability is 0 or less (counted as 0).
extern int P0MISS;
// "METH=M": number of methods of the multi-method model.
extern int METH;
// "SSOCC": spatially correlated availability (tree, or site by site).
extern int SSOCC;
// "NOBS=n": identical data-file rows per site in site-by-site runs.
extern int NOBS;
// "NSTATES=x": number of states of the general multistate model (3 by default).
extern int NSTATES;
// Set by "NSTATES": the general multistate model takes the run.
extern int MS2;
// "MULTISTATE": the breeding-state model takes the run.
extern int MULTISTATE;
// "MULTISEASON": the breeding-state layout carries transition values.
extern int MULTISEASON;
// 1, or 2 for "SIMTYPE": simulate site by site.
extern int SIMTYPE;
// "SDHF": the breeding site-by-site run writes one row carrying N as its frequency.
extern int new_sdh_opt;
// "NCOVS=k": number of logistic site covariates of a site-by-site run.
extern int ncovs;
// "TRUTH": site-by-site and count runs also write the true states to occusim.truth.
extern int TRUTH;
// Covariate coefficients: slot 0 the intercept 1.0, slots 1..ncovs from the command line.
extern std::vector<double> coef;
// Covariate values, one row per covariate and one value per site; filled and released by caphis3.
extern std::vector<std::vector<double>> cov;

// Detection probabilities by history position (five blocks of T values for two species).
extern std::vector<double> pa;
// Extinction after occasion k in slot k; theta of occasion j+1 in slot j (multi-method).
extern std::vector<double> eps;
// Slot 0 psi; colonization after occasion k in slot k; ssPsi1, ssPsi2 in slots 1, 2 (SSOCC).
extern std::vector<double> gam;
// History-count table indexed by history code, sized by the driver in deterministic runs only
// (stochastic trees use 'leaves'); filled by the tree models, read by the writers.
extern std::vector<double> nx;
// One leaf count of a stochastic tree: sites that ended with history 'code'.
struct LeafCount {
  long long code;
  double count;
};
// Leaf counts of a stochastic tree run while nx is empty, in the order the tree reaches them;
// filled by the tree models (leaf_table.h), merged by code for the writer passes.
extern std::vector<LeafCount> leaves;
// Rounded two-species counts; filled by the two-species writer pass.
extern std::vector<double> nx2;

// Occasions of a multistate run; set by the multistate models.
extern int NUMOCC;
// Rows written so far by a multistate model; becomes the data file's row count.
extern long long nout;
// When set, print_mscaphis adds each leaf's count here by history code and writes nothing
// (the design tool collects a multistate tree's probabilities this way); null in a run.
extern std::map<long long, double>* ms_leaves;

// List file (occusim.inp); in multistate runs also the temporary file while it is read back.
extern FILE* fp;
// Data file (occusim.sdh); in multistate runs the temporary file while rows are written.
extern FILE* fp2;
// True-state file (occusim.truth) of a TRUTH run; opened by the driver, written by truth.cpp.
extern FILE* ftruth;
// Rows of occusim.truth built and not yet written; truth.cpp appends and writes them.
extern std::string truth_rows;
// Occasion columns of the site being simulated ("\t0" each, then "\n"); set by truth_occasion.
extern std::string truth_row;
// Set when an output file could not be opened or written: the run then exits with status 1.
extern int output_failed;

// First word of every refusal line: "occusim2", or the companion tool that checks an occusim2
// command line; a property of the process, which reset_settings keeps.
extern const char* program_name;

// Command-line conversions: the longest numeric prefix, 0 for text with no number, as the
// standard atoi and atof give them; integers saturate at the int range instead of wrapping.
int to_int(const char* word);
double to_real(const char* word);
// Number of occasions of a T word: its magnitude (a negative T selects stochastic mode).
int occasions(const char* word);

// Returns every setting and table to its start value and closes any open output stream,
// so that one process can run the program several times with the same results.
void reset_settings();

}  // namespace occusim
