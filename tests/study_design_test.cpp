// occusim2-study design end to end: without covariates against the closed form of MacKenzie and
// Royle (2005) and against occusim2-design on the same design; the exact bytes of every table
// for a study with a sites table; and one line for every mistake, with nothing on the standard
// output and no file written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;
using occusim::testing::format;

namespace {

using occusim::testing::ToolRun;

// Runs the occusim2-study binary with the given arguments and files; the ToolRun it returns
// carries the exit status, standard output, standard error and the file names left in the working
// folder, which the tests compare against the inputs to show nothing was written.
ToolRun study(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& files) {
  return occusim::testing::run_tool(OCCUSIM2_STUDY_BIN, args, files);
}

// Splits text into lines and each line into fields at the separator, with no quoting rules.
// Because std::getline stops at the end of input, a trailing empty field is dropped ("a,b," gives
// two fields) and an empty line gives an empty row, while an inner empty field is kept ("a,,b"
// gives three).
std::vector<std::vector<std::string>> rows_of(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string field;
    while (std::getline(cells, field, separator)) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// A study without covariates: psi and p on the logit scale, as numbers TOML reads exactly.
std::string plain_study(double psi, double p, int sites, int visits) {
  // Converts psi and p to the logit scale and prints them with 17 significant digits so the double
  // read back from TOML is the one computed here; psi = 0.2 gives log(0.25), about -1.386. Both
  // values must lie strictly in (0, 1) or the logarithm is infinite.
  return format(
      "model = \"occupancy\"\nsites = %d\nvisits = %d\n\n[occupancy]\nintercept = %.17g\n\n"
      "[detection]\nintercept = %.17g\n",
      sites, visits, std::log(psi / (1 - psi)), std::log(p / (1 - p)));
}

// MacKenzie and Royle (2005), on the logit scale: se(logit psi) = se(psi) / (psi (1 - psi)),
// and occusim2-design's se of psi and p (printed to 6 digits), both for the same design.
TEST(StudyDesignTool, WithoutCovariatesEqualsTheClosedFormAndOccusim2Design) {
  // Nine pairs of psi and p at 2, 4 and 7 visits give 27 designs, each at 60 sites, covering rare
  // and common occupancy with poor and good detection.
  for (double psi : {0.2, 0.4, 0.8}) {
    for (double p : {0.15, 0.3, 0.6}) {
      for (int K : {2, 4, 7}) {
        const int N = 60;
        const ToolRun run =
            study({"design", "plain.toml"}, {{"plain.toml", plain_study(psi, p, N, K)}});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto table = rows_of(run.out, ',');
        ASSERT_EQ(table.size(), 3u);
        ASSERT_EQ(table[1][0], "occupancy:intercept");
        ASSERT_EQ(table[2][0], "detection:intercept");
        // The se column is the third field; row 0 is the header, so rows 1 and 2 are the two
        // intercepts checked just above.
        const double se_psi = std::stod(table[1][2]), se_p = std::stod(table[2][2]);
        // The chance of at least one detection in K visits: p = 0.3 and K = 2 give 1 - 0.49 =
        // 0.51.
        const double p_star = 1 - std::pow(1 - p, K);
        // The closed-form variance of psi-hat; K p (1 - p)^(K-1) is the chance of exactly one
        // detection, so with p = 0.3 and K = 2 the denominator is 0.51 - 0.42 = 0.09.
        const double var_psi =
            psi / N * ((1 - psi) + (1 - p_star) / (p_star - K * p * std::pow(1 - p, K - 1)));
        // The tool reports se on the logit scale, so the closed-form se of psi is divided by the
        // derivative psi (1 - psi) before the ratio is taken; 1e-8 allows only rounding in the
        // printed digits.
        EXPECT_NEAR(se_psi / (std::sqrt(var_psi) / (psi * (1 - psi))), 1.0, 1e-8)
            << psi << " " << p << " " << K;

        // occusim2-design takes --constant p, then the visits, the sites and psi as positional
        // values, then one detection probability per visit, so K copies of p follow.
        std::vector<std::string> args{
            "--constant", "p", "--", std::to_string(K), std::to_string(N), format("%g", psi)};
        for (int k = 0; k < K; ++k) args.push_back(format("%g", p));
        const ToolRun design = occusim::testing::run_tool(OCCUSIM2_DESIGN_BIN, args, {});
        ASSERT_EQ(design.status, 0) << design.err;
        // occusim2-design separates its columns with tabs, and its rows 1 and 2 must be psi and p
        // for the comparisons below to pair up.
        const auto other = rows_of(design.out, '\t');
        ASSERT_EQ(other[1][0], "psi");
        ASSERT_EQ(other[2][0], "p");
        // Multiplying the logit-scale se by psi (1 - psi) returns it to the probability scale; the
        // looser 1e-5 tolerance reflects that occusim2-design prints only six digits.
        EXPECT_NEAR(se_psi * psi * (1 - psi) / std::stod(other[1][2]), 1.0, 1e-5);
        EXPECT_NEAR(se_p * p * (1 - p) / std::stod(other[2][2]), 1.0, 1e-5);
      }
    }
  }
}

// Twelve ponds with their forest cover and habitat, three visits each.
const std::map<std::string, std::string> ponds{
    {"ponds.toml",
     "model = \"occupancy\"\nsites = \"ponds.csv\"\nvisits = 3\n\n[occupancy]\nintercept = "
     "0.2\nforest = 0.9\n\"habitat=wet\" = -0.8\n\n[detection]\nintercept = -0.3\nforest = "
     "0.4\n"},
    {"ponds.csv",
     "site,forest,habitat\nA,-1.2,dry\nB,-0.7,wet\nC,-0.3,dry\nD,0.1,wet\nE,0.4,dry\nF,0.9,dry\n"
     "G,1.3,wet\nH,-0.1,dry\nI,0.6,wet\nJ,-1.6,dry\nK,2.0,dry\nL,0.0,wet\n"}};

// Each case fixes the arguments and the exact bytes expected on standard output and standard error
// for the twelve-pond study.
TEST(StudyDesignTool, TablesOfAStudyWithASitesFile) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<Case> cases{
      {{"design", "ponds.toml"},
       "parameter,value,se,z,power\n"
       "occupancy:intercept,0.2,1.186059926510756,0.16862554372642508,0.053263618308233826\n"
       "occupancy:forest,0.9,1.0242093569657482,0.878726594205581,0.14206071786386487\n"
       "occupancy:habitat=wet,-0.8,1.5684701483151529,-0.5100511481581962,0.08029678048214663\n"
       "detection:intercept,-0.3,0.8280035190136483,-0.3623173007252098,0.06516971259438327\n"
       "detection:forest,0.4,0.7302883648873517,0.5477288414169117,0.08501648083566463\n",
       "occusim2-study design: ponds.toml, 12 sites, 3 visits; two-sided Wald tests at alpha 0.05; "
       "information exact\n"},
      {{"design", "ponds.toml", "--power", "0.8", "--target-se", "occupancy:forest=0.2",
        "--target-se", "detection:intercept=0.1"},
       "parameter,value,se,z,power,sites_needed,target_se,sites_for_target_se\n"
       "occupancy:intercept,0.2,1.186059926510756,0.16862554372642508,0.053263618308233826,3313,,\n"
       "occupancy:forest,0.9,1.0242093569657482,0.878726594205581,0.14206071786386487,122,0.2,315\n"
       "occupancy:habitat=wet,-0.8,1.5684701483151529,-0.5100511481581962,0.08029678048214663,363,,"
       "\n"
       "detection:intercept,-0.3,0.8280035190136483,-0.3623173007252098,0.06516971259438327,718,0."
       "1,823\n"
       "detection:forest,0.4,0.7302883648873517,0.5477288414169117,0.08501648083566463,314,,\n",
       "occusim2-study design: ponds.toml, 12 sites, 3 visits; two-sided Wald tests at alpha 0.05; "
       "information exact\n"},
      {{"design", "ponds.toml", "--grid", "sites=50:150:50", "visits=2:3"},
       "sites,visits,parameter,se,power\n"
       "50,2,occupancy:intercept,0.8546289295934875,0.05629700923071563\n"
       "50,2,occupancy:forest,0.7274829954584503,0.2355887961985973\n"
       "50,2,occupancy:habitat=wet,0.9150442559232951,0.14110498205416572\n"
       "50,2,detection:intercept,0.6617521398051379,0.07385805418404741\n"
       "50,2,detection:forest,0.55336956373928,0.11167165684767949\n"
       "100,2,occupancy:intercept,0.6043139115137555,0.06263951792653354\n"
       "100,2,occupancy:forest,0.5144081592865726,0.4167891554287064\n"
       "100,2,occupancy:habitat=wet,0.6470339984491607,0.23536595985326594\n"
       "100,2,detection:intercept,0.46792942552092126,0.09825747992039262\n"
       "100,2,detection:forest,0.39129137102228634,0.17562811226180683\n"
       "150,2,occupancy:intercept,0.49342024255804173,0.06902489352503141\n"
       "150,2,occupancy:forest,0.4200125032588116,0.5725544604741254\n"
       "150,2,occupancy:habitat=wet,0.5283010474777353,0.3281718403472773\n"
       "150,2,detection:intercept,0.38206277605330724,0.12307076215894623\n"
       "150,2,detection:forest,0.3194880665862191,0.2401438736384181\n"
       "50,3,occupancy:intercept,0.5810483248628533,0.06367983205974728\n"
       "50,3,occupancy:forest,0.5017580628700309,0.43405904494549347\n"
       "50,3,occupancy:habitat=wet,0.7683903080319153,0.180438205052763\n"
       "50,3,detection:intercept,0.4056372253624615,0.11463088130119987\n"
       "50,3,detection:forest,0.35776677181309335,0.20095909653336225\n"
       "100,3,occupancy:intercept,0.4108632107076076,0.07755837758992133\n"
       "100,3,occupancy:forest,0.3547965287704249,0.7179327891068369\n"
       "100,3,occupancy:habitat=wet,0.5433339974073874,0.31322529231806945\n"
       "100,3,detection:intercept,0.2868288327554923,0.18167090568736224\n"
       "100,3,detection:forest,0.2529793104322585,0.35261480453730515\n"
       "150,3,occupancy:intercept,0.3354684067717495,0.09160993557579708\n"
       "150,3,occupancy:forest,0.2896901526660775,0.8742688190612135\n"
       "150,3,occupancy:habitat=wet,0.4436303511849258,0.43783992299744334\n"
       "150,3,detection:intercept,0.23419476125635005,0.24917128331851657\n"
       "150,3,detection:forest,0.20655674201339289,0.49069442405014374\n",
       "occusim2-study design: ponds.toml, a grid of visits 2 to 3; information exact\n"},
      {{"design", "ponds.toml", "--budget", "1000", "--cost", "site=10,visit=2,first-visit=5",
        "--for", "occupancy:forest"},
       "sites,visits,cost,parameter,se,power\n"
       "40,6,1000,occupancy:forest,0.42673023468051,0.559284976440876\n",
       "occusim2-study design: ponds.toml, the least se within a budget of 1000 for "
       "occupancy:forest: 40 sites of 6 visits, cost 1000; information exact\n"},
      {{"design", "ponds.toml", "--power", "0.8", "--cost", "site=10,visit=2,first-visit=5",
        "--for", "occupancy:forest"},
       "sites,visits,cost,parameter,se,power\n"
       "76,5,1748,occupancy:forest,0.3211547858569413,0.8002253521308168\n",
       "occusim2-study design: ponds.toml, the cheapest design with power 0.8 for "
       "occupancy:forest: 76 sites of 5 visits, cost 1748; information exact\n"},
      {{"design", "ponds.toml", "--sites", "200", "--alpha", "0.01"},
       "parameter,value,se,z,power\n"
       "occupancy:intercept,0.2,0.29052416243142665,0.6884108995485243,0.03010082618426244\n"
       "occupancy:forest,0.9,0.25087903143501544,3.5873862986956113,0.8441250419672713\n"
       "occupancy:habitat=wet,-0.8,0.38419515401595766,-2.0822750928471416,0.31081211841287926\n"
       "detection:intercept,-0.3,0.20281861268123075,-1.4791541862654827,0.13641678766176527\n"
       "detection:forest,0.4,0.17888338590654668,2.2360936314620656,0.3670285451425783\n",
       "occusim2-study design: ponds.toml, 200 sites, 3 visits; two-sided Wald tests at alpha "
       "0.01; information exact\n"},
  };
  // Every case runs against the same two input files, so the only difference between runs is the
  // arguments.
  for (const auto& c : cases) {
    const ToolRun run = study(c.args, ponds);
    // The last argument labels a failure, which tells most cases apart.
    EXPECT_EQ(run.status, 0) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
    // The folder must hold only the two inputs afterwards, so a run that wrote any file fails
    // here.
    EXPECT_EQ(run.files, (std::vector<std::string>{"ponds.csv", "ponds.toml"}));
  }
}

// A grid point at the study's own sites and visits is the default table, whatever points come
// before it.
TEST(StudyDesignTool, GridPointsAgreeWithTheDefaultTable) {
  // The default table at the study's own 12 sites and 3 visits is the reference every grid point
  // below must reproduce byte for byte.
  const ToolRun plain = study({"design", "ponds.toml"}, ponds);
  ASSERT_EQ(plain.status, 0);
  const auto table = rows_of(plain.out, ',');
  // Each range contains 3 visits, with zero, one or two smaller visit counts computed before it,
  // so a grid that carried state from earlier points would show up as a mismatch.
  for (const char* visits : {"visits=3:4", "visits=2:3", "visits=1:3"}) {
    // sites=12:12:1 is a single point at the study's own number of sites.
    const ToolRun grid = study({"design", "ponds.toml", "--grid", "sites=12:12:1", visits}, ponds);
    ASSERT_EQ(grid.status, 0) << grid.err;
    int matched = 0;
    for (const auto& row : rows_of(grid.out, ',')) {
      // Column 1 of a grid row is visits; the header row, whose column 1 reads "visits", is
      // skipped here as well.
      if (row[1] != "3") continue;
      for (const auto& own : table) {
        // Grid column 2 is the parameter name and matches column 0 of the default table; the
        // default header's "parameter" never equals a grid name, so headers never pair.
        if (own[0] == row[2]) {
          // Grid se (column 3) must equal the default se (column 2), and grid power (column 4) the
          // default power (column 4), as strings rather than within a tolerance.
          EXPECT_EQ(row[3], own[2]) << visits << " " << row[2];
          EXPECT_EQ(row[4], own[4]) << visits << " " << row[2];
          ++matched;
        }
      }
    }
    // The study has five coefficients, and each must be matched exactly once at 3 visits.
    EXPECT_EQ(matched, 5) << visits;
  }
}

// The ponds with a visits table, and with forest the same at every pond.
std::map<std::string, std::string> more_ponds() {
  // Starts from a copy of the two pond files so the shared map is left unchanged for the other
  // tests.
  auto files = ponds;
  // Only ponds A and B appear, A with two visits and B with one, so the number of visits is fixed
  // by the table rather than by a single count.
  files["visits.csv"] = "site,visit\nA,1\nA,2\nB,1\n";
  files["tabled.toml"] =
      "model = \"occupancy\"\nsites = \"ponds.csv\"\nvisits = \"visits.csv\"\n\n[occupancy]\n"
      "intercept = 0.2\n\n[detection]\nintercept = -0.3\n";
  std::string flat = "site,forest,habitat\n";
  // All twelve ponds, A to L, get forest 0.5 and habitat dry, so forest is constant over the sites
  // and cannot be told apart from the intercept.
  for (char site = 'A'; site <= 'L'; ++site) flat += format("%c,0.5,dry\n", site);
  files["flat.csv"] = flat;
  // At pond A, forest -1.2 makes logit p = -0.3 + 1 * (-1.2) = -1.5, equal to the false-positive
  // intercept, so p10 equals p there and the run must be refused.
  files["overlap.toml"] =
      "model = \"occupancy\"\nsites = \"ponds.csv\"\nvisits = 3\n\n[occupancy]\nintercept = "
      "0.2\n\n[detection]\nintercept = -0.3\nforest = 1\n\n[false_positives]\nintercept = -1.5\n";
  files["flat.toml"] =
      "model = \"occupancy\"\nsites = \"flat.csv\"\nvisits = 3\n\n[occupancy]\nintercept = "
      "0.2\nforest = 0.9\n\n[detection]\nintercept = -0.3\n";
  return files;
}

// Each case gives the arguments and the single error line expected on standard error.
TEST(StudyDesignTool, MistakesGetOneLineAndNoOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several cases differ by one argument from a valid run, so each message is tied to exactly one
  // faulty value or one conflicting pair of options.
  const std::vector<Case> cases{
      {{"design", "ponds.toml", "--alpha", "1"},
       "occusim2-study: --alpha '1': expected a number in (0, 1)\n"},
      {{"design", "ponds.toml", "--alpha", "x"},
       "occusim2-study: --alpha 'x': expected a number in (0, 1)\n"},
      {{"design", "ponds.toml", "--power", "1"},
       "occusim2-study: --power '1': expected a number in (0, 1)\n"},
      {{"design", "ponds.toml", "--power", "0.04"},
       "occusim2-study: --power '0.04': expected a power above --alpha 0.05 (a test has that power "
       "at any design)\n"},
      {{"design", "ponds.toml", "--target-se", "occupancy:forest"},
       "occusim2-study: --target-se 'occupancy:forest': expected NAME=X with X above 0\n"},
      {{"design", "ponds.toml", "--target-se", "occupancy:forest=0"},
       "occusim2-study: --target-se 'occupancy:forest=0': expected NAME=X with X above 0\n"},
      {{"design", "ponds.toml", "--target-se", "nope=0.1"},
       "occusim2-study: --target-se nope=0.1: not a coefficient of the study (one of "
       "occupancy:intercept, occupancy:forest, occupancy:habitat=wet, detection:intercept, "
       "detection:forest)\n"},
      {{"design", "ponds.toml", "--sites", "0"},
       "occusim2-study: --sites '0': expected a whole number of sites from 1 to 100000000\n"},
      {{"design", "ponds.toml", "--sites", "2.5"},
       "occusim2-study: --sites '2.5': expected a whole number of sites from 1 to 100000000\n"},
      {{"design", "ponds.toml", "--grid", "sites=10:5:1"},
       "occusim2-study: --grid 'sites=10:5:1': expected sites=A:B:STEP with whole numbers 1 <= A "
       "<= B and STEP >= 1\n"},
      {{"design", "ponds.toml", "--grid", "sites=10:20:0"},
       "occusim2-study: --grid 'sites=10:20:0': expected sites=A:B:STEP with whole numbers 1 <= A "
       "<= B and STEP >= 1\n"},
      {{"design", "ponds.toml", "--grid", "visits=0:3"},
       "occusim2-study: --grid 'visits=0:3': expected visits=A:B with whole numbers 1 <= A <= B <= "
       "1000\n"},
      {{"design", "ponds.toml", "--grid", "seasons=1:2"},
       "occusim2-study: --grid 'seasons=1:2': expected sites=A:B:STEP or visits=A:B, each at most "
       "once\n"},
      {{"design", "ponds.toml", "--grid", "sites=10:20:5", "--power", "0.8"},
       "occusim2-study: --grid: writes se and power per design point; --power and --target-se "
       "belong to the default table\n"},
      {{"design", "tabled.toml", "--grid", "visits=2:4"},
       "occusim2-study: --grid visits: the study lists its visits in visits.csv, so the number of "
       "visits is not the design's to choose; give visits as a number to search over it\n"},
      {{"design", "ponds.toml", "--budget", "0", "--cost", "visit=1", "--for", "occupancy:forest"},
       "occusim2-study: --budget '0': expected a number above 0\n"},
      {{"design", "ponds.toml", "--budget", "100"},
       "occusim2-study: --budget needs --cost site=C0,visit=C1,first-visit=C2 and --for NAME\n"},
      {{"design", "ponds.toml", "--budget", "14", "--cost", "site=10,visit=2,first-visit=5",
        "--for", "occupancy:forest"},
       "occusim2-study: --budget 14: one site with one visit per season costs 15, more than the "
       "budget\n"},
      {{"design", "ponds.toml", "--budget", "100", "--cost", "site=1,visit=0", "--for",
        "occupancy:forest"},
       "occusim2-study: --cost 'site=1,visit=0': expected site=C0,visit=C1,first-visit=C2 with "
       "costs above 0 (visit needed)\n"},
      {{"design", "ponds.toml", "--budget", "100", "--cost", "site=1", "--for", "occupancy:forest"},
       "occusim2-study: --cost 'site=1': expected visit=C1 among "
       "site=C0,visit=C1,first-visit=C2\n"},
      {{"design", "ponds.toml", "--budget", "100", "--cost", "site=1,visit=1,lunch=3", "--for",
        "occupancy:forest"},
       "occusim2-study: --cost 'site=1,visit=1,lunch=3': expected site=C0,visit=C1,first-visit=C2 "
       "with costs above 0 (visit needed)\n"},
      {{"design", "ponds.toml", "--budget", "100", "--cost", "visit=1", "--for", "nope"},
       "occusim2-study: --for nope: not a coefficient of the study (one of occupancy:intercept, "
       "occupancy:forest, occupancy:habitat=wet, detection:intercept, detection:forest)\n"},
      {{"design", "ponds.toml", "--cost", "visit=1", "--for", "occupancy:forest"},
       "occusim2-study: --cost needs --budget E (the least se for a budget) or --power P (the "
       "cheapest design for a power)\n"},
      {{"design", "ponds.toml", "--budget", "100", "--power", "0.8", "--cost", "visit=1", "--for",
        "occupancy:forest"},
       "occusim2-study: --power: with --budget: give --budget for the least se or --power for the "
       "cheapest design, not both\n"},
      {{"design", "ponds.toml", "--grid", "sites=10:20:5", "--budget", "100", "--cost", "visit=1",
        "--for", "occupancy:forest"},
       "occusim2-study: --grid and --cost are two different searches: give one\n"},
      {{"design", "tabled.toml", "--budget", "100", "--cost", "visit=1", "--for",
        "occupancy:intercept"},
       "occusim2-study: --cost: the study lists its visits in visits.csv, so the number of visits "
       "is not the design's to choose; give visits as a number to search over it\n"},
      {{"design", "flat.toml"},
       "occusim2-study: the information is singular: this design cannot separate "
       "occupancy:intercept, occupancy:forest (a covariate constant over the sites, or levels and "
       "covariates that coincide)\n"},
      {{"design", "overlap.toml"},
       "occusim2-study: overlap.toml:12: [false_positives] gives p10 = 0.1824, not below p = "
       "0.1824, at site A, season 1, visit 1: no fit could tell occupied sites from unoccupied "
       "ones\n"},
      {{"design", "missing.toml"}, "occusim2-study: missing.toml: the study file cannot be read\n"},
  };
  // missing.toml is deliberately absent from this map, so that case reaches the tool's check for
  // an unreadable study file.
  const auto files = more_ponds();
  std::vector<std::string> names;
  // Names are collected in the map's key order, which is the order the run's file list is compared
  // in.
  for (const auto& [name, text] : files) names.push_back(name);
  for (const auto& c : cases) {
    const ToolRun run = study(c.args, files);
    // A mistake must exit with status 1, print nothing on standard output, give exactly the one
    // expected line and leave the folder holding only the inputs.
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.files, names);
  }
}

}  // namespace
