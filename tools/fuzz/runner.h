// The runner: each line in a fresh directory under a time limit and a file-size limit, several
// at once, every end classified, and a summary with every failing command line.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct Settings {
  uint64_t seed = 1;
  uint64_t count = 2000;
  size_t jobs = 2;
  double time_limit = 20.0;
  rlim_t file_limit = 8u << 20;
  uint64_t leak_every = 8;
  bool print_only = false;
  std::string program;
};

// Runs the lines 0 to count - 1 of the seed; 0 when none failed, 1 when one did, 2 when the
// runs could not be set up.
int run(const Settings& settings);

}  // namespace fuzz
