// Many replicates of one occusim2 command line in one process, so that a power analysis pays
// the program's start-up once per batch instead of once per data set. Each replicate runs in
// its own directory, with its own seed word, and leaves there the same files, console text
// and status as a separate run of the program would.
#pragma once

#include <string>
#include <vector>

namespace occusim {

// Replicates first..last of the command line 'args' (the words after the program name):
// replicate i runs in out/repNNNNNN with the word SEED=<base + i> added at the end.
struct Batch {
  std::string out;
  long long base = 1;
  long long first = 0;
  long long last = 0;
  std::vector<std::string> args;
};

// Directory of replicate 'i': "rep" and i with at least six digits.
std::string replicate_directory(long long i);

// Runs every replicate of 'batch' in turn. Per replicate: its directory (created if needed, or
// emptied of an earlier run's files), reset_settings() and run() there with the standard
// output and error streams in stdout.txt and stderr.txt, then its status file (status, seed and
// the files' sizes, see replicate_status.h), and one line "i<TAB>status<TAB>reason"
// written to 'report_fd' (reason empty for status 0; else the replicate's last line on its
// error stream, or why its directory or console files could not be written). Returns 0 when
// every replicate ended with status 0, and 1 otherwise.
int run_batch(const Batch& batch, int report_fd);

// The same replicates, each run as a separate process of the program 'program' (the path of
// an occusim2) in its directory, with the same files, status and report lines.
int run_separately(const Batch& batch, const std::string& program, int report_fd);

// The occusim2-batch command line: -s SEED -o DIR --task I[-J] -- ARGS...; returns the exit
// status (2 for a command line it cannot read).
int batch_main(int argc, char** argv);

}  // namespace occusim
