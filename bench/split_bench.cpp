// The binomial split on each of its paths, one split per iteration from a seeded stream.
#include <benchmark/benchmark.h>

#include "draws/draws.h"
#include "settings/settings.h"

namespace {

// One benchmarked case: its label, the value put in determ, and the trial count and probability
// handed to binoml.
struct SplitPath {
  const char* name;
  int determ;
  double n, p;
};

// A case's index here is its benchmark argument, and the registration below sizes its range from
// this array, so a new entry needs no other change.
const SplitPath kPaths[] = {
    {"deterministic", 1, 1000, 0.3},      {"p_exactly_1", 0, 1000, 1.0},
    {"p_exactly_0", 0, 1000, 0.0},        {"negative_p", 0, 1000, -0.5},
    {"trials_n300", 0, 300, 0.5},         {"trials_n20", 0, 20, 0.5},
    {"normal_n1e6", 0, 1e6, 0.5},         {"waiting_p0.01_n1e4", 0, 1e4, 0.01},
    {"waiting_p0.99_n1e4", 0, 1e4, 0.99},
};

void BM_Split(benchmark::State& state) {
  const SplitPath& path = kPaths[state.range(0)];
  // Settings are reset first so nothing left by an earlier benchmark changes which path the split
  // takes.
  occusim::reset_settings();
  occusim::determ = path.determ;
  occusim::seed_stream(1);
  for (auto _ : state) benchmark::DoNotOptimize(occusim::binoml(path.n, path.p));
  state.SetLabel(path.name);
  // The draws counted by draws_made, averaged over the iterations, give the draws one split costs
  // on this path.
  state.counters["draws/split"] =
      static_cast<double>(occusim::draws_made()) / static_cast<double>(state.iterations());
  occusim::reset_settings();
}
// DenseRange runs the arguments 0 through the entry count minus one, one benchmark per case.
BENCHMARK(BM_Split)->DenseRange(0, sizeof kPaths / sizeof kPaths[0] - 1);

}  // namespace
