// occusim2-design: the help text, the printed table and summary, and the tool's main.
#include "design/report.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "design/design.h"
#include "design/information.h"
#include "design/options.h"
#include "design/search.h"
#include "output/output.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Printed as is by --help. Nothing in this text is parsed; the checks it describes are made by
// parse_options and read_design.
const char* const kHelp =
    "usage: occusim2-design [OPTIONS] -- T N psi p p p ... [occusim2 options]\n"
    "\n"
    "Expected standard errors of the parameters of an occupancy model for a survey design,\n"
    "from the history probabilities of occusim2's own deterministic tree. The model and the\n"
    "design are an occusim2 command line, given after '--': single-season, multi-season,\n"
    "multi-method (METH=M), correlated (SSOCC), two-species (2SP) and both multistate\n"
    "models (MULTISTATE, NSTATES=S). Every cell of the layout is one parameter, except\n"
    "cells of value exactly 0 or 1, which stay fixed.\n"
    "\n"
    "Output (standard output, tab-separated): the header 'parameter value se cv' and one\n"
    "row per estimated parameter; then the lines that the options below ask for. A summary\n"
    "of the model goes to the standard error stream.\n"
    "\n"
    "Options:\n"
    "  --constant NAME[,NAME...]  make each named block of values one parameter, named\n"
    "                             after the block; its values must be equal. The blocks:\n"
    "      single-season:           p\n"
    "      multi-season:            p eps gam\n"
    "      METH=2:                  p p1 p2 theta; p1..pM for M methods, p names all\n"
    "      SSOCC:                   p\n"
    "      2SP:                     pA pB rA rB1 rB2\n"
    "      MULTISTATE:              psi0 R0 dlta p1 p2\n"
    "      MULTISTATE MULTISEASON:  psi0 psi1 psi2 R0 R1 R2 dlta p1 p2\n"
    "      NSTATES=2:               psi01 psi11 p10 p11; for S states: psi with the\n"
    "                               states from and to, p with the observed and the\n"
    "                               true state (NSTATES=3: psi01 psi02 ... p21 p22)\n"
    "  --target-se [NAME=]VALUE   add 'sites_needed <n>': the fewest sites whose standard\n"
    "                             error of NAME (default psi) is at most VALUE; with\n"
    "                             --visits, the table 'visits sites_needed cost' and\n"
    "                             'cheapest_visits <K>' (model as for --budget)\n"
    "  --null [NAME=]VALUE        add 'power <v>': power of the two-sided Wald test of\n"
    "                             NAME (default psi) = VALUE (0 to 1) at the design\n"
    "  --alpha A                  level of that test (default 0.05)\n"
    "  --budget E                 single-season model with constant p: for K visits from A\n"
    "                             to B, the whole sites E / (K - 1 + C) buys; adds the\n"
    "                             table 'visits sites se_psi' and 'best_visits <K>'\n"
    "  --first-visit-cost C       cost of a site's first visit in visits (default 1)\n"
    "  --visits A-B               numbers of visits of the tables (default 2-10)\n"
    "  --help                     print this text and exit\n"
    "  --version                  print the version and exit\n"
    "\n"
    "Manual: man occusim2-design. Guide, installed under the prefix (from docs/ of the\n"
    "source): share/doc/occusim2/design.md.\n"
    "\n"
    "Example: standard error of psi for 60 sites and 4 visits with psi 0.4 and p 0.3, the\n"
    "sites needed for a standard error of 0.05, and the best number of visits for a budget\n"
    "of 400 visits when a site's first visit costs 2:\n"
    "  occusim2-design --constant p --target-se 0.05 --budget 400 --first-visit-cost 2 \\\n"
    "      -- 4 60 0.4 0.3 0.3 0.3 0.3\n";

// Joins names with spaces for the summary lines. An empty list prints as "none", as for a design
// with no fixed cells.
std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out.empty() ? "none" : out;
}

