// The true-state file (TRUTH): asking for it changes no draw and no other byte of a run; its
// states agree with the data (no detection where the species is absent or unavailable, no
// count above the abundance) and with the model's probabilities; tree and multistate runs
// refuse it; a file that cannot be written fails the run.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using occusim::testing::argument_echo;
using occusim::testing::Outcome;
using occusim::testing::run_binary;
using occusim::testing::run_inprocess;
using occusim::testing::words;

using Table = std::vector<std::vector<std::string>>;

// Lines of 'text' split on tabs; a trailing tab gives no empty last field.
Table cells(const std::string& text) {
  Table table;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    table.push_back(fields);
  }
  return table;
}

std::vector<std::string> with_truth(std::vector<std::string> args) {
  args.push_back("TRUTH");
  return args;
}

// Site-by-site (deterministic and seeded, single season, seasons of two visits, correlated,
// covariates with NOBS, QUIET) and count runs.
const char* const kRuns[] = {
    "-3 200 0.5 0.6 0.7 0.8 SIMTYPE SEED=3",
    "3 200 0.5 0.6 0.7 0.8 SIMTYPE",
    "-6 150 0.6 0.4 0.5 0.4 0.5 0.4 0.5 0 0.3 0 0.2 0 0 0.1 0 0.4 0 SIMTYPE SEED=11",
    "-3 60 0.5 0.4 0.8 0.6 0.7 0.8 SSOCC SIMTYPE SEED=8",
    "-4 100 0.5 0.3 0.3 0.3 0.3 SIMTYPE NCOVS=2 0.5 -1 NOBS=2 SEED=5",
    "-3 200 0.5 0.6 0.7 0.8 SIMTYPE SEED=3 QUIET",
    "-3 40 0.5 LAMBDA=3 SEED=9",
    // The count model prints its seed even in deterministic mode: SEED pins it, where the
    // clock's second could differ between the two runs.
    "3 40 0.5 LAMBDA=3 SEED=4",
};

// The word TRUTH at the end of a command line adds its own echo line ARG[n]:TRUTH after the
// others (none with QUIET) and occusim.truth; the draws, the data file, the list file, the
// rest of the standard output and the standard error stay byte for byte the same.
TEST(Truth, ChangesNoOtherByte) {
  for (const char* line : kRuns) {
    SCOPED_TRACE(line);
    const auto args = words(line);
    const Outcome plain = run_binary(args);
    const Outcome truth = run_binary(with_truth(args));
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(truth.status, 0);
    EXPECT_EQ(truth.file("occusim.sdh"), plain.file("occusim.sdh"));
    EXPECT_EQ(truth.file("occusim.inp"), plain.file("occusim.inp"));
    EXPECT_EQ(truth.err, plain.err);
    EXPECT_FALSE(plain.has("occusim.truth"));
    EXPECT_TRUE(truth.has("occusim.truth"));
    if (std::string(line).find("QUIET") != std::string::npos) {
      EXPECT_EQ(truth.out, plain.out);
      continue;
    }
    const std::string echo = argument_echo(args);
    ASSERT_EQ(plain.out.substr(0, echo.size()), echo);
    EXPECT_EQ(truth.out, argument_echo(with_truth(args)) + plain.out.substr(echo.size()));
  }
}

// One site-by-site run: its truth rows, and its data rows (one per site, NOBS = 1).
struct SiteRun {
  Table truth;
  Table rows;
};

SiteRun site_run(const std::string& line, int T, int sites) {
  const Outcome r = run_binary(with_truth(words(line + " QUIET")));
  EXPECT_EQ(r.status, 0);
  SiteRun run{cells(r.file("occusim.truth")), cells(r.file("occusim.sdh"))};
  EXPECT_EQ(run.truth.size(), static_cast<size_t>(sites) + 1);
  EXPECT_GE(run.rows.size(), static_cast<size_t>(sites) + 1);
  run.rows.erase(run.rows.begin());
  run.rows.resize(static_cast<size_t>(sites));
  for (int j = 1; j <= sites && static_cast<size_t>(j) < run.truth.size(); ++j) {
    EXPECT_EQ(run.truth[j][0], std::to_string(j));
    EXPECT_EQ(run.rows[j - 1].size(), static_cast<size_t>(T));
  }
  return run;
}

