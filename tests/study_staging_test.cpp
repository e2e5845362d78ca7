// occusim2-study's output folder is all or nothing: a write that fails, or a signal in the
// middle of a run, leaves no folder and no staging files behind; an empty folder is filled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "study_support.h"

namespace {

using occusim::study::testing::fresh_folder;
using occusim::study::testing::run_study;
using occusim::study::testing::slurp;
using occusim::study::testing::write_text;
namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Starts occusim2-study in 'folder' with its streams to files there; 'limit' > 0 caps the
// size of any file it writes, with SIGXFSZ ignored (the write fails with EFBIG) or, with
// 'xfsz_default', left to end the process as a shell's `ulimit -f` leaves it.
pid_t start(const fs::path& folder, const std::vector<std::string>& args, rlim_t limit = 0,
            bool xfsz_default = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout) || !freopen("stderr.txt", "w", stderr)) _exit(127);
    if (limit > 0) {
      signal(SIGXFSZ, xfsz_default ? SIG_DFL : SIG_IGN);
      const rlimit cap{limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
    }
    std::vector<char*> argv{const_cast<char*>(OCCUSIM2_STUDY_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(OCCUSIM2_STUDY_BIN, argv.data());
    _exit(127);
  }
  return pid;
}

TEST(StudyStaging, AFailedWriteLeavesNothing) {
  const fs::path folder = fresh_folder();
  write_text(folder / "study.toml",
             "sites = 100\nvisits = 3\n[occupancy]\nintercept = 0\n[detection]\nintercept = 0\n");
  // sites.csv and visits.csv fit under the cap; 10 replicates of detections do not.
  const pid_t pid = start(
      folder, {"simulate", "study.toml", "-o", "out", "--seed", "1", "--replicates", "10"}, 20000);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(folder / "stderr.txt"), "occusim2-study: out/detections.csv: File too large\n");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"stderr.txt", "study.toml"}));
}

// Under `ulimit -f` a write past the limit raises SIGXFSZ, which would end the run and leave
// its staging folder: the tool takes the failed write instead. Here visits.csv, written beside
// the replicates, is the file that passes the cap.
TEST(StudyStaging, AFileSizeLimitLeavesNothing) {
  const fs::path folder = fresh_folder();
  write_text(folder / "study.toml",
             "sites = 200\nvisits = 10\n[visit_covariates]\neffort = \"uniform(0.5, 2)\"\n"
             "[occupancy]\nintercept = 0\n[detection]\nintercept = 0\neffort = 1\n");
  const pid_t pid =
      start(folder, {"simulate", "study.toml", "-o", "out", "--seed", "1"}, 40000, true);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(folder / "stderr.txt"), "occusim2-study: out/visits.csv: File too large\n");
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"stderr.txt", "study.toml"}));
}

TEST(StudyStaging, ASignalLeavesNothing) {
  const fs::path folder = fresh_folder();
  write_text(
      folder / "study.toml",
      "sites = 100000\nvisits = 10\n[occupancy]\nintercept = 0\n[detection]\nintercept = 0\n");
  fs::create_directory(folder / "out");  // an empty target survives as it was
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t pid = start(
        folder, {"simulate", "study.toml", "-o", "out", "--seed", "1", "--replicates", "100000"});
    // Wait until the run is writing detections in its staging folder (no time limit is part
    // of the test: the run would take hours), then stop it.
    bool writing = false;
    for (int k = 0; k < 6000 && !writing; ++k) {
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".out.partial-", 0) == 0 &&
            fs::exists(e.path() / "detections.csv"))
          writing = true;
      if (!writing) usleep(10000);
    }
    ASSERT_TRUE(writing);
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(entries(folder), (std::vector<std::string>{"out", "stderr.txt", "study.toml"}))
        << signal_number;
  }
  // The same run, complete, fills the empty folder.
  const auto run = run_study({"simulate", "study.toml", "-o", "out", "--seed", "1"}, {}, folder);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(fs::exists(folder / "out" / "detections.csv"));
}

// "out/" names the folder "out", new or empty.
TEST(StudyStaging, ATrailingSlashNamesTheSameFolder) {
  const std::string study =
      "sites = 2\nvisits = 1\n[occupancy]\nintercept = 0\n[detection]\nintercept = 0\n";
  const auto fresh =
      run_study({"simulate", "study.toml", "-o", "out/", "--seed", "1"}, {{"study.toml", study}});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.entries().size(), 7u);
  EXPECT_TRUE(fs::exists(fresh.folder / "out" / "truth.csv"));
  const fs::path folder = fresh_folder();
  fs::create_directory(folder / "empty");
  const auto empty = run_study({"simulate", "study.toml", "-o", "empty//", "--seed", "1"},
                               {{"study.toml", study}}, folder);
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(fs::exists(folder / "empty" / "truth.csv"));
}

}  // namespace
