// Mistakes on the command line, end to end: each is refused with one line that names the
// argument and what is expected, status 1, before any file is created or emptied. Lines that
// only look like mistakes (the written edge cases) run as before. Also --help and --version,
// and the check as a library function.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/occusim2.h"
#include "settings/settings.h"
#include "support.h"

namespace {

using occusim::testing::argument_echo;
using occusim::testing::Outcome;
using occusim::testing::run_binary;
using occusim::testing::words;

struct Mistake {
  const char* line;
  const char* err;        // without "occusim2: " and the line end
  const char* coef = "";  // the coefficient echo printed before the refusal, without QUIET
};

const Mistake kMistakes[] = {
    // Probabilities outside 0 to 1, and NaN, in every value a layout reads.
    {"3 100 0.5 0.3 1.3 0.3",
     "argument 5 (p of occasion 2) is 1.3; a probability must lie between 0 and 1"},
    {"2 100 1.5 0.4 0.6 QUIET", "argument 3 (psi) is 1.5; a probability must lie between 0 and 1"},
    {"2 100 nan 0.4 0.6 QUIET", "argument 3 (psi) is nan; a probability must lie between 0 and 1"},
    {"2 100 0.5 -0.1 0.6 QUIET",
     "argument 4 (p of occasion 1) is -0.1; a probability must lie between 0 and 1"},
    {"2 100 0.5 0.4 0.6 1.2 QUIET",
     "argument 6 (extinction after occasion 1) is 1.2; a probability must lie between 0 and 1"},
    {"2 100 0.5 0.4 0.6 0.2 -0.3 QUIET",
     "argument 7 (colonization after occasion 1) is -0.3; a probability must lie between 0 and 1"},
    {"2 5 0.5 0.4 inf SIMTYPE QUIET",
     "argument 5 (p of occasion 2) is inf; a probability must lie between 0 and 1"},
    {"1 100 0.5 0.5 1.5 0.6 METH=2 QUIET",
     "argument 5 (p of method 2 at occasion 1) is 1.5; a probability must lie between 0 and 1"},
    {"1 100 0.5 0.5 0.5 -0.6 METH=2 QUIET",
     "argument 6 (theta of occasion 1) is -0.6; a probability must lie between 0 and 1"},
    {"2 100 0.5 0.4 1.8 0.5 0.5 SSOCC QUIET",
     "argument 5 (ssPsi2) is 1.8; a probability must lie between 0 and 1"},
    {"2 100 0.5 0.4 0.8 0.5 -2 SSOCC QUIET",
     "argument 7 (p of occasion 2) is -2; a probability must lie between 0 and 1"},
    {"1 100 0.5 1.4 0.2 0.6 0.5 0.8 0.9 0.3 2SP QUIET",
     "argument 4 (psiB1) is 1.4; a probability must lie between 0 and 1"},
    {"1 100 0.5 0.4 0.2 0.6 0.5 0.8 0.9 1.3 2SP QUIET",
     "argument 10 (rB2 of occasion 1) is 1.3; a probability must lie between 0 and 1"},
    // P0MISS admits 0 or less (not surveyed), but not more than 1, in single-species runs only.
    {"2 100 0.5 0.4 1.6 P0MISS QUIET",
     "argument 5 (p of occasion 2) is 1.6; a probability must lie between 0 and 1"},
    {"1 100 0.5 0.4 0.2 -0.6 0.5 0.8 0.9 0.3 2SP P0MISS QUIET",
     "argument 6 (pA of occasion 1) is -0.6; a probability must lie between 0 and 1"},
    {"3 4 1.5 LAMBDA=2 SEED=1 QUIET",
     "argument 3 (p of the count model) is 1.5; a probability must lie between 0 and 1"},
    {"1 100 1.5 0.4 0.5 0.6 0.8 MULTISTATE",
     "argument 3 (psi0) is 1.5; a probability must lie between 0 and 1"},
    {"1 100 0.5 0.4 0.5 0.6 -0.8 MULTISTATE",
     "argument 7 (p2 of occasion 1) is -0.8; a probability must lie between 0 and 1"},
    {"2 100 0.5 0.4 0.5 0.5 0.5 0.5 0.5 1.1 0.5 0.5 0.5 0.5 0.5 0.5 MULTISTATE MULTISEASON",
     "argument 10 (R after state 2, occasion 2) is 1.1; a probability must lie between 0 and 1"},
    {"1 100 0.6 0 1.5 NSTATES=2",
     "argument 5 (p of observing state 1 in state 1 at occasion 1) is 1.5; a probability must "
     "lie between 0 and 1"},
    {"2 100 0.6 -0.7 0.2 0 0 0.5 0.6 NSTATES=2",
     "argument 4 (psi from state 0 into state 1 at occasion 2) is -0.7; a probability must lie "
     "between 0 and 1"},
    // General multistate: the complement for state 0 must not be negative.
    {"1 100 0.6 0.6 0.5 0.5 0.3 0.3 0.3 0.3 0.3 0.3 NSTATES=3",
     "the psi into states 1 to 2 at occasion 1 (arguments 3 and 4) sum to 1.2; they must sum to "
     "1 or less"},
    {"2 100 0.5 0.5 0.6 0.5 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 "
     "0.1 NSTATES=3",
     "the psi from state 0 into states 1 to 2 at occasion 2 (arguments 5 and 6) sum to 1.1; they "
     "must sum to 1 or less"},
    {"1 100 0.5 0.5 0.5 0.5 0.5 0.6 0.1 0.1 0.1 0.1 NSTATES=3",
     "the p of observing states 1 to 2 in state 0 at occasion 1 (arguments 5 and 8) sum to 1.1; "
     "they must sum to 1 or less"},

    // Text that is neither a number nor an option, with a suggestion within two edits.
    {"3 100 0.5 0.3 0.3 0.3 0.1 0.1 STOHCASTIC",
     "argument 9 'STOHCASTIC' is neither a number nor an option; did you mean STOCHASTIC?"},
    {"4 60 0.4 0.3 0,3 0.3 0.3 QUIET", "argument 5 '0,3' is neither a number nor an option"},
    {"2 100 0.5 0.4 0.6 30% QUIET", "argument 6 '30%' is neither a number nor an option"},
    {"2 100 0.5 0.4 1e QUIET", "argument 5 '1e' is neither a number nor an option"},
    {"2 100 0.5 0.4 0.6 xyz QUIET", "argument 6 'xyz' is neither a number nor an option"},
    {"two 100 0.5 0.4 0.6 QUIET", "argument 1 'two' is neither a number nor an option"},
    {"2 100 0.5 0.4 0.6 Seed=1 QUIET",
     "argument 6 'Seed=1' is neither a number nor an option; did you mean SEED=1?"},
    {"2 100 0.5 0.4 0.6 stochastic QUIET",
     "argument 6 'stochastic' is neither a number nor an option; did you mean STOCHASTIC?"},
    {"2 100 0.5 0.4 0.6 LSIT QUIET",
     "argument 6 'LSIT' is neither a number nor an option; did you mean LIST?"},
    {"2 100 0.5 0.4 0.6 POMISS QUIET",
     "argument 6 'POMISS' is neither a number nor an option; did you mean P0MISS?"},
    {"2 100 0.5 0.4 0.6 NOMRAK QUIET",
     "argument 6 'NOMRAK' is neither a number nor an option; did you mean NOMARK?"},
    {"2 100 0.5 LAMDBA=2 QUIET",
     "argument 4 'LAMDBA=2' is neither a number nor an option; did you mean LAMBDA=2?"},
    {"2 100 0.5 0.4 0.6 nstates=2 QUIET",
     "argument 6 'nstates=2' is neither a number nor an option; did you mean NSTATES=2?"},
    {"2 100 0.5 0.4 0.6 --help QUIET", "argument 6 '--help' is neither a number nor an option"},

    // KEYWORD=VALUE whose value is no number.
    {"2 100 0.5 0.4 0.6 SEED= QUIET", "argument 6 'SEED=': the value after SEED= must be a number"},
    {"2 100 0.5 0.4 0.6 SEED=abc QUIET",
     "argument 6 'SEED=abc': the value after SEED= must be a number"},
    {"2 100 0.5 0.4 0.6 seed=4x QUIET",
     "argument 6 'seed=4x': the value after seed= must be a number"},
    {"2 5 0.5 0.4 0.6 SIMTYPE NOBS=x QUIET",
     "argument 7 'NOBS=x': the value after NOBS= must be a number"},
    {"2 100 0.5 0.4 0.6 METH=two QUIET",
     "argument 6 'METH=two': the value after METH= must be a number"},
    {"2 100 0.5 LAMBDA=3x QUIET",
     "argument 4 'LAMBDA=3x': the value after LAMBDA= must be a number"},
    {"1 100 0.5 0.4 0.5 NSTATES=2,5 QUIET",
     "argument 6 'NSTATES=2,5': the value after NSTATES= must be a number"},
    {"2 5 0.5 0.4 0.6 SIMTYPE NCOVS= QUIET",
     "argument 7 'NCOVS=': the value after NCOVS= must be a number"},

    // Too few detection values before the first option.
    {"4 60 0.4 0.3 0.3 0.3",
     "T=4 needs 4 detection values (arguments 4 to 7); the command line has 3 before its first "
     "option"},
    {"3 100 0.5 0.3 LIST",
     "T=3 needs 3 detection values (arguments 4 to 6); the command line has 1 before its first "
     "option"},
    {"1 100 0.5 QUIET 0.4",
     "T=1 needs 1 detection value (argument 4); the command line has 0 before its first option"},
    {"3 5 0.5 0.3 0.4 SIMTYPE QUIET",
     "T=3 needs 3 detection values (arguments 4 to 6); the command line has 2 before its first "
     "option"},
    {"2 100 0.5 LAMBDA=0 QUIET",
     "T=2 needs 2 detection values (arguments 4 to 5); the command line has 0 before its first "
     "option"},
    // NOMARK or "quietly" after the last number is an option in the user's eyes, not a value.
    {"3 100 0.5 0.3 0.3 NOMARK QUIET",
     "T=3 needs 3 detection values (arguments 4 to 6); the command line has 2 before its first "
     "option"},
    {"3 100 0.5 0.3 quietly",
     "T=3 needs 3 detection values (arguments 4 to 6); the command line has 1 before its first "
     "option"},
    // Formerly the driver's own tests of the longest runs: the missing values read as 0.
    {"30 10 0.5 SIMTYPE=1 QUIET",
     "T=30 needs 30 detection values (arguments 4 to 33); the command line has 0 before its "
     "first option"},
    {"-24 1 0.5 SEED=1 QUIET",
     "T=24 needs 24 detection values (arguments 4 to 27); the command line has 0 before its "
     "first option"},

    // An incomplete set of multi-season values.
    {"3 100 0.5 0.3 0.4 0.5 0.1 QUIET",
     "T=3 takes 0, 2 or 4 values after its detection values (one season; extinction; extinction "
     "and colonization); the command line has 1 (argument 7)"},
    {"3 100 0.5 0.3 0.4 0.5 0.1 0.2 0.3 NOMARK QUIET",
     "T=3 takes 0, 2 or 4 values after its detection values (one season; extinction; extinction "
     "and colonization); the command line has 3 (arguments 7 to 9)"},
    {"3 5 0.5 0.3 0.4 0.5 0.1 0.2 0.3 0.4 0.5 SIMTYPE QUIET",
     "T=3 takes 0, 2 or 4 values after its detection values (one season; extinction; extinction "
     "and colonization); the command line has 5 (arguments 7 to 11)"},
    {"1 100 0.5 0.4 0.2 QUIET",
     "T=1 takes no values after argument 4; the command line has 1 (argument 5)"},
    {"0 100 0.5 0.4 0.2 QUIET",
     "T=0 takes no values after argument 3; the command line has 2 (arguments 4 to 5)"},

    // Counts that cannot be sites or rows.
    {"2 -100 0.5 0.4 0.6 QUIET", "argument 2 (the number of sites) is -100; it must be 0 or more"},
    {"2 -1 0.5 0.4 0.6 SIMTYPE QUIET",
     "argument 2 (the number of sites) is -1; it must be 0 or more"},
    {"2 -4 0.5 LAMBDA=2 SEED=9 QUIET",
     "argument 2 (the number of sites) is -4; it must be 0 or more"},
    {"1 -100 0.5 0.4 0.5 0.6 0.8 MULTISTATE",
     "argument 2 (the number of sites) is -100; it must be 0 or more"},
    {"1 -5 0.5 0.5 0.5 NSTATES=2 QUIET",
     "argument 2 (the number of sites) is -5; it must be 0 or more"},
    {"-4 60.5 0.4 0.5 0.5 0.5 0.5",
     "argument 2 (the number of sites) is 60.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"2 10.5 0.5 0.4 0.6 STOCH QUIET",
     "argument 2 (the number of sites) is 10.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"-2 10.5 0.5 0.4 0.6 0.1 0.2 QUIET",
     "argument 2 (the number of sites) is 10.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"-1 10.5 0.5 0.5 0.5 0.6 METH=2 QUIET",
     "argument 2 (the number of sites) is 10.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"-2 10.5 0.5 0.4 0.8 0.5 0.5 SSOCC QUIET",
     "argument 2 (the number of sites) is 10.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"-1 10.5 0.5 0.4 0.2 0.6 0.5 0.8 0.9 0.3 2SP SIMTYPE QUIET",
     "argument 2 (the number of sites) is 10.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"-1 10.5 0.5 0.4 0.5 0.6 0.8 MULTISTATE",
     "argument 2 (the number of sites) is 10.5; a stochastic tree run needs a whole number of "
     "sites"},
    {"-1 1e-9 0.6 0 0.5 NSTATES=2 SIMTYPE",
     "argument 2 (the number of sites) is 1e-9; a stochastic tree run needs a whole number of "
     "sites"},
    {"2 5 0.5 0.4 0.6 SIMTYPE NOBS=0 QUIET",
     "argument 7 'NOBS=0': NOBS, the rows per site, must be 1 or more"},
    {"2 5 0.5 0.4 0.6 NOBS=-2 SIMTYPE NOBS=2x QUIET",
     "argument 8 'NOBS=2x': the value after NOBS= must be a number"},

    // Options that would be ignored.
    {"2 100 0.5 0.4 0.6 NCOVS=2 0.5 -1",
     "argument 6 'NCOVS=2' would be ignored: only a "
     "single-species site-by-site run (SIMTYPE) uses site covariates",
     "coef(0)=1.000000\ncoef(1)=0.500000\ncoef(2)=-1.000000\n"},
    {"2 5 0.5 0.4 0.6 NCOVS=0 QUIET",
     "argument 6 'NCOVS=0' would be ignored: only a "
     "single-species site-by-site run (SIMTYPE) uses site covariates"},
    {"1 5 0.5 0.4 0.2 0.6 0.5 0.8 0.9 0.3 2SP SIMTYPE NCOVS=1 0.5 QUIET",
     "argument 13 'NCOVS=1' would be ignored: only a single-species site-by-site run (SIMTYPE) "
     "uses site covariates"},
    {"1 5 0.5 0.4 0.5 0.6 0.8 MULTISTATE SIMTYPE NCOVS=1 0.5",
     "argument 10 'NCOVS=1' would be "
     "ignored: only a single-species site-by-site run (SIMTYPE) uses site covariates",
     "coef(0)=1.000000\ncoef(1)=0.500000\n"},
};

bool quiet(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.find("QUIET") != std::string::npos || a.find("quiet") != std::string::npos) return true;
  }
  return false;
}

