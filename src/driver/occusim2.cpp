// Run driver: command line, option scan, parameter layouts, checks, seeding, file opening,
// run report and dispatch to one model.
#include "driver/occusim2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "draws/draws.h"
#include "driver/help.h"
#include "models/checks.h"
#include "models/counts.h"
#include "models/forward.h"
#include "models/multistate.h"
#include "models/single_species.h"
#include "models/two_species.h"
#include "output/files.h"
#include "output/leaf_table.h"
#include "output/output.h"
#include "output/truth.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Longest binary history that nx holds (2^24 cells), and longest two-species history (4^12).
constexpr long long kMaxPositions = 24;
// size_tables gives a two-species history 2 bits per occasion, so 12 occasions keep nx at the same
// 2^24 cells as kMaxPositions.
constexpr long long kMaxTwoSpeciesOccasions = 12;
// Longest site-by-site or count run: its tables hold T + 1 slots.
constexpr long long kMaxOccasions = 10000000;

// These lines are printed in order to the standard error by print_usage when fewer than four
// values follow the program name.
const char* const kUsage[] = {
    "usage occusim2 T N psi p p p... eps eps eps... gam gam gam ...[opts]      or\n",
    "      occusim2 T N psiA psiB1 psiB2 pA pB rA rB1 rB2 2SP                  or\n",
    "      occusim2 T N psi p p p... theta theta theta... METH=M [opts] or\n",
    "      occusim2 T N psi ssPsi1 ssPsi2 p1 p2 SSOCC=1 [opts] or\n",
    "      occusim2 T N psi0... psi1... psi2... R... p1... p2... dlta... MULTISTATE\n",
    "      occusim2 T N psi(0),psi(1),...p(1),p(2),... NSTATES=x MULTISTATE\n",
    "      occusim2 T N p LAMBDA=x\n",
    "  where T=number of sampling occasions,\n",
    "        N=total number of surveyed sites,\n",
    "        psi=probability species is present at a site,\n",
    "        p=detection probability\n",
    "        eps=extinction rate from sample i to i+1,\n",
    "        gam=prop of extinct sites which colonize between sample i and i+1,\n",
    "    opts: STOCHASTIC, NOMARK, LIST, HIST QUIET NOBS=n SIMTYPE=j\n\n",
    "psi0= prob adults of species are present|not present in i-1\n",
    "psi1= prob adults of species are present|adults present in i-1\n",
    "psi2= prob adults of species are present|breeders present in i-1\n",
    "R   = prob breeders of species are present|adults present\n",
    "p1  = prob of detecting non-breeding adults\n",
    "p2  = prob of detecting breeding adults\n",
    "dlta= prob of detecting young with breeding adults\n\n",
    "psiAB= prob of both species present                           N \n",
    "psiA= prob species A present, regardless of species B        / \\psiA   \n",
    "psiB= prob species B present, regardless of species A       x   A      \n",
    "psiB1=prob species B present | species A present           / \\ / \\psiB1\n",
    "psiB2=prob species B present | species A not present       0 B A  AB   \n",
    "           psiB=psiB2*(1-psiA)+psiAB\n",
    "pA=prob detect A | only A present\n",
    "pB=prob detect B | only B present\n",
    "rA=prob detect A, regardless of B\n",
    "rB1=prob detect B | detected A    \n",
    "rB2=prob detect B | not detected A                          AB \n",
    "rAB=prob detect B | both species present                   / \\rA\n",
    "rAb=prob detect A, not B|both species present             0   A      \n",
    "raB=prob detect B, not A|both species present            / \\ / \\rB1\n",
    "rab=prob detect neither |both species present           0  2 1   3   \n",
    "\nSIMTYPE=2: simulate by site\n\n",
    "psi(0)= vector of psi for just before occasion 1\n",
    "psi(1)= matrix of psi for just before occasion 2\n",
    "p(1)= matrix of p at  occasion 1\n",
    "psi(i,r,s)= [in state r @ i] [in state s @ i-1]\n",
    "p(i,r,s)= [cap in r @ i] [true state=s]\n",
};

