// The cases of the speed targets, each a whole run of the program in this process, files
// included: site by site (10^6 sites x 10 occasions) beside the floor of writing its bytes
// with one fwrite loop, N-mixture counts of 10^6 sites, deterministic trees of 16, 22 and 24
// occasions, and stochastic trees of 1000 sites over 8 and 24 occasions. bench/compare prints
// their ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "output/output.h"

namespace {

// Command line of the season model over 'occasions' occasions (negative: stochastic), with
// psi 0.6, p 0.4, eps 0.1 and gam 0.2, and 'extra' words at the end.
std::string season_line(int occasions, long long sites, const std::string& extra) {
  const int T = occasions < 0 ? -occasions : occasions;
  std::string line = std::to_string(occasions);
  line += ' ';
  line += std::to_string(sites);
  line += " 0.6";
  for (int k = 0; k < T; ++k) line += " 0.4";
  for (int k = 1; k < T; ++k) line += " 0.1";
  for (int k = 1; k < T; ++k) line += " 0.2";
  line += ' ';
  line += extra;
  return line;
}

// Removes both files of the last iteration; returns their bytes.
long long take_files() {
  long long bytes = 0;
  for (const char* name : {"occusim.sdh", "occusim.inp"}) {
    if (std::filesystem::exists(name)) {
      bytes += static_cast<long long>(std::filesystem::file_size(name));
      std::filesystem::remove(name);
    }
  }
  return bytes;
}

// Runs 'line' once per iteration; the files' bytes go into the counters.
void whole_runs(benchmark::State& state, const std::string& line) {
  occusim::bench::ScratchDir dir;
  long long bytes = 0;
  for (auto _ : state) {
    if (occusim::bench::run_line(line) != 0) state.SkipWithError("run failed");
    state.PauseTiming();
    bytes += take_files();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  occusim::reset_settings();
}

void BM_SiteBySite(benchmark::State& state) {
  whole_runs(state, season_line(-10, state.range(0), "SIMTYPE=2 SEED=1 QUIET"));
}
BENCHMARK(BM_SiteBySite)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the site-by-site run: the bytes of both its files, made once, written to two
// files with one fwrite loop of 64 KiB blocks.
void BM_SiteBySiteBytes(benchmark::State& state) {
  occusim::bench::ScratchDir dir;
  occusim::bench::run_line(season_line(-10, state.range(0), "SIMTYPE=2 SEED=1 QUIET"));
  occusim::reset_settings();
  std::vector<std::string> contents;
  for (const char* name : {"occusim.sdh", "occusim.inp"}) {
    FILE* in = std::fopen(name, "rb");
    std::string text(std::filesystem::file_size(name), '\0');
    if (in == nullptr || std::fread(text.data(), 1, text.size(), in) != text.size()) {
      state.SkipWithError("cannot read the run's files");
    }
    if (in != nullptr) std::fclose(in);
    contents.push_back(std::move(text));
  }
  take_files();
  constexpr size_t kBlock = 1 << 16;
  long long bytes = 0;
  for (auto _ : state) {
    for (size_t f = 0; f < contents.size(); ++f) {
      FILE* out = std::fopen(f == 0 ? "occusim.sdh" : "occusim.inp", "w");
      const std::string& text = contents[f];
      for (size_t at = 0; at < text.size(); at += kBlock) {
        std::fwrite(text.data() + at, 1, std::min(kBlock, text.size() - at), out);
      }
      std::fclose(out);
    }
    state.PauseTiming();
    bytes += take_files();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SiteBySiteBytes)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Counts(benchmark::State& state) {
  const std::string line = "-10 " + std::to_string(state.range(0)) + " 0.5 LAMBDA=3 SEED=1 QUIET";
  whole_runs(state, line);
}
BENCHMARK(BM_Counts)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeterministicRun(benchmark::State& state) {
  whole_runs(state, season_line(static_cast<int>(state.range(0)), 1000, "QUIET"));
}
BENCHMARK(BM_DeterministicRun)->Arg(16)->Arg(22)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeterministicRun)
    ->Arg(24)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StochasticTree(benchmark::State& state) {
  whole_runs(state, season_line(-static_cast<int>(state.range(0)), 1000, "SEED=1 QUIET"));
}
BENCHMARK(BM_StochasticTree)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