TEST(Mistakes, RefusedBeforeAnyFileIsTouched) {
  for (const Mistake& m : kMistakes) {
    SCOPED_TRACE(m.line);
    const auto args = words(m.line);
    const std::string out = quiet(args) ? "" : argument_echo(args) + m.coef;
    const std::string err = std::string("occusim2: ") + m.err + "\n";
    // Files of an earlier run stay as they were.
    const Outcome kept = run_binary(args, "printf sdh > occusim.sdh; printf inp > occusim.inp");
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.out, out);
    EXPECT_EQ(kept.err, err);
    EXPECT_EQ(kept.files.at("occusim.sdh"), "sdh");
    EXPECT_EQ(kept.files.at("occusim.inp"), "inp");
    EXPECT_FALSE(kept.has("occusim.tmp"));
    // Nor is any file created.
    const Outcome fresh = run_binary(args);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.err, err);
    EXPECT_FALSE(fresh.has("occusim.sdh") || fresh.has("occusim.inp") || fresh.has("occusim.tmp"));
  }
}

// Lines that look like mistakes but are not: each runs exactly as the plain line beside it.
TEST(Mistakes, WrittenEdgeCasesRunAsTheirPlainForm) {
  const struct {
    const char* line;
    const char* same_as;
  } pairs[] = {
      // Every form the standard conversion reads whole is a number.
      {"2 1e2 0.5 0.4 0.6 QUIET", "2 100 0.5 0.4 0.6 QUIET"},
      {"2 0x1p4 0.5 0.4 0.6 QUIET", "2 16 0.5 0.4 0.6 QUIET"},
      {"2 100 0.5 .4 6e-1 QUIET", "2 100 0.5 0.4 0.6 QUIET"},
      // NOMARK after the values is no value; among them it reads as 0.
      {"3 100 0.5 0.3 0.4 0.5 NOMARK QUIET", "3 100 0.5 0.3 0.4 0.5 QUIET"},
      {"3 100 0.5 0.3 0.3 0.3 NOMARK 0.1 HIST 0.2 0.2 QUIET", "3 100 0.5 0.3 0.3 0.3 0 0.1 QUIET"},
      // An option ends the values: the numbers behind it are not read, nor checked.
      {"3 100 0.5 0.3 0.3 0.3 0.1 0.1 HIST 1.2 -0.2 QUIET", "3 100 0.5 0.3 0.3 0.3 0.1 0.1 QUIET"},
      // Keywords inside words keep their reading: LISTING sets LIST, STOCHASTIC holds STOCH,
      // xMETH=3 reads "H=3", SEED42 reads "2".
      {"2 100 0.5 0.4 0.6 LISTING QUIET", "2 100 0.5 0.4 0.6 LIST QUIET"},
      {"2 100 0.5 0.4 0.6 xMETH=3 0.9 QUIET", "2 100 0.5 0.4 0.6 QUIET"},
      {"2 100 0.5 0.4 0.6 STOCHASTIC SEED42 QUIET", "-2 100 0.5 0.4 0.6 SEED=2 QUIET"},
      {"2 100 0.5 0.4 0.6 0.2 0.1 quietly", "2 100 0.5 0.4 0.6 0.2 0.1 QUIET"},
      // LAMBDA=0 runs no count model, and its tree reads its values.
      {"2 100 0.5 0.4 0.6 LAMBDA=0 QUIET", "2 100 0.5 0.4 0.6 QUIET"},
      // P0MISS: a detection value of 0 or less marks the occasion not surveyed, counted as 0.
      {"3 100 0.5 0.3 -0.5 0.5 P0MISS QUIET", "3 100 0.5 0.3 0 0.5 P0MISS QUIET"},
      {"-3 100 0.5 0.3 -inf 0.5 P0MISS SEED=4 QUIET", "-3 100 0.5 0.3 0 0.5 P0MISS SEED=4 QUIET"},
      {"1 100 0.5 0.5 -1 0.6 METH=2 P0MISS QUIET", "1 100 0.5 0.5 0 0.6 METH=2 P0MISS QUIET"},
      // Probabilities that add to 1 up to rounding leave a complement of 0 (MULTISTATE
      // beside NSTATES= changes nothing).
      {"1 100 0.1 0.2 0.7 0 0 0 0 0 0 0 0 0 0 0 0 NSTATES=4 QUIET",
       "1 100 0.1 0.2 0.7 0 0 0 0 0 0 0 0 0 0 0 0 NSTATES=4 MULTISTATE QUIET"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.line);
    const Outcome r = run_binary(words(p.line));
    const Outcome plain = run_binary(words(p.same_as));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.files, plain.files);
  }
}

