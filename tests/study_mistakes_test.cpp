// occusim2-study's refusals: every mistake in a study file, its tables or the command line
// gets one line naming the file, line, key or cell and what is expected, status 1, nothing on
// the standard output and no file written.
#include <gtest/gtest.h>

#include "study_support.h"

namespace {

using occusim::study::testing::run_study;

// A valid study that the cases below change in one place.
const std::string kHead =
    "model = \"occupancy\"\n"  // line 1
    "sites = 10\n"             // line 2
    "visits = 3\n";            // line 3
const std::string kCovariates =
    "[site_covariates]\n"                                 // line 4
    "forest = \"normal(0, 1)\"\n"                         // line 5
    "habitat = \"categorical(dry = 0.5, wet = 0.5)\"\n";  // line 6
const std::string kBlocks =
    "[occupancy]\n"     // line 7
    "intercept = 0\n"   // line 8
    "[detection]\n"     // line 9
    "intercept = 0\n";  // line 10

// One refusal: the study text, which is written as study.toml, the tables written beside it under
// their relative names, and the exact message expected after the program's name prefix.
struct Case {
  const char* name;
  std::string study;
  // Relative file name mapped to its content. It is empty when the study names no table, and the
  // run folder then holds only study.toml.
  std::map<std::string, std::string> tables;
  std::string expected;  // the one line on the standard error
};

// Every case runs the same simulate command, with an output folder and a seed, so only the study
// or its tables can be at fault. The run must exit with status 1 and write nothing to standard
// output. It must print one prefixed line ending in a newline and leave the folder holding only
// the input files, which means out was never created.
TEST(StudyMistakes, EachMistakeGetsOneLineAndNoOutput) {
  // Sites A and B with forest and habitat. These are shared by the cases whose fault lies in
  // visits.csv or seasons.csv, so the sites table itself reads without error in those cases.
  const std::string sites_csv = "site,forest,habitat\nA,0.5,wet\nB,-1,dry\n";
  // Messages are matched whole, so their wording is part of what is tested. The inputs also
  // exercise table reading: CRLF line ends, a leading byte order mark, a quoted "A" counting as A,
  // and numeric site ids where 1.0 is the same site as 1. In the shares case, 0.5 + 0.4 is printed
  // as 0.90000000000000002, the double sum in 17 significant digits.
  const std::vector<Case> cases = {
      {"unknown key with a suggestion",
       "model = \"occupancy\"\nsites = 10\nvisit = 3\n" + kCovariates + kBlocks,
       {},
       "study.toml:3: unknown key \"visit\" (did you mean \"visits\"?)"},
      {"unknown covariate",
       kHead + kCovariates + kBlocks + "forst = 1\n",
       {},
       "study.toml:11: detection.forst: there is no covariate \"forst\" (did you mean "
       "\"forest\"?); known: intercept, forest, habitat"},
      {"unknown level",
       kHead + kCovariates +
           "[occupancy]\nintercept = 0\n\"habitat=wte\" = 1\n[detection]\nintercept = 0\n",
       {},
       "study.toml:9: occupancy.habitat=wte: habitat has no level \"wte\" (did you mean \"wet\"?); "
       "its levels are dry, wet"},
      {"reference level given a coefficient",
       kHead + kCovariates +
           "[occupancy]\nintercept = 0\n\"habitat=dry\" = 1\n[detection]\nintercept = 0\n",
       {},
       "study.toml:9: occupancy.habitat=dry: dry is the reference level of habitat, which takes no "
       "coefficient (it is in the intercept)"},
      {"shares not summing to 1",
       kHead + "[site_covariates]\nhabitat = \"categorical(dry = 0.5, wet = 0.4)\"\n" + kBlocks,
       {},
       "study.toml:5: site_covariates.habitat = \"categorical(dry = 0.5, wet = 0.4)\": the shares "
       "sum to 0.90000000000000002, not 1"},
      {"distribution that does not parse",
       kHead + "[site_covariates]\nforest = \"normal(0)\"\n" + kBlocks,
       {},
       "study.toml:5: site_covariates.forest = \"normal(0)\": normal(mean, sd) takes two numbers"},
      {"unknown distribution",
       kHead + "[site_covariates]\nforest = \"normall(0, 1)\"\n" + kBlocks,
       {},
       "study.toml:5: site_covariates.forest = \"normall(0, 1)\": normal(mean, sd), uniform(low, "
       "high) or categorical(level = share, ...) is expected (did you mean \"normal\"?)"},
      {"non-number in a numeric column",
       "sites = \"ponds.csv\"\nvisits = 2\n[occupancy]\nintercept = 0\nforest = "
       "1\n[detection]\nintercept = 0\n",
       {{"ponds.csv", "site,forest\nA,0.5\nB,lots\n"}},
       "ponds.csv:3: column forest: \"lots\" is not a number"},
      {"ragged row",
       "sites = \"ponds.csv\"\nvisits = 2\n[occupancy]\nintercept = 0\n[detection]\nintercept = "
       "0\n",
       {{"ponds.csv", "site,forest\r\nA,0.5\r\nB,1,2\r\n"}},
       "ponds.csv:3: row has 3 cells; the header has 2"},
      {"duplicate site id",
       "sites = \"ponds.csv\"\nvisits = 2\n[occupancy]\nintercept = 0\n[detection]\nintercept = "
       "0\n",
       {{"ponds.csv", "site,forest\nA,0.5\n\"A\",1\n"}},
       "ponds.csv:3: column site: site \"A\" appears twice"},
      {"visit outside 1..visits",
       "sites = \"ponds.csv\"\nvisits = \"visits.csv\"\n[occupancy]\nintercept = "
       "0\n[detection]\nintercept = 0\n",
       {{"ponds.csv", sites_csv}, {"visits.csv", "site,visit\nA,1\nB,0\n"}},
       "visits.csv:3: column visit: \"0\" is outside 1..visits: a whole number from 1 is expected"},
      {"visit of an unknown site",
       "sites = \"ponds.csv\"\nvisits = \"visits.csv\"\n[occupancy]\nintercept = "
       "0\n[detection]\nintercept = 0\n",
       {{"ponds.csv", sites_csv}, {"visits.csv", "site,visit\nA,1\nC,1\n"}},
       "visits.csv:3: column site: there is no site \"C\" in ponds.csv"},
      {"visit of a named site listed twice",
       "sites = \"ponds.csv\"\nvisits = \"visits.csv\"\n[occupancy]\nintercept = "
       "0\n[detection]\nintercept = 0\n",
       {{"ponds.csv", sites_csv}, {"visits.csv", "site,visit\nA,1\nB,1\nB,2\n\"A\",1\n"}},
       "visits.csv:5: site \"A\", season 1, visit 1 appears twice"},
      {"visit of a numbered site listed twice, written two ways",
       "sites = 3\nvisits = \"visits.csv\"\n[occupancy]\nintercept = 0\n[detection]\nintercept = "
       "0\n",
       {{"visits.csv", "site,visit\n1,1\n2,1\n1,2\n1.0,1\n"}},
       "visits.csv:5: site \"1.0\", season 1, visit 1 appears twice"},
      {"visit of a numbered site beyond the sites",
       "sites = 3\nvisits = \"visits.csv\"\n[occupancy]\nintercept = 0\n[detection]\nintercept = "
       "0\n",
       {{"visits.csv", "site,visit\n1,1\n4,1\n"}},
       "visits.csv:3: column site: there is no site \"4\" (sites are 1 to 3)"},
      {"season of a site listed twice",
       "model = \"dynamic\"\nsites = \"ponds.csv\"\nvisits = 1\nseasons = "
       "\"seasons.csv\"\n[occupancy]\nintercept = 0\n"
       "[colonization]\nintercept = 0\n[extinction]\nintercept = 0\n[detection]\nintercept = "
       "0\n",
       {{"ponds.csv", sites_csv}, {"seasons.csv", "site,season\nA,1\nB,2\nA,2\nB,1\nB,2\n"}},
       "seasons.csv:6: site \"B\", season 2 appears twice"},
      {"block the model does not take",
       kHead + kCovariates + kBlocks + "[abundance]\nintercept = 1\n",
       {},
       "study.toml:11: [abundance] is not taken by model = \"occupancy\"; use [occupancy]"},
      {"colonization in a single-season study",
       kHead + kCovariates + kBlocks + "[colonization]\nintercept = 1\n",
       {},
       "study.toml:11: [colonization] is not taken by model = \"occupancy\""},
      {"used covariate with a missing value",
       "sites = \"ponds.csv\"\nvisits = 2\n[occupancy]\nintercept = 0\nforest = "
       "1\n[detection]\nintercept = 0\n",
       {{"ponds.csv", "\xEF\xBB\xBFsite,forest\r\nA,0.5\r\nB,NA\r\n"}},
       "ponds.csv:3: column forest: site B has no value (empty or NA), which a used covariate "
       "needs"},
      {"used season covariate with a missing value",
       "model = \"dynamic\"\nsites = 2\nvisits = 1\nseasons = "
       "\"seasons.csv\"\n[occupancy]\nintercept = 0\n"
       "[colonization]\nintercept = 0\nrain = 1\n[extinction]\nintercept = "
       "0\n[detection]\nintercept = 0\n",
       {{"seasons.csv", "site,season,rain\n1,1,0.5\n1,2,1\n2,1,NA\n2,2,1\n"}},
       "seasons.csv:4: column rain: site 2, season 1 has no value (empty or NA), which a used "
       "covariate needs"},
      {"used visit covariate with a missing value",
       "sites = 2\nvisits = \"visits.csv\"\n[occupancy]\nintercept = 0\n[detection]\nintercept = "
       "0\neffort = 1\n",
       {{"visits.csv", "site,visit,effort\n1,1,0.5\n2,3,\n"}},
       "visits.csv:3: column effort: site 2, season 1, visit 3 has no value (empty or NA), which a "
       "used covariate needs"},
      {"non-number coefficient",
       kHead + kCovariates +
           "[occupancy]\nintercept = 0\nforest = \"big\"\n[detection]\nintercept = 0\n",
       {},
       "study.toml:9: occupancy.forest must be a number (a coefficient on the link scale)"},
      {"a needed block missing",
       kHead + kCovariates + "[occupancy]\nintercept = 0\n",
       {},
       "study.toml:1: model = \"occupancy\" needs a [detection] table of coefficients"},
      {"false positives as likely as detections",
       kHead + kCovariates + kBlocks + "[false_positives]\nintercept = 0\n",
       {},
       "study.toml:11: [false_positives] gives p10 = 0.5, not below p = 0.5, at site 1, season 1, "
       "visit 1: no fit could tell occupied sites from unoccupied ones"},
      {"categorical covariate without a level",
       kHead + kCovariates +
           "[occupancy]\nintercept = 0\nhabitat = 1\n[detection]\nintercept = 0\n",
       {},
       "study.toml:9: occupancy.habitat: habitat is categorical: name a level, as \"habitat=wet\""},
      {"visit covariate in occupancy",
       kHead + "[visit_covariates]\neffort = \"uniform(0, 1)\"\n[occupancy]\nintercept = 0\neffort "
               "= 1\n[detection]\nintercept = 0\n",
       {},
       "study.toml:8: occupancy.effort: effort is a visit covariate, which [occupancy] cannot use"},
      {"several seasons in a single-season model",
       "sites = 10\nvisits = 3\nseasons = 2\n" + kBlocks,
       {},
       "study.toml:3: seasons must be 1: only model = \"dynamic\" has more than one season"},
      {"missing visits beside a visits table",
       "sites = 2\nvisits = \"visits.csv\"\nmissing_visits = 0.2\n" + kBlocks,
       {{"visits.csv", "site,visit\n1,1\n"}},
       "study.toml:3: missing_visits is not taken: visits names a table, which lists the visits "
       "made"},
      {"unterminated quote",
       "sites = \"ponds.csv\"\nvisits = 2\n" + kBlocks,
       {{"ponds.csv", "site,name\nA,\"pond\nB,x\n"}},
       "ponds.csv:2: a quoted field is not closed"},
      {"a table that is not there",
       "sites = \"ponds.csv\"\nvisits = 2\n" + kBlocks,
       {},
       "study.toml:1: sites = \"ponds.csv\": the file cannot be read"},
      {"TOML that does not parse",
       "sites = 10\nvisits = = 3\n" + kBlocks,
       {},
       "study.toml:2: Error while parsing value: could not determine value type"},
      {"missing share",
       kHead + "[site_covariates]\nhabitat = \"categorical(dry, wet)\"\n" + kBlocks,
       {},
       "study.toml:5: site_covariates.habitat = \"categorical(dry, wet)\": each level is written "
       "level = share, as dry = 0.5"},
      {"standardize an unknown covariate",
       kHead + "standardize = [\"elevaton\"]\n[site_covariates]\nelevation = \"uniform(0, 1)\"\n" +
           kBlocks,
       {},
       "study.toml:4: standardize: there is no covariate \"elevaton\" (did you mean "
       "\"elevation\"?)"},
  };
  // The case's tables are copied so that study.toml can be added for this run without touching the
  // shared case list.
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = c.tables;
    files["study.toml"] = c.study;
    const auto run = run_study({"simulate", "study.toml", "-o", "out", "--seed", "1"}, files);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, "occusim2-study: " + c.expected + "\n") << c.name;
    std::vector<std::string> expected_entries;
    // The input names are sorted so the list can equal entries(), which in these tests lists paths
    // in sorted order and shows folders with a trailing slash, as full/.
    for (const auto& [name, text] : files) expected_entries.push_back(name);
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(run.entries(), expected_entries) << c.name;
  }
}

