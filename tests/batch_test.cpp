// Replicates in one process (src/batch.cpp): each replicate's files, console text and status
// against a separate run of the binary with the same seed word, for models of every family
// run one after another in this process; the report lines; and the process's own streams,
// descriptors and working directory left as they were.
#include "batch/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;
using occusim::Batch;
using occusim::run_batch;
using occusim::testing::read_file;
using occusim::testing::run_binary;
using occusim::testing::words;

namespace {

fs::path fresh_directory() {
  std::string pattern = (fs::temp_directory_path() / "occusim2-batch-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Runs 'batch' in this process with its report written to a file; returns the report.
std::string report_of(const Batch& batch, int& status) {
  const fs::path report = fs::path(batch.out) / "report";
  const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  status = run_batch(batch, fd);
  close(fd);
  return read_file(report.string());
}

struct Case {
  const char* args;
  const char* report;  // the report lines of replicates 1 and 2
};

TEST(Batch, EveryReplicateIsTheSeparateRunOfItsSeed) {
  const Case cases[] = {
      {"-3 10 0.6 0.5 0.4 0.3 0.7 0.6 0.5 0.4 0.3 0.6 0.5 0.4 0.8 0.7 0.6 0.5 0.4 0.3 2SP",
       "1\t0\t\n2\t0\t\n"},
      {"-4 25 0.6 0.4 0.5 0.6 0.7 SIMTYPE=2 NCOVS=2 0.5 -0.3", "1\t0\t\n2\t0\t\n"},
      {"-2 15 0.5 0.4 0.5 0.5 0.6 0.6 0.8 0.8 MULTISTATE LIST", "1\t0\t\n2\t0\t\n"},
      {"-4 30 0.5 LAMBDA=2.5 QUIET", "1\t0\t\n2\t0\t\n"},
      {"-5 30 0.6 0.4 0.5 0.6 0.7 0.3 0.2 0.1 0.2 0.3 0.4 0.5 0.6 0.7", "1\t0\t\n2\t0\t\n"},
      {"-30 10 0.5 0.5", "1\t1\tT must be < 30\n2\t1\tT must be < 30\n"},
      {"-2 5",
       "1\t1\tp(i,r,s)= [cap in r @ i] [true state=s]\n"
       "2\t1\tp(i,r,s)= [cap in r @ i] [true state=s]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Batch batch;
    batch.out = fresh_directory().string();
    batch.base = 40;
    batch.first = 1;
    batch.last = 2;
    batch.args = words(c.args);
    int status = -1;
    const std::string report = report_of(batch, status);
    EXPECT_EQ(report, c.report);
    const bool failing = std::string(c.report).find("\t1\t") != std::string::npos;
    EXPECT_EQ(status, failing ? 1 : 0);
    EXPECT_FALSE(fs::exists(fs::path(batch.out) / "rep000000"));
    for (long long i = 1; i <= 2; ++i) {
      std::vector<std::string> args = batch.args;
      args.push_back("SEED=" + std::to_string(40 + i));
      const auto separate = run_binary(args);
      const fs::path dir = fs::path(batch.out) / occusim::replicate_directory(i);
      EXPECT_EQ(read_file((dir / "stdout.txt").string()), separate.out);
      EXPECT_EQ(read_file((dir / "stderr.txt").string()), separate.err);
      // The status: the run's exit status, its seed and the size of each of its files.
      std::map<std::string, size_t> sizes = {{"stdout.txt", separate.out.size()},
                                             {"stderr.txt", separate.err.size()}};
      for (const auto& [name, content] : separate.files) {
        if (content.has_value()) sizes[name] = content->size();
      }
      std::string expected_status =
          std::to_string(separate.status) + "\nseed " + std::to_string(40 + i) + "\n";
      for (const auto& [name, size] : sizes) {
        expected_status += "size " + name + " " + std::to_string(size) + "\n";
      }
      EXPECT_EQ(read_file((dir / "status").string()), expected_status + "end\n");
      for (const auto& [name, content] : separate.files) {
        EXPECT_EQ(fs::exists(dir / name), content.has_value()) << name;
        if (content.has_value()) {
          EXPECT_EQ(read_file((dir / name).string()), *content) << name;
        }
      }
    }
    fs::remove_all(batch.out);
  }
}

// Identity of what descriptor 'fd' points to.
std::pair<dev_t, ino_t> identity(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Like every installed program, the batch runner answers --version with its name and the
// project's version, and --help with its usage, both with status 0.
TEST(Batch, VersionAndHelp) {
  const std::string program = (fs::path(OCCUSIM2_BIN).parent_path() / "occusim2-batch").string();
  const auto output = [&](const char* option, int& status) {
    std::string text;
    FILE* pipe = popen((program + " " + option + " 2>&1").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    status = pclose(pipe);
    return text;
  };
  int status = -1;
  EXPECT_EQ(output("--version", status), "occusim2-batch " OCCUSIM2_VERSION "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output("--help", status).rfind("usage: occusim2-batch -s SEED", 0), 0u);
  EXPECT_EQ(status, 0);
}

TEST(Batch, LeavesTheProcessAsItFoundIt) {
  const auto out = identity(STDOUT_FILENO);
  const auto err = identity(STDERR_FILENO);
  const int descriptors = open_descriptors();
  const fs::path cwd = fs::current_path();
  Batch batch;
  batch.out = fresh_directory().string();
  batch.last = 49;
  batch.args = words("-3 20 0.5 0.5 0.5 0.5");
  int status = -1;
  const std::string report = report_of(batch, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 50);
  EXPECT_EQ(identity(STDOUT_FILENO), out);
  EXPECT_EQ(identity(STDERR_FILENO), err);
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(fs::current_path(), cwd);
  fs::remove_all(batch.out);
}

// A directory that cannot be made is that replicate's failure, with the reason, and the
// others still run.
TEST(Batch, ADirectoryThatCannotBeMadeFailsItsReplicateOnly) {
  Batch batch;
  batch.out = fresh_directory().string();
  batch.last = 2;
  batch.args = words("-3 20 0.5 0.5 0.5 0.5");
  std::ofstream((fs::path(batch.out) / "rep000001").string()) << "a file\n";
  int status = -1;
  const std::string report = report_of(batch, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(report, "0\t0\t\n1\t1\trep000001: Not a directory\n2\t0\t\n");
  fs::remove_all(batch.out);
}

}  // namespace
