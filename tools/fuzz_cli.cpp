// Command-line fuzzer for occusim2.
//
// Generates argument vectors from a grammar, runs the program on each in a fresh directory
// with a wall-clock time limit and a file-size limit, and fails on any crash, sanitizer
// report, run without end or odd ending. Build the program with the asan preset for the
// sanitizer checks to mean anything:
//
//   build/asan/tools/fuzz_cli --count 100000 --seed 7 build/asan/occusim2
//
// Options: --seed S (default 1), --count N (lines, default 2000), --jobs J (parallel runs,
// default 2), --time-limit SECONDS (per run, default 20), --file-limit BYTES (RLIMIT_FSIZE
// of each run, default 8 MiB), --leak-every N (LeakSanitizer in every Nth run, default 8;
// 1 for all: its scan at exit costs more than most runs), --print (write the lines without
// running them). The sanitizers keep the caller's ASAN_OPTIONS and UBSAN_OPTIONS and are
// told to exit with status 86.
//
// Every line is generated from the seed and its own index only (a splitmix64 stream, no
// library distributions), so a seed gives the same lines on every platform and with any
// number of jobs.
//
// The lines come from fuzz/line.h (the grammar), fuzz/valid.h and fuzz/hostile.h; the runs
// from fuzz/runner.h.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/line.h"
#include "fuzz/runner.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fuzz_cli [--seed S] [--count N] [--jobs J] [--time-limit SECONDS]\n"
               "                [--file-limit BYTES] [--leak-every N] [--print] PROGRAM\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fuzz::Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    char* end = nullptr;
    if (arg == "--print") {
      s.print_only = true;
    } else if (arg == "--seed" || arg == "--count" || arg == "--jobs" || arg == "--file-limit" ||
               arg == "--leak-every") {
      if ((v = value()) == nullptr) return usage();
      const unsigned long long n = std::strtoull(v, &end, 10);
      if (*v == '\0' || *end != '\0') return usage();
      if (arg == "--seed") s.seed = n;
      if (arg == "--count") s.count = n;
      if (arg == "--jobs") s.jobs = std::max<size_t>(1, n);
      if (arg == "--file-limit") s.file_limit = static_cast<rlim_t>(n);
      if (arg == "--leak-every") s.leak_every = n;
    } else if (arg == "--time-limit") {
      if ((v = value()) == nullptr) return usage();
      s.time_limit = std::strtod(v, &end);
      if (*v == '\0' || *end != '\0' || !(s.time_limit > 0)) return usage();
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (s.program.empty()) {
      s.program = arg;
    } else {
      return usage();
    }
  }
  if (s.print_only) {
    for (uint64_t i = 0; i < s.count; ++i) {
      const fuzz::Line line = fuzz::generate(s.seed, i);
      std::printf("%-12s %s %s%s%s%s\n", line.family.c_str(), line.valid ? "valid" : "-    ",
                  line.fault >= 0 ? "(" : "",
                  line.fault >= 0 ? fuzz::kFaults[line.fault].shell : "",
                  line.fault >= 0 ? ") " : "", fuzz::shell_quoted(line.words).c_str());
    }
    return 0;
  }
  if (s.program.empty()) return usage();
  if (access(s.program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "fuzz_cli: %s: %s\n", s.program.c_str(), std::strerror(errno));
    return 2;
  }
  s.program = std::filesystem::absolute(s.program).string();
  return fuzz::run(s);
}