// The values the driver alone holds, besides the shared settings.
struct DriverValues {
  int T = 0;
  double N = 0.0;
  // Any value not above 0 means no N-mixture run; every test reads lambda > 0.
  double lambda = -1.0;
  // run_steps sets this from the clock, and a SEED= or seed= word overrides it.
  long seed = 0;
  // This is the index of the first word that is_option accepts, or argc when there is none; layout
  // values are read only below it.
  int first_option = 0;
  int coefficient_start = 0;
};

// Text of a keyword's value: what follows its first 'skip' characters, or "" for a word
// shorter than that.
const char* value_after(const char* word, size_t skip) {
  // The skip counts from the start of the word, not from where the keyword was found. "SEED=7"
  // with skip 5 gives "7", and "SEED" gives "".
  return std::strlen(word) < skip ? "" : word + skip;
}

// The option scan: every argument is tested against every keyword, as a substring; the
// keyword table of checks.cpp says which words are options.
void scan_options(int argc, char** argv, DriverValues& v) {
  v.first_option = argc;
  for (int k = 1; k < argc; ++k) {
    const char* word = argv[k];
    // QUIET has already been set by the pre-scan in read_and_check, so the echo stays silent even
    // when QUIET comes after other words.
    if (QUIET == 0) std::printf("ARG[%d]:%s\n", k, word);
    auto has = [&](const char* keyword) { return std::strstr(word, keyword) != nullptr; };
    if (has("2SP")) TWOSP = 1;
    if (has("STOCH")) determ = 0;
    if (has("QUIET")) QUIET = 1;
    if (has("LIST")) LIST = 1;
    has("HIST");
    if (has("P0MISS")) P0MISS = 1;
    if (has("METH")) METH = to_int(value_after(word, 5));
    if (has("SSOCC")) SSOCC = 1;
    if (has("NOBS")) NOBS = to_int(value_after(word, 5));
    // NSTATES also sets MS2, which later sends the run to do_multistate_sim2 ahead of every other
    // model.
    if (has("NSTATES")) {
      NSTATES = to_int(value_after(word, 8));
      MS2 = 1;
    }
    if (has("MULTISTATE")) MULTISTATE = 1;
    if (has("MULTISEASON")) MULTISEASON = 1;
    if (has("SIMTYPE")) SIMTYPE = 2;
    if (has("SDHF")) new_sdh_opt = 1;
    if (has("TRUTH")) TRUTH = 1;
    has("K=");
    if (has("LAMBDA=")) v.lambda = to_real(value_after(word, 7));
    if (has("SEED")) v.seed = to_int(value_after(word, 5));
    if (has("seed")) v.seed = to_int(value_after(word, 5));
    if (has("NCOVS")) {
      ncovs = to_int(value_after(word, 6));
      // The coefficients start right after the NCOVS word; with several such words, the last one
      // wins.
      v.coefficient_start = k + 1;
    }
    if (is_option(word) && k < v.first_option) v.first_option = k;
  }
}

// The covariate coefficients, refused when the command line cannot hold them.
int read_coefficients(int argc, char** argv, const DriverValues& v) {
  if (ncovs < 0) return refuse("NCOVS=%d is negative; the limit is 0 or more", ncovs);
  // The sum is taken in long long so that a huge ncovs cannot overflow int. For "NCOVS=2 0.5 -1"
  // with NCOVS at index 9, the start is 10 and the last is 11, so argc must be at least 12.
  const long long last = static_cast<long long>(v.coefficient_start) + ncovs - 1;
  if (ncovs > 0 && last > argc - 1) {
    return refuse("NCOVS=%d needs %d coefficients after it; the command line has %d", ncovs, ncovs,
                  argc - v.coefficient_start);
  }
  // There are ncovs + 1 slots. coef[0] is fixed at 1, and the command-line values fill slots 1 to
  // ncovs.
  coef.assign(static_cast<size_t>(ncovs) + 1, 0.0);
  coef[0] = 1.0;
  for (int i = 1; i <= ncovs; ++i) coef[i] = to_real(argv[v.coefficient_start + i - 1]);
  if (QUIET == 0 && ncovs >= 1) {
    for (int i = 0; i <= ncovs; ++i) std::printf("coef(%d)=%f\n", i, coef[i]);
  }
  return 0;
}