// Command-line faults against a valid study. Each run also gets a folder named full holding one
// file, keep. This gives -o full a non-empty folder to refuse, and lets every case check that keep
// is left with its content x.
TEST(StudyMistakes, CommandLineMistakes) {
  const std::string study = kHead + kCovariates + kBlocks;
  struct Line {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Line> lines = {
      {{"simulate", "study.toml", "-o", "out", "--seed", "1", "--task", "3-2"},
       "--task 3-2: I-J with 1 <= I <= J is expected, as 1-100"},
      {{"simulate", "study.toml", "-o", "out", "--task", "1-2"},
       "--task: needs --seed: every task must draw from the same seed"},
      {{"simulate", "study.toml", "-o", "out", "--seed", "1", "--replicates", "5", "--task", "4-6"},
       "--task 4-6: J is at most --replicates 5"},
      {{"simulate", "study.toml", "-o", "out", "--replicates", "0"},
       "--replicates: a whole number of 1 or more is expected"},
      {{"simulate", "study.toml"}, "--output is required"},
      {{"simulate", "missing.toml", "-o", "out"}, "missing.toml: the study file cannot be read"},
      {{"simulate", "study.toml", "-o", "full", "--seed", "1"},
       "-o full: the folder is not empty; give a new or empty folder"},
      {{"simulate", "study.toml", "-o", "study.toml", "--seed", "1"},
       "-o study.toml: exists and is not a folder; give a new or empty folder"},
      {{"simulate", "study.toml", "-o", "none/out", "--seed", "1"},
       "-o none/out: the folder none it would go in does not exist"},
      {{}, "A subcommand is required"},
  };
  // words joins the arguments so that a failing expectation shows which command line it came from.
  for (const Line& l : lines) {
    const auto run = run_study(l.args, {{"study.toml", study}, {"full/keep", "x"}});
    std::string words;
    for (const auto& a : l.args) words += a + " ";
    EXPECT_EQ(run.status, 1) << words;
    EXPECT_EQ(run.out, "") << words;
    EXPECT_EQ(run.err, "occusim2-study: " + l.expected + "\n") << words;
    // After each refusal the folder must hold exactly the inputs: no out or none/out was made, and
    // nothing was added under full.
    EXPECT_EQ(run.entries(), (std::vector<std::string>{"full/", "full/keep", "study.toml"}))
        << words;
    EXPECT_EQ(run.file("full/keep"), "x");
  }
}

// --version and simulate --help both succeed with status 0 and print to standard output only. The
// version line carries OCCUSIM2_VERSION from the build. The help text is checked only for its
// usage line and for listing --task.
TEST(StudyMistakes, HelpAndVersion) {
  const auto version = run_study({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("occusim2-study ") + OCCUSIM2_VERSION + "\n");
  EXPECT_EQ(version.err, "");
  const auto help = run_study({"simulate", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: occusim2-study simulate [OPTIONS] study"), std::string::npos);
  EXPECT_NE(help.out.find("--task"), std::string::npos);
  EXPECT_EQ(help.err, "");
}

}  // namespace