// A negative detection value with P0MISS used to flow into the counts: now the histories with
// a '.' carry no negative frequency.
TEST(Mistakes, UnsurveyedOccasionCountsAsZero) {
  const Outcome r = run_binary(words("2 100 0.5 0.4 -0.5 P0MISS QUIET"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.file("occusim.inp"), "0. 80.000000;\n1. 20.000000;\n");
}

TEST(HelpAndVersion, HelpListsRunnableExamples) {
  for (const char* word : {"--help", "-h"}) {
    SCOPED_TRACE(word);
    const Outcome r = run_binary({word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.has("occusim.sdh") || r.has("occusim.inp"));
    EXPECT_EQ(r.out.rfind("occusim2: ", 0), 0u);
    // Every model's example in the help runs as shown.
    int examples = 0;
    for (size_t at = r.out.find("  occusim2 "); at != std::string::npos;
         at = r.out.find("  occusim2 ", at + 1)) {
      const size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at + 11, end - at - 11);
      SCOPED_TRACE(line);
      const Outcome example = run_binary(words(line + " QUIET"));
      EXPECT_EQ(example.status, 0);
      ++examples;
    }
    EXPECT_EQ(examples, 9);
    for (const char* option : {"STOCHASTIC", "SEED=", "QUIET", "LIST", "P0MISS", "METH=", "SSOCC",
                               "SIMTYPE", "NOBS=", "NCOVS=", "2SP", "MULTISTATE", "MULTISEASON",
                               "SDHF", "NSTATES=", "LAMBDA=", "NOMARK", "--version"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(r.out.find("man occusim2"), std::string::npos);
  }
}

TEST(HelpAndVersion, VersionIsTheProjects) {
  const Outcome r = run_binary({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("occusim2 ") + OCCUSIM2_VERSION + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.has("occusim.sdh") || r.has("occusim.inp"));
  // Fewer than four other arguments keep the usage text.
  const Outcome short_line = run_binary(words("3 100 0.5"));
  EXPECT_EQ(short_line.status, 1);
  EXPECT_EQ(short_line.err.rfind("usage occusim2 T N psi", 0), 0u);
}

// The check as a library function: a verdict on a line without running it or writing a file.
TEST(CheckCommandLine, JudgesWithoutRunning) {
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  std::string dir = (fs::temp_directory_path() / "occusim2-check-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  fs::current_path(dir);
  const auto verdict = [](const char* line) {
    std::vector<std::string> args = words(std::string("occusim2 ") + line);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return occusim::check_command_line(static_cast<int>(args.size()), argv.data());
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(verdict("3 100 0.5 0.3 0.4 0.5 0.1 0.2 0.05 0.1 STOCHASTIC"), 0);
  EXPECT_EQ(verdict("3 100 0.5 0.3 0.3 0.3 STOHCASTIC"), 1);
  EXPECT_EQ(verdict("2 100 0.6 0.7 0.2 0 0 0.5 1.6 NSTATES=2"), 1);
  EXPECT_EQ(verdict("30 100 0.5"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("occusim2: argument 7 'STOHCASTIC' is neither a number nor an option; did "
                      "you mean STOCHASTIC?\noccusim2: argument 9 (p of observing state 1 in "
                      "state 1 at occasion 2) is 1.6; a probability must lie between 0 and 1\n"
                      "usage occusim2 T N psi",
                      0),
            0u);
  // The settings are left as a fresh process has them.
  EXPECT_EQ(occusim::determ, 0);
  EXPECT_EQ(occusim::QUIET, 0);
  EXPECT_EQ(occusim::MS2, 0);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::current_path(home);
  fs::remove_all(dir);
}

}  // namespace