TEST(Truth, HeaderNamesTheColumns) {
  EXPECT_EQ(site_run("-3 2 0.5 0.6 0.7 0.8 SIMTYPE SEED=3", 3, 2).truth[0],
            words("site occupied1 occupied2 occupied3"));
  EXPECT_EQ(site_run("-2 2 0.5 0.4 0.8 0.6 0.7 SSOCC SIMTYPE SEED=3", 2, 2).truth[0],
            words("site occupied1 occupied2 available1 available2"));
  const Outcome counts = run_binary(words("-2 3 0.5 LAMBDA=2 SEED=1 QUIET TRUTH"));
  EXPECT_EQ(cells(counts.file("occusim.truth"))[0], words("site abundance"));
}

// A detection needs an occupied (and, with SSOCC, available) site on that occasion; the share
// of occupied sites agrees with psi within three binomial standard errors.
TEST(Truth, StatesAgreeWithTheDataAndWithPsi) {
  struct Case {
    const char* line;
    int T;
    int sites;
    double psi;
    bool ssocc;
  };
  const Case kCases[] = {
      {"-4 3000 0.6 0.5 0.5 0.5 0.5 SIMTYPE SEED=21", 4, 3000, 0.6, false},
      {"-3 3000 0.3 0.8 0.6 0.9 0.9 0.9 SSOCC SIMTYPE SEED=22", 3, 3000, 0.3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const SiteRun run = site_run(c.line, c.T, c.sites);
    int occupied = 0;
    int detections = 0;
    for (int j = 1; j <= c.sites; ++j) {
      const auto& states = run.truth[j];
      ASSERT_EQ(states.size(), static_cast<size_t>(1 + c.T * (c.ssocc ? 2 : 1)));
      occupied += states[1] == "1";
      for (int k = 1; k <= c.T; ++k) {
        if (run.rows[j - 1][k - 1] != "1") continue;
        ++detections;
        EXPECT_EQ(states[k], "1") << "site " << j << " detected while absent at occasion " << k;
        if (c.ssocc) {
          EXPECT_EQ(states[c.T + k], "1") << "site " << j << " unavailable at occasion " << k;
        }
      }
    }
    EXPECT_GT(detections, c.sites / 10);
    const double se = std::sqrt(c.psi * (1 - c.psi) / c.sites);
    EXPECT_NEAR(static_cast<double>(occupied) / c.sites, c.psi, 3 * se);
  }
}

// Seasons of two visits: the state changes only between seasons (extinction and colonization
// are 0 within one), and between them at the given rates.
TEST(Truth, SeasonsChangeOnlyBetweenSeasons) {
  // 3 seasons of 2 visits: eps 0.3 and 0.2, gam 0.1 and 0.4 after occasions 2 and 4.
  const SiteRun run = site_run(
      "-6 4000 0.6 0.5 0.5 0.5 0.5 0.5 0.5 0 0.3 0 0.2 0 0 0.1 0 0.4 0 SIMTYPE SEED=4", 6, 4000);
  int went_extinct[2] = {0, 0}, were_occupied[2] = {0, 0};
  int colonized[2] = {0, 0}, were_empty[2] = {0, 0};
  for (int j = 1; j <= 4000; ++j) {
    const auto& z = run.truth[j];
    for (int season = 0; season < 3; ++season) {
      EXPECT_EQ(z[1 + 2 * season], z[2 + 2 * season]) << "site " << j << " changed in a season";
    }
    for (int gap = 0; gap < 2; ++gap) {
      const bool before = z[2 + 2 * gap] == "1";
      const bool after = z[3 + 2 * gap] == "1";
      (before ? were_occupied : were_empty)[gap]++;
      if (before && !after) went_extinct[gap]++;
      if (!before && after) colonized[gap]++;
    }
  }
  const double eps[2] = {0.3, 0.2}, gam[2] = {0.1, 0.4};
  for (int gap = 0; gap < 2; ++gap) {
    const double n1 = were_occupied[gap], n0 = were_empty[gap];
    EXPECT_NEAR(went_extinct[gap] / n1, eps[gap], 3 * std::sqrt(eps[gap] * (1 - eps[gap]) / n1));
    EXPECT_NEAR(colonized[gap] / n0, gam[gap], 3 * std::sqrt(gam[gap] * (1 - gam[gap]) / n0));
  }
}

// Counts: no count above the site's abundance; the abundances hold the n * lambda
// individuals (less the rare one placed on the spare counter) with mean lambda.
TEST(Truth, AbundanceBoundsTheCounts) {
  const Outcome r = run_binary(words("-4 500 0.5 LAMBDA=3 SEED=12 QUIET TRUTH"));
  ASSERT_EQ(r.status, 0);
  const Table truth = cells(r.file("occusim.truth"));
  const Table counts = cells(r.file("occusim.sdh"));
  ASSERT_EQ(truth.size(), 501u);
  ASSERT_EQ(counts.size(), 500u);
  long total = 0;
  long counted = 0;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(truth[i + 1].size(), 2u);
    EXPECT_EQ(truth[i + 1][0], std::to_string(i + 1));
    const int abundance = std::stoi(truth[i + 1][1]);
    total += abundance;
    for (const auto& c : counts[i]) {
      EXPECT_LE(std::stoi(c), abundance) << "site " << i + 1;
      counted += std::stoi(c);
    }
  }
  EXPECT_LE(total, 1500);
  EXPECT_GE(total, 1495);
  // Each of the 4 occasions counts each individual with p = 0.5.
  EXPECT_NEAR(counted / (4.0 * total), 0.5, 3 * std::sqrt(0.25 / (4.0 * total)));
}

