// occusim2-study simulate: the exact bytes of a study whose every draw is certain, task slices
// that add up to the whole run, the draws of each model against its own probabilities
// (goodness of fit with fixed seeds), and a study with no covariates against occusim2's
// site-by-site run.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "study/error.h"
#include "study/rows.h"
#include "study/simulate.h"
#include "study/study.h"
#include "study_support.h"

namespace {

using occusim::study::Design;
using occusim::study::Rng;
using occusim::study::Simulator;
using occusim::study::Study;
using occusim::study::testing::fresh_folder;
using occusim::study::testing::run_study;
using occusim::study::testing::slurp;
namespace fs = std::filesystem;

// Inverse logit. It is used to work out, from the design values, the probabilities the engine
// should be drawing from, independently of the engine's own code.
double logistic(double x) {
  return 1 / (1 + std::exp(-x));
}

// Upper quantile of chi-square with 'df' degrees of freedom at level 0.001 (Wilson-Hilferty).
double chi_square_limit(int df) {
  const double z = 3.0902;  // standard normal upper 0.001 point
  // Wilson-Hilferty: (X/df)^(1/3) is near normal with mean 1 - a and variance a, where a = 2/(9
  // df), so the quantile is df(1 - a + z sqrt(a))^3. For df = 7, a is 0.0317 and the limit is
  // about 24.5, close to the exact 24.3.
  const double a = 2.0 / (9.0 * df);
  return df * std::pow(1 - a + z * std::sqrt(a), 3);
}

// Pearson's statistic over cells of observed counts and expected probabilities; cells whose
// expected count is under 5 are pooled into one. Adds to 'statistic' and 'df'.
void add_chi_square(const std::map<long, long>& observed, const std::map<long, double>& probability,
                    long n, double& statistic, int& df) {
  // Cells with small expectations are summed into one pooled cell, so tiny expected counts do not
  // distort the chi-square approximation. total checks that the probabilities cover all outcomes.
  double pooled_expected = 0, pooled_observed = 0, total = 0;
  int cells = 0;
  for (const auto& [cell, p] : probability) {
    total += p;
    const double e = p * static_cast<double>(n);
    const auto at = observed.find(cell);
    const double o = at == observed.end() ? 0.0 : static_cast<double>(at->second);
    // Example: probabilities 0.5, 0.4999 and 0.0001 with n = 30000 give expected counts of 15000,
    // 14997 and 3. The last goes to the pool, which is added as one cell after the loop even if
    // its expectation is still below 5.
    if (e < 5) {
      pooled_expected += e;
      pooled_observed += o;
      continue;
    }
    statistic += (o - e) * (o - e) / e;
    ++cells;
  }
  // Every observed cell must have a probability.
  for (const auto& [cell, o] : observed) EXPECT_TRUE(probability.count(cell)) << "cell " << cell;
  // The table must sum to 1; a shortfall means the cells worked out here leave out outcomes, as an
  // abundance sum cut off too early would.
  EXPECT_NEAR(total, 1.0, 1e-9);
  // The pool counts as a cell only when some expectation went into it.
  if (pooled_expected > 0) {
    statistic +=
        (pooled_observed - pooled_expected) * (pooled_observed - pooled_expected) / pooled_expected;
    ++cells;
  }
  // One degree of freedom is lost to the fixed total n. The probabilities are given, not
  // estimated, so no more are taken off. Degrees and statistics add across calls into one test.
  df += cells - 1;
}

// Parses study text, with study.toml as the name used in messages; the studies given here name no
// tables.
Study study_from(const std::string& text) {
  return occusim::study::parse_study(text, "study.toml", "");
}

// ---------------------------------------------------------------------------------------------
// Exact bytes. A site with no visit made keeps its state. Coefficients of +-800 on the logit scale
// make every probability 0 or 1 in double arithmetic, so the data follow from the tables alone.

TEST(StudySimulateBytes, CertainStudyFromTables) {
  // sites.csv opens with a byte order mark, ends its lines with CRLF, quotes an id holding a comma
  // and leaves p2's forest empty. visits.csv lists p3's visit 2 before its visit 1 and writes one
  // effort as 1.0. Wet sites get logit 800 and are occupied, while dry ones get -800 and are not.
  // A visit of effort 1 detects an occupied site and a visit of effort 0 does not.
  const std::map<std::string, std::string> files = {
      {"study.toml",
       "model = \"occupancy\"\nsites = \"sites.csv\"\nvisits = \"visits.csv\"\n"
       "[occupancy]\nintercept = -800\n\"habitat=wet\" = 1600\n"
       "[detection]\nintercept = -800\neffort = 1600\n"},
      {"sites.csv",
       "\xEF\xBB\xBFsite,habitat,forest\r\n\"Pond, "
       "north\",wet,0.5\r\np2,dry,\r\np3,wet,2\r\np4,dry,1\r\n"},
      {"visits.csv",
       "site,visit,effort\n\"Pond, north\",1,1\n\"Pond, north\",3,0\np2,2,1\np3,2,0\np3,1,1.0\n"},
  };
  // Two replicates: with every draw certain, both must come out the same.
  const auto run = run_study(
      {"simulate", "study.toml", "-o", "out", "--seed", "11", "--replicates", "2"}, files);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  // The two wet sites of the four are occupied, and the same two are detected, at their visits of
  // effort 1.
  EXPECT_EQ(run.err,
            "occusim2-study: replicates 1-2 of 2, 4 sites, 1 season, 5 visits made; sites occupied "
            "0.5000, naive occupancy 0.5000; written to out\n");
  EXPECT_EQ(run.entries(),
            (std::vector<std::string>{"out/", "out/detections.csv", "out/sites.csv",
                                      "out/study.json", "out/truth.csv", "out/visits.csv",
                                      "sites.csv", "study.toml", "visits.csv"}));
  // The byte order mark and CRLF are gone, the empty forest is written as NA, and the id with a
  // comma stays quoted. forest is copied even though no block uses it.
  EXPECT_EQ(run.file("out/sites.csv"),
            "site,habitat,forest\n\"Pond, north\",wet,0.5\np2,dry,NA\np3,wet,2\np4,dry,1\n");
  // Visits come out in site then visit order and gain a season column. Effort is kept as written,
  // 1.0 included. p4 has no visit made, so it has no row here.
  EXPECT_EQ(run.file("out/visits.csv"),
            "site,season,visit,effort\n\"Pond, north\",1,1,1\n\"Pond, north\",1,3,0\np2,1,2,1\n"
            "p3,1,1,1.0\np3,1,2,0\n");
  // p4 has no visit made, yet it still appears in truth with its drawn state: 0, as a dry site.
  EXPECT_EQ(run.file("out/truth.csv"),
            "replicate,site,season,z\n1,\"Pond, north\",1,1\n1,p2,1,0\n1,p3,1,1\n1,p4,1,0\n"
            "2,\"Pond, north\",1,1\n2,p2,1,0\n2,p3,1,1\n2,p4,1,0\n");
  // One row per visit made: Pond, north is detected at visit 1 (effort 1) and not at visit 3
  // (effort 0). p3 likewise is detected at visit 1 and not at visit 2, and the dry p2 is never
  // detected.
  EXPECT_EQ(
      run.file("out/detections.csv"),
      "replicate,site,season,visit,y\n"
      "1,\"Pond, north\",1,1,1\n1,\"Pond, north\",1,3,0\n1,p2,1,2,0\n1,p3,1,1,1\n1,p3,1,2,0\n"
      "2,\"Pond, north\",1,1,1\n2,\"Pond, north\",1,3,0\n2,p2,1,2,0\n2,p3,1,1,1\n2,p3,1,2,0\n");
  // The record of the run: task is the replicate range written, coefficients are named
  // block:covariate with a categorical level as covariate=level, and each covariate read from a
  // table is marked as a column.
  EXPECT_EQ(run.file("out/study.json"),
            "{\n"
            "  \"program\": \"occusim2-study " OCCUSIM2_VERSION
            "\",\n"
            "  \"study_file\": \"study.toml\",\n"
            "  \"seed\": 11,\n"
            "  \"replicates\": 2,\n"
            "  \"task\": [1, 2],\n"
            "  \"model\": \"occupancy\",\n"
            "  \"sites\": \"sites.csv\",\n"
            "  \"site_count\": 4,\n"
            "  \"visits\": \"visits.csv\",\n"
            "  \"visits_per_season\": 3,\n"
            "  \"seasons\": 1,\n"
            "  \"season_count\": 1,\n"
            "  \"missing_visits\": 0,\n"
            "  \"false_positives\": false,\n"
            "  \"standardize\": [],\n"
            "  \"site_covariates\": {\n"
            "    \"habitat\": {\"column\": true, \"levels\": [\"dry\", \"wet\"]},\n"
            "    \"forest\": {\"column\": true}\n"
            "  },\n"
            "  \"season_covariates\": {},\n"
            "  \"visit_covariates\": {\n"
            "    \"effort\": {\"column\": true}\n"
            "  },\n"
            "  \"coefficients\": [\n"
            "    {\"name\": \"occupancy:intercept\", \"value\": -800},\n"
            "    {\"name\": \"occupancy:habitat=wet\", \"value\": 1600},\n"
            "    {\"name\": \"detection:intercept\", \"value\": -800},\n"
            "    {\"name\": \"detection:effort\", \"value\": 1600}\n"
            "  ]\n"
            "}\n");
}

// A dynamic study whose states change by certain rules: colonized where rain is 1, extinct
// where it is 0; detected at every visit made of an occupied site.
TEST(StudySimulateBytes, CertainDynamicStudyFromSeasonsTable) {
  // All sites start unoccupied (logit -800). The rain of season s decides the change into season s
  // + 1: colonization is certain where rain is 1 and absent where it is 0, and extinction is
  // certain where rain is 0 and absent where it is 1. Detection at 800 finds every occupied site;
  // without false positives, an empty site gives 0. seasons.csv lists site 1's season 3 last.
  const std::map<std::string, std::string> files = {
      {"study.toml",
       "model = \"dynamic\"\nsites = 2\nvisits = 2\nseasons = \"seasons.csv\"\n"
       "[occupancy]\nintercept = -800\n[colonization]\nintercept = -800\nrain = 1600\n"
       "[extinction]\nintercept = 800\nrain = -1600\n[detection]\nintercept = 800\n"},
      {"seasons.csv", "site,season,rain\n1,1,1\n1,2,0\n2,1,1\n2,2,1\n2,3,0\n1,3,0\n"},
  };
  const auto run = run_study({"simulate", "study.toml", "-o", "out", "--seed", "3"}, files);
  ASSERT_EQ(run.status, 0) << run.err;
  // Every site gets three seasons, from the table, of two visits each. Each season's rain is
  // copied onto its visits, and rows are sorted by site and season.
  EXPECT_EQ(run.file("out/visits.csv"),
            "site,season,visit,rain\n1,1,1,1\n1,1,2,1\n1,2,1,0\n1,2,2,0\n1,3,1,0\n1,3,2,0\n"
            "2,1,1,1\n2,1,2,1\n2,2,1,1\n2,2,2,1\n2,3,1,0\n2,3,2,0\n");
  // Site 1: 0, colonized (rain 1), extinct (rain 0); site 2: 0, colonized, stays (rain 1).
  EXPECT_EQ(run.file("out/truth.csv"),
            "replicate,site,season,z\n1,1,1,0\n1,1,2,1\n1,1,3,0\n1,2,1,0\n1,2,2,1\n1,2,3,1\n");
  // Detections mirror truth: both visits are 1 where z is 1 and 0 otherwise.
  EXPECT_EQ(run.file("out/detections.csv"),
            "replicate,site,season,visit,y\n1,1,1,1,0\n1,1,1,2,0\n1,1,2,1,1\n1,1,2,2,1\n1,1,3,1,0\n"
            "1,1,3,2,0\n1,2,1,1,0\n1,2,1,2,0\n1,2,2,1,1\n1,2,2,2,1\n1,2,3,1,1\n1,2,3,2,1\n");
}

// Without a sites table the sites are the numbers 1..N, however a table writes them.
TEST(StudySimulateBytes, SiteNumbersInTablesAreNumbers) {
  // The ids 1.0, " 3" with a leading space, and 3e0 all read as site numbers and are written back
  // as 1 and 3; site 2 has no visit, so it has no row. Intercepts of 800 make every site occupied
  // and every visit a detection.
  const auto run = run_study({"simulate", "study.toml", "-o", "out", "--seed", "1"},
                             {{"study.toml",
                               "sites = 3\nvisits = \"visits.csv\"\n[occupancy]\nintercept = 800\n"
                               "[detection]\nintercept = 800\n"},
                              {"visits.csv", "site,visit\n1.0,1\n 3,2\n3e0,1\n"}});
  ASSERT_EQ(run.status, 0) << run.err;
  // Rows are sorted by visit, so 3e0's visit 1 comes before the visit 2 of " 3", although 3e0 is
  // listed after it.
  EXPECT_EQ(run.file("out/visits.csv"), "site,season,visit\n1,1,1\n3,1,1\n3,1,2\n");
  EXPECT_EQ(run.file("out/detections.csv"),
            "replicate,site,season,visit,y\n1,1,1,1,1\n1,3,1,1,1\n1,3,1,2,1\n");
}

// ---------------------------------------------------------------------------------------------
// Repeats and slices.

std::string without_header(const std::string& text) {
  // Drops the header line, so that a later slice's rows can follow an earlier slice's file.
  return text.substr(text.find('\n') + 1);
}

// A dynamic study with every kind of covariate and with missing visits. It is run four times into
// one folder with seed 99 and 7 replicates: whole, the slices 5-7 and 1-4, and whole again.
TEST(StudySimulateTasks, SlicesConcatenateToTheWholeRun) {
  const std::string study =
      "model = \"dynamic\"\nsites = 30\nvisits = 3\nseasons = 2\nmissing_visits = 0.2\n"
      "[site_covariates]\nforest = \"normal(0, 1)\"\nhabitat = \"categorical(a = 0.3, b = 0.7)\"\n"
      "[season_covariates]\nrain = \"uniform(0, 1)\"\n[visit_covariates]\neffort = \"normal(1, "
      "0.5)\"\n"
      "[occupancy]\nintercept = 0\nforest = 1\n\"habitat=b\" = -1\n[colonization]\nintercept = "
      "-1\nrain = 2\n"
      "[extinction]\nintercept = -1\n[detection]\nintercept = -0.5\neffort = 1\n";
  const fs::path folder = fresh_folder();
  auto run = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args{"simulate", "study.toml", "-o", out, "--seed", "99"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_study(args, {{"study.toml", study}}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  run({"--replicates", "7"}, "whole");
  // The late slice is run first, so a slice cannot rely on an earlier one having run.
  run({"--replicates", "7", "--task", "5-7"}, "late");  // any order
  run({"--replicates", "7", "--task", "1-4"}, "early");
  run({"--replicates", "7"}, "again");
  // Every slice writes the same design tables as the whole run.
  for (const char* name : {"sites.csv", "visits.csv"}) {
    EXPECT_EQ(slurp(folder / "early" / name), slurp(folder / "whole" / name)) << name;
    EXPECT_EQ(slurp(folder / "late" / name), slurp(folder / "whole" / name)) << name;
  }
  // study.json is compared only between the two whole runs, since it records the task range.
  for (const char* name : {"detections.csv", "truth.csv", "study.json"})
    EXPECT_EQ(slurp(folder / "again" / name), slurp(folder / "whole" / name)) << name;
  for (const char* name : {"detections.csv", "truth.csv"}) {
    const std::string whole = slurp(folder / "whole" / name);
    // The early rows followed by the late rows without their header must give the whole file byte
    // for byte. The size check keeps two nearly empty files from passing.
    EXPECT_EQ(slurp(folder / "early" / name) + without_header(slurp(folder / "late" / name)), whole)
        << name;
    EXPECT_GT(whole.size(), 1000u);
  }
  // Another seed is another data set.
  const auto other = run_study(
      {"simulate", "study.toml", "-o", "other", "--seed", "100", "--replicates", "7"}, {}, folder);
  // No files are passed, so the run reads the study.toml still in the folder.
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(slurp(folder / "other" / "detections.csv"), slurp(folder / "whole" / "detections.csv"));
}

// Without --seed, a seed is chosen and reported on standard error as "occusim2-study: seed N ...",
// with a hint to pass --seed N. N is cut from the text up to the next space and given to a second
// run, which must write the same five files.
TEST(StudySimulateTasks, WithoutASeedTheSeedIsPrintedAndRepeatsTheRun) {
  const std::string study =
      "sites = 40\nvisits = 3\n[occupancy]\nintercept = 0\n[detection]\nintercept = 0\n";
  const fs::path folder = fresh_folder();
  const auto first =
      run_study({"simulate", "study.toml", "-o", "a"}, {{"study.toml", study}}, folder);
  ASSERT_EQ(first.status, 0);
  const std::string prefix = "occusim2-study: seed ";
  ASSERT_EQ(first.err.compare(0, prefix.size(), prefix), 0) << first.err;
  const std::string seed =
      first.err.substr(prefix.size(), first.err.find(' ', prefix.size()) - prefix.size());
  EXPECT_NE(first.err.find("(give --seed " + seed + " to repeat this run)\n"), std::string::npos);
  const auto second = run_study({"simulate", "study.toml", "-o", "b", "--seed", seed}, {}, folder);
  ASSERT_EQ(second.status, 0);
  for (const char* name : {"sites.csv", "visits.csv", "detections.csv", "truth.csv", "study.json"})
    EXPECT_EQ(slurp(folder / "a" / name), slurp(folder / "b" / name)) << name;
}

// The study is the TOML block after the marker line in docs/study.md, up to the closing fence, so
// the guide's example must always be accepted by the program. The output goes into a folder made
// empty beforehand; an empty folder is accepted where a non-empty one is refused.
TEST(StudySimulateTasks, AnEmptyFolderIsFilledAndTheExampleOfTheGuideRuns) {
  // The complete example of docs/study.md, as it stands there.
  const std::string guide = slurp(fs::path(OCCUSIM2_SOURCE_DIR) / "docs" / "study.md");
  const std::string open = "<!-- example study -->\n```toml\n";
  const std::size_t begin = guide.find(open);
  ASSERT_NE(begin, std::string::npos);
  const std::size_t end = guide.find("```\n", begin + open.size());
  const std::string study = guide.substr(begin + open.size(), end - begin - open.size());
  const fs::path folder = fresh_folder();
  fs::create_directory(folder / "empty");
  const auto run =
      run_study({"simulate", "study.toml", "-o", "empty", "--seed", "1", "--replicates", "3"},
                {{"study.toml", study}}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.entries(),
            (std::vector<std::string>{"empty/", "empty/detections.csv", "empty/sites.csv",
                                      "empty/study.json", "empty/truth.csv", "empty/visits.csv",
                                      "study.toml"}));
  // The first 32 characters are the header and the "1," that opens the first row: the covariates
  // in order, and sites numbered from 1.
  EXPECT_EQ(run.file("empty/sites.csv").substr(0, 32), "site,forest,elevation,habitat\n1,");
}

// ---------------------------------------------------------------------------------------------
// Goodness of fit: with fixed seeds each statistic is one fixed number; the limits are the 0.001
// points of its distribution, which the draws of a correct engine stay under (they do for these
// seeds, and a wrong probability anywhere moves the statistic far past them).

// Site i's history as a number: y of each visit made in turn, base 'base' (counts) or bits.
long encode(const std::vector<int>& values, int base) {
  // Values below 0 mark visits not made and are skipped, so only made visits enter the code.
  // Example: {1, -1, 0} in base 2 gives 1, then 1 * 2 + 0 = 2.
  long code = 0;
  for (int v : values)
    if (v >= 0) code = code * base + v;
  return code;
}

// For each of 8 sites, the joint probability of z and the history of its made visits is worked out
// from the drawn covariate values. The site is then drawn in 30000 replicates, and the per-site
// statistics and degrees of freedom add into one test.
TEST(StudyGoodnessOfFit, OccupancyWithCategoricalAndVisitCovariatesMissingVisitsAndFalsePositives) {
  const Study study = study_from(
      "sites = 8\nvisits = 3\nmissing_visits = 0.3\n"
      "[site_covariates]\nforest = \"normal(0, 1)\"\nhabitat = \"categorical(dry = 0.5, wet = 0.3, "
      "mixed = 0.2)\"\n"
      "[visit_covariates]\neffort = \"uniform(0.5, 2)\"\n"
      "[occupancy]\nintercept = 0.4\nforest = 0.8\n\"habitat=wet\" = -1.2\n\"habitat=mixed\" = "
      "0.3\n"
      "[detection]\nintercept = -0.5\neffort = 0.6\nforest = -0.3\n[false_positives]\nintercept = "
      "-2.5\neffort = 0.4\n");
  // One design, from seed 2024, fixes the covariates and which visits are made; only z and y vary
  // between replicates.
  const Design d = occusim::study::draw_design(study, 2024);
  const Simulator sim(study, d);
  const int J = 3;
  const long R = 30000;
  // Covariates 0 forest, 1 habitat, 2 effort; the probabilities worked out here from the values.
  double statistic = 0;
  int df = 0;
  int missing = 0;
  std::vector<int> levels(3);
  for (int i = 0; i < d.sites; ++i) {
    const double forest = d.values[0][static_cast<std::size_t>(i)];
    // habitat is stored as a level index: 0 dry, 1 wet, 2 mixed, in the order of the categorical.
    // wet and mixed carry the coefficients -1.2 and 0.3.
    const int habitat = static_cast<int>(d.values[1][static_cast<std::size_t>(i)]);
    ++levels[static_cast<std::size_t>(habitat)];
    const double psi = logistic(0.4 + 0.8 * forest +
                                (habitat == 1   ? -1.2
                                 : habitat == 2 ? 0.3
                                                : 0));
    std::vector<double> p, p10;
    for (int j = 0; j < J; ++j) {
      const std::size_t at = d.visit_index(i, 0, j);
      if (!d.made[at]) {
        ++missing;
        continue;
      }
      const double effort = d.values[2][at];
      // Detection here also uses the site covariate forest. p10 is the detection probability at an
      // unoccupied site.
      p.push_back(logistic(-0.5 + 0.6 * effort - 0.3 * forest));
      p10.push_back(logistic(-2.5 + 0.4 * effort));
    }
    // Cells: z then the history of the visits made.
    std::map<long, double> probability;
    const int K = static_cast<int>(p.size());
    // The key is z * 64 + h. A site has at most 3 visits made, so h < 8 and the two states never
    // share a key. Bits are read with the first made visit highest, as encode builds them.
    // Example: z = 1, two visits made, detected at the first only, gives h = 2 and key 66.
    for (int z = 0; z < 2; ++z)
      for (long h = 0; h < (1L << K); ++h) {
        double pr = z ? psi : 1 - psi;
        for (int k = 0; k < K; ++k) {
          const int y = (h >> (K - 1 - k)) & 1;
          const double q = z ? p[static_cast<std::size_t>(k)] : p10[static_cast<std::size_t>(k)];
          pr *= y ? q : 1 - q;
        }
        probability[z * 64 + h] = pr;
      }
    std::map<long, long> observed;
    int z = 0;
    std::vector<int> y(J);
    for (long r = 1; r <= R; ++r) {
      // Each replicate r has its own stream, in which site i's draws follow those of sites 0 to i
      // - 1, so all earlier sites are drawn first to reach site i.
      Rng rng = sim.stream(7, r);
      // Skip to site i: each site draws from its replicate's stream in turn.
      for (int k = 0; k <= i; ++k) sim.draw_site(rng, k, &z, y.data());
      // A visit not made holds a negative value, which encode drops.
      ++observed[z * 64 + encode(y, 2)];
    }
    add_chi_square(observed, probability, R, statistic, df);
  }
  EXPECT_GT(missing, 0);                // the seed makes some visits missing,
  EXPECT_GT(levels[1] * levels[2], 0);  // and draws every level
  EXPECT_LT(statistic, chi_square_limit(df)) << "df " << df;
}

// Five sites over three seasons of two visits. zs holds the three states with season 1 as the top
// bit, and h holds the six detections; the key is zs * 64 + h. In season 1 occupancy follows psi
// from forest. After that, a site occupied before survives with 1 - extinction from forest, and an
// empty one is colonized with a probability from the previous season's rain. Detection uses the
// current season's rain when occupied and the false-positive rate when not.
TEST(StudyGoodnessOfFit, DynamicWithSeasonCovariatesAndFalsePositives) {
  const Study study = study_from(
      "model = \"dynamic\"\nsites = 5\nvisits = 2\nseasons = 3\n"
      "[site_covariates]\nforest = \"normal(0, 1)\"\n[season_covariates]\nrain = \"normal(0, 1)\"\n"
      "[occupancy]\nintercept = 0.2\nforest = 0.5\n[colonization]\nintercept = -1\nrain = 0.8\n"
      "[extinction]\nintercept = -0.5\nforest = -0.7\n[detection]\nintercept = 0\nrain = 0.5\n"
      "[false_positives]\nintercept = -2.5\n");
  const Design d = occusim::study::draw_design(study, 5);
  const Simulator sim(study, d);
  const int S = 3, J = 2;
  const long R = 30000;
  double statistic = 0;
  int df = 0;
  for (int i = 0; i < d.sites; ++i) {
    const double forest = d.values[0][static_cast<std::size_t>(i)];
    // Season covariates are stored site by site: season s of site i is at i * S + s.
    auto rain = [&](int s) { return d.values[1][static_cast<std::size_t>(i * S + s)]; };
    std::map<long, double> probability;
    for (int zs = 0; zs < 8; ++zs)
      for (int h = 0; h < 64; ++h) {
        double pr = 1;
        int previous = 0;
        for (int s = 0; s < S; ++s) {
          const int z = (zs >> (S - 1 - s)) & 1;
          double pz;
          if (s == 0)
            pz = logistic(0.2 + 0.5 * forest);
          else if (previous)
            pz = 1 - logistic(-0.5 - 0.7 * forest);
          else
            pz = logistic(-1 + 0.8 * rain(s - 1));
          pr *= z ? pz : 1 - pz;
          previous = z;
          const double p = z ? logistic(0.5 * rain(s)) : logistic(-2.5);
          for (int j = 0; j < J; ++j) {
            const int y = (h >> (S * J - 1 - (s * J + j))) & 1;
            pr *= y ? p : 1 - p;
          }
        }
        if (pr > 0) probability[zs * 64 + h] = pr;
      }
    std::map<long, long> observed;
    std::vector<int> z(S), y(S * J);
    for (long r = 1; r <= R; ++r) {
      Rng rng = sim.stream(8, r);
      for (int k = 0; k <= i; ++k) sim.draw_site(rng, k, z.data(), y.data());
      // No visits are missing in this study, so all six bits are present and the key matches the
      // table's.
      ++observed[encode(z, 2) * 64 + encode(y, 2)];
    }
    add_chi_square(observed, probability, R, statistic, df);
  }
  EXPECT_LT(statistic, chi_square_limit(df)) << "df " << df;
}

// Abundance is Poisson with log mean 1, plus 0.7 for wet sites, and each visit counts a binomial
// share of the n animals. The table runs over n and the two counts, with key (n * 100 + y1) * 100
// + y2, which is unique since y1, y2 <= n < 100. Example: n = 3, y1 = 2, y2 = 0 gives 30200.
TEST(StudyGoodnessOfFit, CountsWithAVisitCovariate) {
  const Study study = study_from(
      "model = \"counts\"\nsites = 4\nvisits = 2\nstandardize = [\"effort\"]\n"
      "[site_covariates]\nhabitat = \"categorical(dry = 0.5, wet = "
      "0.5)\"\n[visit_covariates]\neffort = \"uniform(0, 10)\"\n"
      "[abundance]\nintercept = 1\n\"habitat=wet\" = 0.7\n[detection]\nintercept = -0.3\neffort = "
      "0.5\n");
  const Design d = occusim::study::draw_design(study, 6);
  const Simulator sim(study, d);
  const int J = 2;
  const long R = 30000;
  // The effort used is standardized over the visits made.
  double sum = 0, squares = 0;
  // values[1] is effort here, 8 values for 4 sites of 2 visits. The mean and sd are taken over
  // those 8 values, with 7 as the sd divisor.
  for (double e : d.values[1]) sum += e;
  const double mean = sum / 8;
  for (double e : d.values[1]) squares += (e - mean) * (e - mean);
  const double sd = std::sqrt(squares / 7);
  double statistic = 0;
  int df = 0;
  for (int i = 0; i < d.sites; ++i) {
    const double lambda = std::exp(1 + (d.values[0][static_cast<std::size_t>(i)] == 1 ? 0.7 : 0));
    double p[2];
    for (int j = 0; j < J; ++j)
      p[j] = logistic(-0.3 + 0.5 * (d.values[1][d.visit_index(i, 0, j)] - mean) / sd);
    std::map<long, double> probability;
    // Poisson probabilities come by recursion, P(n) = P(n - 1) * lambda / n, starting from P(0) =
    // exp(-lambda). n stops at 59: lambda is at most e^1.7, about 5.5, so the tail left out is far
    // below the 1e-9 allowed in the total.
    double poisson = std::exp(-lambda);
    for (int n = 0; n < 60; ++n) {
      if (n > 0) poisson *= lambda / n;
      for (int y1 = 0; y1 <= n; ++y1)
        for (int y2 = 0; y2 <= n; ++y2) {
          // Binomial probability, with the coefficient taken through lgamma.
          auto binomial = [](int k, int m, double q) {
            return std::exp(std::lgamma(m + 1) - std::lgamma(k + 1) - std::lgamma(m - k + 1)) *
                   std::pow(q, k) * std::pow(1 - q, m - k);
          };
          probability[(n * 100 + y1) * 100 + y2] =
              poisson * binomial(y1, n, p[0]) * binomial(y2, n, p[1]);
        }
    }
    std::map<long, long> observed;
    int n = 0;
    std::vector<int> y(J);
    for (long r = 1; r <= R; ++r) {
      Rng rng = sim.stream(9, r);
      for (int k = 0; k <= i; ++k) sim.draw_site(rng, k, &n, y.data());
      ++observed[(n * 100 + y[0]) * 100 + y[1]];
    }
    add_chi_square(observed, probability, R, statistic, df);
  }
  EXPECT_LT(statistic, chi_square_limit(df)) << "df " << df;
}

// 20000 sites of 2 visits: each covariate's draws are tested against its distribution, and the
// made flags against 75% made.
TEST(StudyGoodnessOfFit, TheDesignDrawsFollowTheirDistributions) {
  const Study study = study_from(
      "sites = 20000\nvisits = 2\nmissing_visits = 0.25\n[site_covariates]\nforest = \"normal(1, "
      "2)\"\n"
      "elevation = \"uniform(200, 1800)\"\nhabitat = \"categorical(dry = 0.5, wet = 0.3, mixed = "
      "0.2)\"\n"
      "[occupancy]\nintercept = 0\n[detection]\nintercept = 0\n");
  const Design d = occusim::study::draw_design(study, 31);
  double statistic = 0;
  int df = 0;
  // Ten equally likely bins of each numeric covariate, the three levels, visits made or not.
  std::map<long, long> forest, elevation, habitat, made;
  std::map<long, double> tenth, shares{{0, 0.5}, {1, 0.3}, {2, 0.2}}, kept{{0, 0.25}, {1, 0.75}};
  for (long b = 0; b < 10; ++b) tenth[b] = 0.1;
  for (int i = 0; i < d.sites; ++i) {
    const double f = d.values[0][static_cast<std::size_t>(i)];
    // Normal(1, 2) CDF: 0.5 erfc(-(f - 1) / (2 sqrt 2)). Multiplying the CDF by 10 gives ten
    // equally likely bins, and min keeps a CDF of 1 in bin 9.
    const double cdf = 0.5 * std::erfc(-(f - 1) / 2 / std::sqrt(2.0));
    ++forest[std::min(9L, static_cast<long>(cdf * 10))];
    // Uniform(200, 1800) over ten bins of 160: an elevation of 1000 goes to bin (1000 - 200) / 160
    // = 5.
    ++elevation[std::min(
        9L, static_cast<long>((d.values[1][static_cast<std::size_t>(i)] - 200) / 160))];
    ++habitat[static_cast<long>(d.values[2][static_cast<std::size_t>(i)])];
  }
  // made holds one flag per visit, so the last test counts sites * visits flags.
  for (unsigned char m : d.made) ++made[m];
  add_chi_square(forest, tenth, d.sites, statistic, df);
  add_chi_square(elevation, tenth, d.sites, statistic, df);
  add_chi_square(habitat, shares, d.sites, statistic, df);
  add_chi_square(made, kept, static_cast<long>(d.made.size()), statistic, df);
  EXPECT_LT(statistic, chi_square_limit(df)) << "df " << df;
}

// ---------------------------------------------------------------------------------------------
// occusim2's single-season site-by-site run is the study with no covariates: the frequencies of
// the detection histories of the two agree (chi-square test of homogeneity over the 8
// histories, 7 degrees of freedom, at the fixed seeds of both runs).

TEST(StudyAgreement, NoCovariatesAgreesWithTheSiteBySiteRun) {
  // occusim2 is run with 20000 sites and SEED=5 in the fresh folder, and its histories are read
  // back from occusim.inp, each line counting one site for its binary history. The study's
  // intercepts are log(0.6/0.4) and log(0.3/0.7): psi 0.6 and p 0.3 on the logit scale.
  const long N = 20000;
  const fs::path folder = fresh_folder();
  const std::string command = "cd " + folder.string() + " && " + OCCUSIM2_BIN + " -3 " +
                              std::to_string(N) +
                              " 0.6 0.3 0.3 0.3 SIMTYPE SEED=5 QUIET > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::map<long, long> theirs, ours;
  {
    std::istringstream in(slurp(folder / "occusim.inp"));
    std::string history, count;
    while (in >> history >> count) ++theirs[std::stol(history, nullptr, 2)];
  }
  const auto run =
      run_study({"simulate", "study.toml", "-o", "out", "--seed", "5"},
                {{"study.toml", "sites = " + std::to_string(N) +
                                    "\nvisits = 3\n[occupancy]\nintercept = 0.4054651081081644\n"
                                    "[detection]\nintercept = -0.8472978603872037\n"}});
  ASSERT_EQ(run.status, 0) << run.err;
  {
    std::istringstream in(run.file("out/detections.csv"));
    // The header is skipped. Rows run visit by visit within each site, three per site with none
    // missing, and the y that ends each row becomes the next bit, first visit highest.
    std::string line;
    std::getline(in, line);
    long h = 0;
    int visit = 0;
    while (std::getline(in, line)) {
      h = h * 2 + (line.back() - '0');
      if (++visit == 3) {
        ++ours[h];
        h = 0;
        visit = 0;
      }
    }
  }
  long total_theirs = 0, total_ours = 0;
  for (const auto& [h, c] : theirs) total_theirs += c;
  for (const auto& [h, c] : ours) total_ours += c;
  ASSERT_EQ(total_theirs, N);
  ASSERT_EQ(total_ours, N);
  double statistic = 0;
  for (long h = 0; h < 8; ++h) {
    const double a = static_cast<double>(theirs[h]), b = static_cast<double>(ours[h]);
    // Both totals are N, so each history's expected count under homogeneity is the mean of the two
    // counts.
    const double e = (a + b) / 2;
    statistic += (a - e) * (a - e) / e + (b - e) * (b - e) / e;
  }
  EXPECT_LT(statistic, chi_square_limit(7));
  // And both follow the model: the share of sites never detected is 0.4 + 0.6 * 0.7^3.
  EXPECT_NEAR(static_cast<double>(ours[0]) / N, 0.4 + 0.6 * 0.343, 4 * std::sqrt(0.6 * 0.4 / N));
}

// ---------------------------------------------------------------------------------------------
// A whole replicate drawn at once, in the columns of a sites-row matrix (as the R package takes
// it), holds the draws of its sites drawn one after another; and a study read with its tables in
// memory is the study read from files.

TEST(StudySimulateReplicate, ColumnsHoldEachSiteDrawnInTurn) {
  // Three studies, each with missing visits: single-season with false positives, dynamic, and
  // counts. For replicates 1, 2 and 500, draw_replicate from one stream must equal draw_site from
  // a second stream made the same way, site after site.
  const std::vector<std::string> studies = {
      "sites = 30\nvisits = 4\nmissing_visits = 0.3\n[site_covariates]\nforest = \"normal(0, "
      "1)\"\n[occupancy]\nintercept = 0.2\nforest = 1\n[detection]\nintercept = "
      "0\n[false_positives]\nintercept = -2\n",
      "model = \"dynamic\"\nsites = 20\nvisits = 2\nseasons = 3\nmissing_visits = "
      "0.2\n[occupancy]\nintercept = 0\n[colonization]\nintercept = -1\n[extinction]\nintercept = "
      "-1\n[detection]\nintercept = 0.5\n",
      "model = \"counts\"\nsites = 15\nvisits = 3\nmissing_visits = 0.2\n[abundance]\nintercept = "
      "1.5\n[detection]\nintercept = 0\n"};
  for (const std::string& text : studies) {
    const Study study = study_from(text);
    const Design d = occusim::study::draw_design(study, 31);
    const Simulator sim(study, d);
    const int N = d.sites, S = d.seasons, C = d.seasons * d.visits;
    // A marker value: draw_replicate writes the value it is given for visits not made, where
    // draw_site writes a negative value.
    const int missing = -99;
    for (long r : {1L, 2L, 500L}) {
      std::vector<int> zc(static_cast<std::size_t>(N * S)), yc(static_cast<std::size_t>(N * C));
      Rng whole = sim.stream(3, r);
      sim.draw_replicate(whole, zc.data(), yc.data(), missing);
      Rng by_site = sim.stream(3, r);
      std::vector<int> z(static_cast<std::size_t>(S)), y(static_cast<std::size_t>(C));
      int not_made = 0;
      for (int i = 0; i < N; ++i) {
        sim.draw_site(by_site, i, z.data(), y.data());
        // Each column holds one season or visit cell for every site: site i's state in season s is
        // at s * N + i, and its cell k is at k * N + i.
        for (int s = 0; s < S; ++s)
          ASSERT_EQ(zc[static_cast<std::size_t>(s * N + i)], z[static_cast<std::size_t>(s)])
              << text << "replicate " << r << " site " << i;
        for (int k = 0; k < C; ++k) {
          const int v = y[static_cast<std::size_t>(k)];
          not_made += v < 0;
          ASSERT_EQ(yc[static_cast<std::size_t>(k * N + i)], v < 0 ? missing : v)
              << text << "replicate " << r << " site " << i << " cell " << k;
        }
      }
      EXPECT_GT(not_made, 0);  // the seed leaves visits unmade
      // Both leave the stream at the same place.
      EXPECT_EQ(whole.next(), by_site.next());
    }
  }
}

// One study is read twice: from files under a fresh folder, with the sites table in a subfolder,
// and from the same texts in memory. The designs drawn from both with seed 4 must be equal value
// by value.
TEST(StudySimulateReplicate, TablesInMemoryAreTheTablesOfFiles) {
  const std::string text =
      "sites = \"data/sites.csv\"\nvisits = \"visits.csv\"\n[occupancy]\nintercept = "
      "0\nforest = 1\n[detection]\nintercept = 0\neffort = 1\n";
  const occusim::study::TableTexts tables = {
      {"data/sites.csv", "site,forest\nA,0.5\nB,-1\nC,2\n"},
      {"visits.csv", "site,visit,effort\nA,1,0.1\nA,2,0.2\nC,2,3\n"}};
  const fs::path folder = fresh_folder();
  fs::create_directories(folder / "data");
  for (const auto& [name, table] : tables) std::ofstream(folder / name) << table;
  const Study from_files = occusim::study::parse_study(text, "study.toml", folder.string());
  const Study in_memory = occusim::study::parse_study(text, "study.toml", tables);
  const Design a = occusim::study::draw_design(from_files, 4);
  const Design b = occusim::study::draw_design(in_memory, 4);
  EXPECT_EQ(a.site_ids, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(a.site_ids, b.site_ids);
  ASSERT_EQ(a.values.size(), b.values.size());
  // NaN never equals itself, so two NaNs count as equal values.
  for (std::size_t c = 0; c < a.values.size(); ++c) {
    ASSERT_EQ(a.values[c].size(), b.values[c].size());
    for (std::size_t k = 0; k < a.values[c].size(); ++k)
      EXPECT_TRUE(a.values[c][k] == b.values[c][k] ||
                  (std::isnan(a.values[c][k]) && std::isnan(b.values[c][k])))
          << "covariate " << c << " value " << k;
  }
  // made runs site by site, two visits each: A visits 1 and 2, no visit of B, and C visit 2 only.
  EXPECT_EQ(a.made, (std::vector<unsigned char>{1, 1, 0, 0, 0, 1}));
  EXPECT_EQ(a.made, b.made);
  try {
    // Without its tables in memory, the study is refused with the same message as for an
    // unreadable file.
    occusim::study::parse_study(text, "study.toml", occusim::study::TableTexts{});
    FAIL() << "a table that is not there was read";
  } catch (const occusim::study::StudyError& e) {
    EXPECT_STREQ(e.what(), "study.toml:1: sites = \"data/sites.csv\": the file cannot be read");
  }
  fs::remove_all(folder);
}

}  // namespace
