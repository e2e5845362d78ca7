// The command line of occusim2-replicates: what to run, where, and how many at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace occusim {

enum class ReplicatesMode { kRun, kTask, kIndex, kHelp, kVersion };

struct ReplicatesOptions {
  ReplicatesMode mode = ReplicatesMode::kRun;
  std::optional<long long> count;  // -n
  std::optional<long long> base;   // -s, the seed of replicate 0
  std::string out = "replicates";  // -o
  long long jobs = 0;              // -j (0: one per core, or 1 for --task)
  std::string program;             // --occusim2 ("": this program's own occusim2)
  bool quiet = false;              // --quiet
  bool resume = false;             // --resume
  long long first = 0;             // --task I-J
  long long last = 0;
  std::vector<std::string> args;  // the occusim2 command line after --
  bool have_args = false;         // whether -- was given
};

// Reads the command line; on a mistake returns false with 'error' set to the one line that
// names it (without the program's name).
bool read_replicates_options(int argc, char** argv, ReplicatesOptions& options, std::string& error);

// Reads a decimal whole number: an optional minus (when 'sign' allows it), digits with
// leading zeros allowed, and at most 18 digits after them; nothing else.
bool read_decimal(const std::string& word, bool sign, long long& value);

}  // namespace occusim