// Runs that follow groups of sites, and the multistate models, refuse TRUTH and create no file.
TEST(Truth, RefusedWhereNoSiteIsFollowed) {
  const std::string trees =
      "occusim2: TRUTH needs a site-by-site (SIMTYPE) or count (LAMBDA=) run; the ";
  const std::string multistate =
      "occusim2: TRUTH needs a site-by-site (SIMTYPE) or count (LAMBDA=) run of one species; the "
      "multistate models write no true states\n";
  const std::pair<const char*, std::string> kCases[] = {
      {"2 100 0.5 0.4 0.6", trees + "occupancy tree follows groups of sites, not sites\n"},
      {"-2 100 0.5 0.4 0.6 0.1 0.2", trees + "occupancy tree follows groups of sites, not sites\n"},
      {"1 100 0.5 0.5 0.5 0.6 METH=2",
       trees + "occupancy tree follows groups of sites, not sites\n"},
      {"2 100 0.5 0.4 0.8 0.5 0.5 SSOCC",
       trees + "correlated tree follows groups of sites, not sites\n"},
      {"1 100 0.5 0.4 0.2 0.6 0.5 0.8 0.9 0.3 2SP",
       trees + "two-species tree follows groups of sites, not sites\n"},
      {"1 100 0.5 0.4 0.2 0.6 0.5 0.8 0.9 0.3 2SP SIMTYPE",
       trees + "two-species tree follows groups of sites, not sites\n"},
      {"1 100 0.5 0.4 0.5 0.6 0.8 MULTISTATE", multistate},
      {"1 100 0.5 0.4 0.5 0.6 0.8 MULTISTATE SIMTYPE", multistate},
      {"2 100 0.6 0.7 0.2 0 0 0.5 0.6 NSTATES=2", multistate},
  };
  for (const auto& [line, message] : kCases) {
    SCOPED_TRACE(line);
    const Outcome r = run_binary(with_truth(words(std::string(line) + " QUIET")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
    for (const auto& [name, content] : r.files) EXPECT_FALSE(content.has_value()) << name;
  }
}

// A true-state file that cannot be created fails the run like any other output file.
TEST(Truth, UnwritableFileFailsTheRun) {
  const Outcome r =
      run_binary(words("-3 20 0.5 0.6 0.7 0.8 SIMTYPE SEED=3 QUIET TRUTH"), "mkdir occusim.truth");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "occusim.truth: Is a directory\n");
}

// The settings are reset between runs in one process: the same run gives the same file.
TEST(Truth, RepeatsInOneProcess) {
  const auto args = words("-3 50 0.5 0.6 0.7 0.8 SIMTYPE SEED=3 QUIET TRUTH");
  const Outcome first = run_inprocess(args);
  const Outcome second = run_inprocess(args);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.files, first.files);
  EXPECT_EQ(first.file("occusim.truth"), run_binary(args).file("occusim.truth"));
}

}  // namespace
