// occusim2-study's command line: one subcommand per task of the study engine, each adding its
// options to the application and setting the action the tool runs once they are parsed.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace occusim::study {

// What a subcommand does once the command line is parsed: the tool's exit status.
using Action = std::function<int()>;

// Registers "simulate" on 'app'; sets 'action' when it is the subcommand given.
void add_simulate_command(CLI::App& app, Action& action);

// The whole tool: parses argv, prints --help, --version or one line per mistake, runs the
// subcommand and returns the exit status.
int study_main(int argc, char** argv);

}  // namespace occusim::study
