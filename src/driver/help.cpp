// Text of --help and --version. The version comes from the project's CMakeLists.txt.
#include "driver/help.h"

#include <cstdio>
#include <cstring>

namespace occusim {

namespace {

// The help is one concatenated literal printed with fputs, so it is never read as a printf format.
// It lists each model by its value layout, each with a runnable example line. The options it
// describes match the driver's scan, which finds a keyword anywhere inside a word and reads a
// value right after KEYWORD=. The guides are named by their paths under the install prefix, and
// the two companion tools are pointed to at the end.
const char kHelp[] =
    "occusim2: simulated detection-history data for wildlife occupancy studies\n"
    "\n"
    "usage: occusim2 T N psi VALUES... [OPTIONS...]\n"
    "Writes occusim.sdh (the data) and occusim.inp (histories and their frequencies)\n"
    "in the working directory: expected frequencies, or one random data set with a\n"
    "negative T or STOCHASTIC. T is the number of occasions, N the number of sites.\n"
    "\n"
    "Models: the values in this order, then the options.\n"
    "  single season     T N psi p1..pT\n"
    "                      occusim2 2 100 0.5 0.4 0.6\n"
    "  multi-season      T N psi p1..pT eps1..eps(T-1) [gam1..gam(T-1)]\n"
    "                      occusim2 3 100 0.5 0.3 0.4 0.5 0.1 0.2 0.05 0.1\n"
    "  multi-method      T N psi p1..pT of each method theta1..thetaT METH=M\n"
    "                      occusim2 1 100 0.5 0.5 0.5 0.6 METH=2\n"
    "  correlated        T N psi ssPsi1 ssPsi2 p1..pT SSOCC\n"
    "                      occusim2 2 100 0.5 0.4 0.8 0.5 0.5 SSOCC\n"
    "  site by site      a single-species line, SIMTYPE [NOBS=n] [NCOVS=k b1..bk]\n"
    "                      occusim2 3 5 0.5 0.6 0.7 0.8 SIMTYPE NCOVS=2 0.5 -1\n"
    "  two species       T N psiA psiB1 psiB2 pA.. pB.. rA.. rB1.. rB2.. 2SP\n"
    "                      occusim2 1 100 0.5 0.4 0.2 0.6 0.5 0.8 0.9 0.3 2SP\n"
    "  breeding states   T N psi0 R0 dlta1..dltaT p1(1..T) p2(1..T) MULTISTATE\n"
    "                      occusim2 1 100 0.5 0.4 0.5 0.6 0.8 MULTISTATE\n"
    "  S states          T N psi(0) psi(r,s,t).. p(o,s,t).. NSTATES=S\n"
    "                      occusim2 2 100 0.6 0.7 0.2 0 0 0.5 0.6 NSTATES=2\n"
    "  N-mixture counts  T N p LAMBDA=x\n"
    "                      occusim2 3 4 0.5 LAMBDA=2 SEED=1\n"
    "\n"
    "Options: a keyword anywhere in a word, a value right after KEYWORD=.\n"
    "  STOCHASTIC    one random data set instead of the expected frequencies\n"
    "  SEED=n        seed of the random stream (default: the clock)\n"
    "  QUIET         no argument echo, seed line or run report\n"
    "  LIST          echo every history on the console\n"
    "  P0MISS        a detection value of 0 or less: occasion not surveyed ('.')\n"
    "  METH=M        M detection methods on each occasion\n"
    "  SSOCC         availability correlated along the occasions\n"
    "  SIMTYPE       simulate site by site\n"
    "  NOBS=n        n identical data rows per site (site by site)\n"
    "  NCOVS=k       k logistic site covariates, coefficients after it (by site)\n"
    "  2SP           two species\n"
    "  MULTISTATE    breeding states (with MULTISEASON and SDHF: see the manual)\n"
    "  NSTATES=S     S true and observed states\n"
    "  LAMBDA=x      N-mixture counts with mean abundance x\n"
    "  TRUTH         occusim.truth: each site's true states (site by site, counts)\n"
    "  HIST, K=, NOMARK  accepted, with no effect\n"
    "  -h, --help    this help\n"
    "  --version     the version\n"
    "\n"
    "Manual: man occusim2. Guides, installed under the prefix (from docs/ of the source):\n"
    "  share/doc/occusim2/guide.md          every model, the options, the output files\n"
    "  share/doc/occusim2/mistakes.md       common mistakes\n"
    "  share/doc/occusim2/exit-statuses.md  exit statuses, refusals, what a run leaves\n"
    "  share/doc/occusim2/limits.md         limits, time and memory\n"
    "  share/doc/occusim2/replicates.md     many random data sets, on Slurm too\n"
    "  share/doc/occusim2/design.md         planning a survey\n"
    "  share/doc/occusim2/r.md              the data in R\n"
    "  share/doc/occusim2/jags.md           fits in JAGS\n"
    "  share/doc/occusim2/verification.md   how the output is verified\n"
    "Companion tools: occusim2-design (standard errors of a design) and\n"
    "occusim2-replicates (many random data sets); each has --help and a manual page.\n";

}  // namespace

bool print_help_or_version(const char* word) {
  // strcmp needs the whole word, so "--helpme" or "-help" is not taken as a request for help.
  // run_steps passes only argv[1] here, so help and version are honoured only as the first
  // argument, before any other check or file.
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
    std::fputs(kHelp, stdout);
    return true;
  }
  if (std::strcmp(word, "--version") == 0) {
    // OCCUSIM2_VERSION is not defined by any header this file includes, so the build must supply
    // it as a macro or the file does not compile.
    std::printf("occusim2 %s\n", OCCUSIM2_VERSION);
    return true;
  }
  // Returning false hands the word back to the caller's normal parsing, which may go on to print
  // the usage text.
  return false;
}

}  // namespace occusim
