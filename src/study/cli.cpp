// occusim2-study's command line, with CLI11.
#include "study/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>

#include "study/design_cli.h"
#include "study/simulate.h"

namespace occusim::study {

namespace {

// "I-J" as two replicate numbers; false when it is not that form.
bool parse_task(const std::string& text, long& first, long& last) {
  // Splits at the first dash only. "1-2-3" fails because "2-3" is not read whole, and "-1-5" fails
  // because nothing precedes the dash.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars takes no blanks or '+'. The pointer checks below require each side to be read
  // to its end, so "3x-5" is refused.
  auto a = std::from_chars(begin, begin + dash, first);
  auto b = std::from_chars(begin + dash + 1, end, last);
  return a.ec == std::errc() && a.ptr == begin + dash && b.ec == std::errc() && b.ptr == end;
}

// The subcommands, in the order --help lists them. A new subcommand adds its own pair with
// an add_..._command function and one line here.
const std::function<void(CLI::App&, Action&)> kCommands[] = {
    add_simulate_command,
    add_design_command,
};

}  // namespace

// The parsed values live in a shared Given so the callback, which runs after this function
// returns, can still read what CLI11 wrote into them. The Option pointers tell, through count(),
// which options were actually given.
void add_simulate_command(CLI::App& app, Action& action) {
  struct Given {
    std::string study, output, task;
    std::uint64_t seed = 0;
    long replicates = 0;
  };
  auto given = std::make_shared<Given>();
  CLI::App* sub = app.add_subcommand(
      "simulate",
      "Simulate data sets of a study: sites.csv, visits.csv, detections.csv, truth.csv "
      "and study.json in a new folder");
  sub->add_option("study", given->study, "The study file (TOML)")->required();
  sub->add_option("-o,--output", given->output, "The folder to write; it may exist only if empty")
      ->required();
  CLI::Option* seed = sub->add_option(
      "--seed", given->seed, "Seed of the draws (default: from the system's entropy, printed)");
  CLI::Option* replicates =
      sub->add_option("--replicates", given->replicates, "Number of replicates (default 1)");
  CLI::Option* task =
      sub->add_option("--task", given->task, "Write replicates I to J only (I-J); needs --seed");
  // Runs only when "simulate" is the parsed subcommand. It checks the values and stores an Action
  // instead of simulating, so the work starts only after parse returns.
  sub->callback([&action, given, seed, replicates, task] {
    SimulateOptions options;
    options.study = given->study;
    options.output = given->output;
    // options.seed keeps its default unless --seed was given.
    if (seed->count() > 0) options.seed = given->seed;
    options.replicates = replicates->count() > 0 ? given->replicates : 1;
    if (options.replicates < 1)
      throw CLI::ValidationError("--replicates", "a whole number of 1 or more is expected");
    options.first = 1;
    options.last = options.replicates;
    // Example: --task 3-5 alone sets replicates to 5 and writes replicates 3 to 5. With
    // --replicates 4 the same task is refused because 5 exceeds 4.
    if (task->count() > 0) {
      if (!parse_task(given->task, options.first, options.last) || options.first < 1 ||
          options.last < options.first)
        throw CLI::ValidationError("--task " + given->task,
                                   "I-J with 1 <= I <= J is expected, as 1-100");
      if (seed->count() == 0)
        throw CLI::ValidationError("--task",
                                   "needs --seed: every task must draw from the same seed");
      if (replicates->count() == 0) options.replicates = options.last;
      if (options.last > options.replicates)
        throw CLI::ValidationError("--task " + given->task, "J is at most --replicates " +
                                                                std::to_string(options.replicates));
    }
    // Progress is shown only when the standard error stream is a terminal.
    options.progress = isatty(2) != 0;
    // options is captured by value, so the Action depends neither on Given nor on this callback.
    action = [options] { return simulate(options); };
  });
}

int study_main(int argc, char** argv) {
  CLI::App app(
      "occusim2-study: simulate (and plan) occupancy studies described in a study file.\n"
      "See docs/study.md for the study file, the outputs and worked examples.",
      "occusim2-study");
  app.set_version_flag("--version", std::string("occusim2-study ") + OCCUSIM2_VERSION);
  app.require_subcommand(1);
  Action action;
  // Each entry registers one subcommand. All of them share the one Action that whichever
  // subcommand is parsed will set.
  for (const auto& add : kCommands) add(app, action);
  // Help and version requests arrive as exceptions; app.exit prints them and returns their exit
  // code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Any other ParseError, including the ValidationError a callback throws, becomes one line on
    // stderr and status 1.
    std::fprintf(stderr, "occusim2-study: %s\n", e.what());
    return 1;
  }
  // An empty Action, when no callback set one, ends with status 1.
  return action ? action() : 1;
}

}  // namespace occusim::study
