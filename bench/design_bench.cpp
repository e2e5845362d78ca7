// occusim2-design's largest binary designs, each a whole standard-error table (information of
// one site and its inverse): multi-method with 2 methods over 8 occasions (25 parameters),
// correlated over 16 occasions with constant p, and multi-season over 16 occasions without
// constant blocks (47 parameters, refused as singular after the whole information). The
// derivatives go through the deterministic forward pass, about 2^(positions + 1) updates an
// evaluation; each case should take a second or less.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "design/design.h"
#include "design/information.h"
#include "settings/settings.h"

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < line.size()) {
    const size_t space = line.find(' ', start);
    const size_t end = space == std::string::npos ? line.size() : space;
    if (end > start) out.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string repeat(int n, const char* value) {
  std::string out;
  for (int k = 0; k < n; ++k) out += std::string(" ") + value;
  return out;
}

void run_design(benchmark::State& state, const std::string& line,
                const std::vector<std::string>& constant) {
  occusim::program_name = "occusim2-design";
  for (auto _ : state) {
    occusim::Design d;
    if (occusim::read_design(split(line), constant, d) != 0) {
      state.SkipWithError("design refused");
      break;
    }
    const occusim::DesignMatrix information = occusim::site_information(d);
    benchmark::DoNotOptimize(information.data());
  }
}

void BM_DesignMultiMethodT8(benchmark::State& state) {
  run_design(state, "8 100 0.5" + repeat(16, "0.3") + repeat(8, "0.8") + " METH=2", {});
}
BENCHMARK(BM_DesignMultiMethodT8)->Unit(benchmark::kMillisecond);

void BM_DesignCorrelatedT16(benchmark::State& state) {
  run_design(state, "16 100 0.5 0.4 0.8" + repeat(16, "0.3") + " SSOCC", {"p"});
}
BENCHMARK(BM_DesignCorrelatedT16)->Unit(benchmark::kMillisecond);

void BM_DesignMultiSeasonT16(benchmark::State& state) {
  run_design(state, "16 100 0.5" + repeat(16, "0.3") + repeat(15, "0.1") + repeat(15, "0.2"), {});
}
BENCHMARK(BM_DesignMultiSeasonT16)->Unit(benchmark::kMillisecond);

}  // namespace
