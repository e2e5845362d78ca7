// The run driver: reads the command line, fills the run settings and tables, checks the run,
// hands it to exactly one model and returns the exit status.
#pragma once

namespace occusim {

// One whole run of the program over 'argv' (as main receives it); returns the exit status.
// Call reset_settings() first to run again in the same process.
int run(int argc, char** argv);

// Checks an occusim2 command line (argv[0] the program's name) as a run would, without running
// it or touching a file: returns 0 for a line that runs, or prints the usage text or the
// refusal on the standard error stream and returns 1. Leaves the settings reset.
int check_command_line(int argc, char** argv);

// The usage text, printed on the standard error stream.
void print_usage();
// The run report of the parameters, on the standard error stream; 'N' the number of sites.
void print_run_report(double N);

}  // namespace occusim