int refuse_layout(const char* layout, long long needed, int argc, int T) {
  // 'needed' counts values after the program name, so argc - 1 is the count it is compared with.
  return refuse("the %s layout needs %lld values for T=%d; the command line has %d", layout, needed,
                T, argc - 1);
}

int refuse_sites(double count, const char* what) {
  return refuse("%s of %.0f sites exceeds the limit of 2147483647", what, count);
}

// Checks made once, before any file is created or emptied: the tables must hold the run,
// the unguarded layouts must lie within the command line, and every count that becomes an
// integer must fit one. Returns 1 (message printed) to refuse the run.
int check_run(int argc, char** argv, const DriverValues& v) {
  const int T = v.T;
  if (!std::isfinite(v.N)) return refuse("the number of sites '%s' is not finite", argv[2]);
  if (check_truth(v.lambda) != 0) return 1;
  // Multistate runs have their own checks and return here, so none of the limits below apply to
  // them.
  if (MS2 != 0) return check_multistate2(argc, argv);
  if (MULTISTATE != 0) return check_multistate(argc, argv);
  if (T > kMaxOccasions) {
    return refuse("T=%d occasions exceeds the limit of %lld", T, kMaxOccasions);
  }
  // The 2SP layout is T N psiA psiB1 psiB2 followed by 5T detection values, which is 5T + 5 values
  // and so argc >= 5T + 6 with the program name.
  if (TWOSP != 0 && argc < 5LL * T + 6) return refuse_layout("2SP", 5LL * T + 5, argc, T);
  if (SSOCC != 0 && argc < T + 6LL) return refuse_layout("SSOCC", T + 5LL, argc, T);
  // N-mixture runs return check_royle's verdict, and the history limits below are not applied to
  // them.
  if (v.lambda > 0) return check_royle(v.N, v.lambda);
  const long long methods_by_occasions = static_cast<long long>(METH) * T;
  if (METH >= 1 && argc < 4 + methods_by_occasions) {
    return refuse("the METH=%d layout needs %lld values for T=%d; the command line has %d", METH,
                  3 + methods_by_occasions, T, argc - 1);
  }
  // Each method gives every occasion a history position, so no run holds more than 24 of
  // them; with T = 0 no layout bounds METH, and INT_MAX methods would loop past int.
  if (METH > kMaxPositions) {
    return refuse("METH=%d exceeds the limit of %lld methods", METH, kMaxPositions);
  }
  // 2SP takes precedence over SIMTYPE: with both, the run is still a tree.
  const bool stochastic_tree = determ == 0 && (SIMTYPE != 2 || TWOSP != 0);
  if (TWOSP != 0) {
    if (T > kMaxTwoSpeciesOccasions) {
      return refuse("a two-species history of %d occasions exceeds the limit of %lld", T,
                    kMaxTwoSpeciesOccasions);
    }
  } else if (SIMTYPE == 2) {
    if (METH >= 2)
      return refuse("METH=%d cannot be combined with SIMTYPE; the limit is METH=1", METH);
    const double sites = std::trunc(v.N);
    if (std::fabs(sites) > kMaxCount) return refuse_sites(sites, "a site-by-site run");
    // The product is taken in double, so a large NOBS times the site count cannot overflow before
    // the comparison.
    if (std::fabs(sites * NOBS) > kMaxCount) {
      return refuse("%.0f rows (NOBS=%d for %.0f sites) exceed the limit of 2147483647",
                    sites * NOBS, NOBS, sites);
    }
    return 0;
  } else {
    const long long positions = METH >= 2 ? methods_by_occasions : T;
    if (positions > kMaxPositions) {
      return refuse("a history of %lld positions exceeds the limit of %lld", positions,
                    kMaxPositions);
    }
  }
  // A stochastic tree splits N through integer counts, so N itself must fit the count limit.
  if (stochastic_tree && std::fabs(v.N) > kMaxCount) {
    return refuse_sites(v.N, "a stochastic run");
  }
  return 0;
}

