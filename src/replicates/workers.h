// The worker processes of occusim2-replicates: -j at a time, each running a chunk of
// consecutive replicates (in this program's own occusim2, in occusim2-batch beside a given
// program, or as separate runs of that program), watched through a pipe of report lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace occusim {

// Replicates first..last.
struct Interval {
  long long first = 0;
  long long last = 0;
};

struct WorkPlan {
  std::string out;                // the output directory
  long long base = 1;             // seed of replicate 0
  std::vector<std::string> args;  // the occusim2 command line
  std::string program;            // "" for this program's own occusim2, else its path
  std::string batch_program;      // occusim2-batch beside 'program', or ""
  long long jobs = 1;             // workers at a time
  long long chunk = 1;            // replicates of one worker at most
  long long count = 0;            // replicates of the study
  std::vector<Interval> todo;     // the replicates to run
  bool progress = false;          // a progress line on the standard error stream
  bool echo = false;              // each report line to the standard output (--task)
};

struct WorkOutcome {
  long long ran = 0;                                     // replicates that ended
  std::vector<std::uint64_t> ended;                      // bit i: replicate i ended
  std::map<long long, std::pair<int, std::string>> bad;  // status other than 0, and why
  int stop_signal = 0;                                   // the signal that stopped the run
  long long frontier = 0;                                // replicates below it were started
  double seconds = 0;                                    // wall time
};

// Installs the handlers of SIGINT, SIGTERM and SIGHUP that ask the run to stop; the number of
// the first such signal, or 0.
void catch_stop_signals();
int stop_requested();

// Runs every replicate of 'plan.todo' and returns what ended. A stop signal ends every worker
// (within about a second) and the run; a worker that a fault ends costs only the replicate it
// was running, which gets 128 plus the signal's number, as a separate run would.
WorkOutcome run_workers(const WorkPlan& plan);

}  // namespace occusim
