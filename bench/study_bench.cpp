// occusim2-study simulate on 10^6 sites x 10 visits (two site covariates, one of them
// categorical, one visit covariate, a tenth of the visits missing), and the baseline of
// writing the same bytes: the files it wrote, held in memory, written again with large
// blocks. bench/study-rate prints the ratio.
//
// Reading a study of tables: 10^5 named sites with a covariate and a visits table of 3 visits per
// site with a visit covariate, read and checked, against the baseline of parsing the same two
// tables alone. Checking the tables costs a constant share of parsing them: the ratio of the two
// stays near 1 as the tables grow (it grew with the number of sites when each row searched the
// sites table).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "study/csv.h"
#include "study/simulate.h"
#include "study/study.h"

namespace {

namespace fs = std::filesystem;

const char* kStudy =
    "model = \"occupancy\"\nsites = 1000000\nvisits = 10\nmissing_visits = 0.1\n"
    "[site_covariates]\nforest = \"normal(0, 1)\"\n"
    "habitat = \"categorical(dry = 0.5, wet = 0.3, mixed = 0.2)\"\n"
    "[visit_covariates]\neffort = \"uniform(0.5, 2)\"\n"
    "[occupancy]\nintercept = 0.4\nforest = 0.8\n\"habitat=wet\" = -1.2\n\"habitat=mixed\" = 0.3\n"
    "[detection]\nintercept = -0.5\neffort = 0.6\n";

const char* kFiles[] = {"sites.csv", "visits.csv", "detections.csv", "truth.csv", "study.json"};

int simulate_into(const std::string& folder) {
  occusim::study::SimulateOptions options;
  options.study = "study.toml";
  options.output = folder;
  options.seed = 1;
  return occusim::study::simulate(options);
}

void BM_StudySimulate(benchmark::State& state) {
  occusim::bench::ScratchDir scratch;
  std::ofstream("study.toml") << kStudy;
  int run = 0;
  for (auto _ : state) {
    const std::string folder = "out" + std::to_string(run++);
    if (simulate_into(folder) != 0) state.SkipWithError("simulate failed");
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StudySimulate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StudyBytes(benchmark::State& state) {
  occusim::bench::ScratchDir scratch;
  std::ofstream("study.toml") << kStudy;
  if (simulate_into("source") != 0) state.SkipWithError("simulate failed");
  std::vector<std::string> contents;
  for (const char* name : kFiles) {
    std::ifstream in(fs::path("source") / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    contents.push_back(text.str());
  }
  fs::remove_all("source");
  int run = 0;
  for (auto _ : state) {
    const std::string folder = "bytes" + std::to_string(run++);
    fs::create_directory(folder);
    for (std::size_t k = 0; k < contents.size(); ++k) {
      const int fd = open((folder + "/" + kFiles[k]).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::string& c = contents[k];
      for (std::size_t at = 0; at < c.size();) {
        const ssize_t n = write(fd, c.data() + at, std::min<std::size_t>(c.size() - at, 1 << 22));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    }
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StudyBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A study whose sites and visits are tables: 'sites' named sites, three visits each.
void write_table_study(int sites) {
  std::ofstream("tables.toml")
      << "model = \"occupancy\"\nsites = \"sites.csv\"\nvisits = \"visits.csv\"\n"
         "[occupancy]\nintercept = 0.4\nforest = 0.8\n[detection]\nintercept = -0.5\n"
         "effort = 0.6\n";
  std::string rows = "site,forest\n", visits = "site,visit,effort\n";
  for (int i = 0; i < sites; ++i) {
    const std::string id = "pond" + std::to_string(i * 7919 % sites);
    rows += id + "," + std::to_string(i % 17 * 0.1 - 0.8) + "\n";
    for (int j = 1; j <= 3; ++j)
      visits += id + "," + std::to_string(j) + "," + std::to_string(0.5 + j * 0.25) + "\n";
  }
  std::ofstream("sites.csv", std::ios::binary) << rows;
  std::ofstream("visits.csv", std::ios::binary) << visits;
}

void BM_StudyReadTables(benchmark::State& state) {
  occusim::bench::ScratchDir scratch;
  write_table_study(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const occusim::study::Study study = occusim::study::read_study("tables.toml");
    benchmark::DoNotOptimize(study.sites);
  }
}
BENCHMARK(BM_StudyReadTables)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_StudyParseTables(benchmark::State& state) {
  occusim::bench::ScratchDir scratch;
  write_table_study(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const occusim::study::CsvTable sites = occusim::study::read_csv("sites.csv");
    const occusim::study::CsvTable visits = occusim::study::read_csv("visits.csv");
    benchmark::DoNotOptimize(sites.cells.size() + visits.cells.size());
  }
}
BENCHMARK(BM_StudyParseTables)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