// Tables sized for the run that was checked, every new slot 0. Returns 1
// (refusal printed) when the covariate table cannot be allocated.
int size_tables(const DriverValues& v) {
  const long long T = v.T;
  if (MS2 != 0 || MULTISTATE != 0) return 0;
  long long detection = T;
  if (TWOSP != 0) detection = 5 * T;
  if (METH >= 1 && !(v.lambda > 0)) detection = std::max(detection, METH * T);
  // resize keeps the p values read in read_and_check and zeroes only the new slots.
  pa.resize(static_cast<size_t>(detection) + 1, 0.0);
  // There are at least 3 slots because an SSOCC run writes gam[1] and gam[2] even when T = 1.
  eps.assign(static_cast<size_t>(std::max(T + 1, 3LL)), 0.0);
  gam.assign(static_cast<size_t>(std::max(T + 1, 3LL)), 0.0);
  if (v.lambda > 0) return 0;
  if (SIMTYPE == 2 && TWOSP == 0) return ncovs > 0 ? reserve_covariates(v.N) : 0;
  // A stochastic tree collects only the leaves it reaches (leaf_table.h); nx stays empty.
  if (determ == 0) return 0;
  long long bits = METH >= 2 ? METH * T : T;
  if (TWOSP != 0) bits = 2 * T;
  // There are 2^bits cells, at least 4, and bits stays at 24 or fewer after check_run. For
  // example, T = 3 gives 8 cells, and T = 1 gives 2, which is raised to 4.
  nx.assign(static_cast<size_t>(std::max(1LL << bits, 4LL)), 0.0);
  if (TWOSP != 0) nx2.assign(nx.size(), 0.0);
  return 0;
}

int close_files(int status) {
  close_output(fp, "occusim.inp");
  const bool data_closed = close_output(fp2, "occusim.sdh");
  finish_truth();
  // A failed run keeps its own status; otherwise the run succeeds only when the data file closed
  // and no output write failed.
  if (status != 0) return status;
  return data_closed && output_failed == 0 ? 0 : 1;
}

// Reads the command line into the settings and 'v' and checks it, before any file is
// touched. Returns 1 (usage text or refusal printed) when the run cannot go on.
int read_and_check(int argc, char** argv, DriverValues& v) {
  if (argc < 5) {
    print_usage();
    return 1;
  }
  // A negative T asks for a stochastic run, and a STOCH word can also ask for one.
  determ = to_int(argv[1]) < 0 ? 0 : 1;
  v.T = occasions(argv[1]);
  const int T = v.T;
  nper = T;
  v.N = to_real(argv[2]);
  psi = to_real(argv[3]);
  // The first T values after psi are read as p before the options are known, clamped to the values
  // present. For example, "2 100 0.5 0.4 0.6" fills pa with 0.4 and 0.6.
  const int generic = std::max(0, std::min(T, argc - 4));
  pa.assign(static_cast<size_t>(generic), 0.0);
  for (int i = 0; i < generic; ++i) pa[i] = to_real(argv[4 + i]);
  for (int k = 1; k < argc; ++k) {
    // This runs before scan_options, so QUIET in either case silences the argument echo wherever
    // it stands.
    if (std::strstr(argv[k], "quiet") != nullptr || std::strstr(argv[k], "QUIET") != nullptr) {
      QUIET = 1;
    }
  }
  scan_options(argc, argv, v);
  if (read_coefficients(argc, argv, v) != 0) return 1;
  if (SIMTYPE <= 1 && T >= 30) {
    std::fprintf(stderr, "\nT must be < 30\n");
    return 1;
  }
  if (check_run(argc, argv, v) != 0) return 1;
  return check_arguments({argc, argv, T, v.N, v.lambda, v.first_option});
}