// Reads and checks everything before computing anything: the options, the design, the names given
// to --target-se and --null among the estimated parameters, and the model that --budget requires.
// This way a mistake is refused before any derivatives are computed.
int run_design(int argc, char** argv) {
  std::vector<std::string> mine;
  std::vector<std::string> command;
  bool after = false;
  // Words before the first "--" belong to the tool and words after it form the occusim2 command
  // line. --help and --version count only before the separator, so the model's words are never
  // taken for them, and any later "--" goes to the model.
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    if (!after && word == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!after && word == "--version") {
      std::printf("occusim2-design %s\n", OCCUSIM2_VERSION);
      return 0;
    }
    if (!after && word == "--") {
      after = true;
      continue;
    }
    (after ? command : mine).push_back(word);
  }
  // Without the separator every word was taken as the tool's own, and there is no model to read.
  if (!after) {
    return refuse("no occusim2 command line: give the model after '--' (see --help)");
  }
  Options o;
  if (parse_options(mine, o) != 0) return 1;
  Design d;
  if (read_design(command, o.constant, d) != 0) return 1;
  size_t target_index = 0;
  size_t null_index = 0;
  if (o.target.given && index_of(d, "--target-se", o.target.name, target_index) != 0) return 1;
  if (o.null.given && index_of(d, "--null", o.null.name, null_index) != 0) return 1;
  if (o.budget_given && d.model != DesignModel::single_season) {
    return refuse("--budget needs the single-season model with one p for every visit");
  }

  std::vector<double> se;
  if (checked_standard_errors(d, d.N, se) != 0) return 1;
  // Output is collected in one string and written only after every table succeeds, so a refusal
  // part way through leaves standard output empty. cv is the standard error divided by the value.
  std::string out = "parameter\tvalue\tse\tcv\n";
  for (size_t j = 0; j < d.parameters.size(); ++j) {
    const auto& q = d.parameters[j];
    out += text_of("%s\t%.6g\t%.6g\t%.6g\n", q.name.c_str(), q.value, se[j], se[j] / q.value);
  }
  if (o.target.given) {
    // Standard errors fall as 1/sqrt(N), so se * sqrt(N) is the standard error of one site; for
    // example, se 0.1 at 60 sites gives about 0.775. A ratio to the target above 1e7 means more
    // than (1e7)^2 = 1e14 sites, which is refused before sites_needed runs.
    const double se1 = se[target_index] * std::sqrt(d.N);
    if (se1 / o.target.value > 1e7) {
      return refuse("--target-se %g: more than 1e14 sites would be needed", o.target.value);
    }
    out += text_of("sites_needed\t%lld\n", sites_needed(se1, o.target.value));
  }
  if (o.null.given) {
    const double power =
        wald_power(d.parameters[null_index].value, o.null.value, se[null_index], o.alpha);
    out += text_of("power\t%.6g\n", power);
  }
  // Both tables append their rows to 'out', and either may refuse, which ends the run before
  // anything is written.
  if (o.budget_given && budget_table(d, o, out) != 0) return 1;
  if (o.target.given && o.visits_given && target_table(d, o, out) != 0) return 1;

  std::fwrite(out.data(), 1, out.size(), stdout);
  // The summary goes to standard error after the table. It lists the model, its shape (methods or
  // states only for the models that have them), the sites, and the estimated and fixed names.
  std::vector<std::string> names;
  for (const auto& q : d.parameters) names.push_back(q.name);
  std::string shape = text_of("%d occasion%s", d.T, d.T == 1 ? "" : "s");
  if (d.model == DesignModel::multi_method) shape += text_of(", %d methods", d.methods);
  if (d.model == DesignModel::general) shape += text_of(", %d states", d.states);
  std::fprintf(stderr, "model: %s, %s, %g sites\nestimated: %s\nfixed: %s\n", model_name(d),
               shape.c_str(), d.N, join_names(names).c_str(), join_names(d.fixed).c_str());
  // A write error on standard output, as reported by fflush or ferror, turns the status into 1
  // even though every result was computed.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace

// Sets the program's name before anything can refuse. An allocation failure anywhere in the run,
// such as tables too large for memory, ends as a refusal with status 1 instead of an uncaught
// exception.
int design_main(int argc, char** argv) {
  program_name = "occusim2-design";
  try {
    return run_design(argc, argv);
  } catch (const std::bad_alloc&) {
    return refuse("out of memory: the design's tables cannot be allocated");
  }
}

}  // namespace occusim