int run_steps(int argc, char** argv) {
  DriverValues v;
  // The clock is capped at INT_MAX so that it fits the int seeds that SEED= produces.
  v.seed = static_cast<long>(std::min<long long>(std::time(nullptr), INT_MAX));
  if (argc >= 2 && print_help_or_version(argv[1])) return 0;
  if (read_and_check(argc, argv, v) != 0) return 1;
  const int T = v.T;
  if (size_tables(v) != 0) return 1;
  // Every check is behind: from here the run may create files, so it holds the directory.
  if (!lock_directory()) return refuse("another occusim2 run is writing in this directory");
  if (determ == 0) {
    seed_stream(v.seed);
    if (QUIET == 0) {
      const int r1 = rand15();
      const int r2 = rand15();
      const int r3 = rand15();
      // These three draws come out of the stream before the simulation, so without QUIET a seed's
      // data start three draws later than with QUIET. They are printed in reverse order.
      std::fprintf(stderr, "seed=%ld, rand#'s:%d %d %d\n", v.seed, r3, r2, r1);
    }
  }
  // Multistate runs read their own values and skip the layouts below.
  if (MS2 != 0) return do_multistate_sim2(argc, argv);
  if (MULTISTATE != 0) return do_multistate_sim(argc, argv);
  double psiA = 0.0;
  double psiB1 = 0.0;
  double psiB2 = 0.0;
  if (TWOSP == 1) {
    psiA = psi;
    psiB1 = to_real(argv[4]);
    psiB2 = to_real(argv[5]);
    for (int i = 0; i < 5 * T; ++i) pa[i] = to_real(argv[6 + i]);
  }
  if (SSOCC == 1) {
    // The two ssPsi values go into gam[1] and gam[2], and the T p values start after them at
    // argv[6].
    gam[1] = to_real(argv[4]);
    gam[2] = to_real(argv[5]);
    for (int i = 0; i < T; ++i) pa[i] = to_real(argv[6 + i]);
  }
  const long long block = static_cast<long long>(METH) * T;
  if (METH >= 2) {
    for (int j = 1; j <= T; ++j) {
      const long long index = 3 + block + j;
      // Each theta follows the METH*T p values at argv[3 + METH*T + j]. For T = 1 and METH = 2 in
      // "1 100 0.5 0.5 0.5 0.6 METH=2", index 6 holds 0.6, below first_option 7.
      if (index < v.first_option) eps[j - 1] = to_real(argv[index]);
    }
  }
  if (TWOSP == 0 && METH == 0 && SSOCC == 0) {
    for (long long i = 0; i + 2 <= T; ++i) {
      // eps follow the T p values and gam follow the eps; each is read only if it lies before the
      // first option, so the gam values can be left out. In the help's T = 3 example, argv 7 and 8
      // hold eps 0.1 and 0.2, and argv 9 and 10 hold gam 0.05 and 0.1.
      if (T + 4 + i < v.first_option) eps[i + 1] = to_real(argv[T + 4 + i]);
      if (2LL * T + 3 + i < v.first_option) gam[i + 1] = to_real(argv[2 * T + 3 + i]);
    }
  }
  fp = open_output("occusim.inp");
  fp2 = open_output("occusim.sdh");
  if (TRUTH != 0) open_truth(T, v.lambda > 0);
  // An N-mixture run returns before the p values are rearranged for methods.
  if (v.lambda > 0) return close_files(do_royle(v.N, T, v.lambda, psi, v.seed));
  if (METH >= 1) {
    for (int m = 1; m <= METH; ++m) {
      for (int j = 1; j <= T; ++j) {
        // The command line is method-major (method m's T values follow one another), while pa is
        // occasion-major. For example, T = 1 and METH = 2 give pa[0] = argv[4] and pa[1] =
        // argv[5].
        pa[static_cast<size_t>(j - 1) * METH + (m - 1)] =
            to_real(argv[3 + static_cast<long long>(m - 1) * T + j]);
      }
    }
  }
  // With P0MISS a detection value of 0 or less marks an occasion not surveyed: it counts as 0.
  if (P0MISS != 0 && TWOSP == 0) {
    for (double& p : pa) p = std::max(p, 0.0);
  }
  gam[0] = psi;
  if (QUIET == 0) print_run_report(v.N);
  if (TWOSP != 0) {
    two_species_branch(v.N, psiA, psiB1, psiB2);
    two_species_pass();
    return close_files(0);
  }
  double sites = v.N;
  if (METH >= 2) {
    // Only the occupied share goes down the history tree. The unoccupied sites are set as the
    // first leaf, and in deterministic mode binoml gives exactly N * psi.
    nper = T * METH;
    const double occupied = binoml(v.N, psi);
    set_first_leaf(0, v.N - occupied);
    sites = occupied;
  }
  // A site-by-site run returns with caphis3's status.
  if (SIMTYPE == 2) return close_files(caphis3(sites));
  if (SSOCC != 0) {
    // Deterministic runs take the forward pass, and stochastic runs take the recursive tree from
    // its root.
    if (determ != 0) {
      forward_caphis_scorr(sites);
    } else {
      caphis_scorr(0, sites, 1, 0, 0);
    }
  } else if (determ != 0) {
    forward_caphis(sites);
  } else {
    caphis(0, sites, 1, 0);
  }
  single_species_pass();
  return close_files(0);
}

}  // namespace

void print_usage() {
  for (const char* line : kUsage) std::fputs(line, stderr);
}

void print_run_report(double N) {
  // run_steps calls this before it sets nper to T * METH, so T here is the number of occasions.
  const int T = nper;
  std::fprintf(stderr, "T=%d N=%lf psi=%lf\n", T, N, psi);
  if (METH != 0) {
    std::fprintf(stderr, "p=\n");
    for (int m = 1; m <= METH; ++m) {
      for (int j = 1; j <= T; ++j) {
        // This reads the occasion-major layout that run_steps built from the method-major command
        // line.
        std::fprintf(stderr, " %lf", pa[static_cast<size_t>(j - 1) * METH + (m - 1)]);
      }
      std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "theta=");
    for (int j = 1; j <= T; ++j) std::fprintf(stderr, " %lf", eps[j - 1]);
    std::fprintf(stderr, "\n");
  } else if (TWOSP != 0) {
    const char* labels[5] = {"pA  =", "pB  =", "rA  =", "rB1 =", "rB2 ="};
    for (int b = 0; b < 5; ++b) {
      std::fprintf(stderr, "%s", labels[b]);
      for (int i = 0; i < T; ++i) std::fprintf(stderr, " %lf", pa[b * T + i]);
      std::fprintf(stderr, "\n");
    }
  } else {
    std::fprintf(stderr, "p  =");
    for (int i = 0; i < T; ++i) std::fprintf(stderr, " %lf", pa[i]);
    std::fprintf(stderr, "\neps=");
    // eps and gam are printed from index 1; gam[0] holds psi.
    for (int i = 1; i < T; ++i) std::fprintf(stderr, " %lf", eps[i]);
    std::fprintf(stderr, "\ngam=");
    for (int i = 1; i < T; ++i) std::fprintf(stderr, " %lf", gam[i]);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "\n");
}

int check_command_line(int argc, char** argv) {
  reset_settings();
  // Quiet, so the check prints neither the echo nor the coefficients.
  QUIET = 1;
  DriverValues v;
  const int status = read_and_check(argc, argv, v);
  // Resetting again leaves the settings at their defaults for the caller; no file or lock is
  // touched.
  reset_settings();
  return status;
}

namespace {

// Publishes the run's files when it succeeded (status 0, every file and console line written),
// removes them otherwise; releases the directory. Returns the run's final status.
int end_run(int status) {
  if (status == 0 && output_failed == 0) {
    // A positive value is an errno, which is named in the message; any other nonzero value has no
    // cause to report.
    const int console = console_error();
    if (console != 0) {
      status = console > 0
                   ? refuse("the standard output cannot be written: %s", std::strerror(console))
                   : refuse("the console output cannot be written");
    }
  }
  if (status == 0 && output_failed == 0) {
    if (!publish_outputs()) status = 1;
  } else {
    discard_outputs();
    // Any failure that left status at 0 is turned into 1 after the files are discarded.
    if (status == 0) status = 1;
  }
  // The handles are cleared after the files are published or discarded, so nothing later writes to
  // closed files.
  fp = nullptr;
  fp2 = nullptr;
  ftruth = nullptr;
  unlock_directory();
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  open_standard_descriptors();
  install_signal_handlers();
  clear_console_errors();
  int status = 1;
  try {
    // Every exit from run_steps, including these exceptions turned into refusals, reaches end_run,
    // so the lock is released and the files of a failed run are removed.
    status = run_steps(argc, argv);
  } catch (const OutputFailure& failure) {
    perror_line(failure.name.c_str(), failure.error);
    status = 1;
  } catch (const std::bad_alloc&) {
    status = refuse("cannot allocate the run's tables: out of memory");
  } catch (const std::length_error&) {
    status = refuse("cannot allocate the run's tables: they exceed the largest size a table takes");
  }
  return end_run(status);
}

}  // namespace occusim
