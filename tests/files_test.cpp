// Files are complete or absent, end to end: each fault of a hostile environment (closed
// standard descriptors, a full console, a working file that gives back no rows, a failed
// allocation, a signal in the middle of a run, a second run in the same directory, a full
// device) is run in a directory that holds the files of an earlier run. A failed run leaves
// those exactly as they were and no new file beside them; a run that succeeds publishes
// exactly the files of the same run without the fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/occusim2.h"
#include "settings/settings.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define OCCUSIM2_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OCCUSIM2_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using occusim::testing::format;
using occusim::testing::Outcome;
using occusim::testing::read_file;
using occusim::testing::run_binary;
using occusim::testing::words;

// What a directory holds: regular files by content, links as "-> target".
using Listing = std::map<std::string, std::string>;

const Listing kEarlier = {{"occusim.inp", "earlier list\n"}, {"occusim.sdh", "earlier data\n"}};

fs::path fresh_directory() {
  std::string pattern = (fs::temp_directory_path() / "occusim2-files-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A file's text in a listing: past 64 KiB it is cut, so that a failure message stays readable.
std::string listed(std::string text) {
  if (text.size() > (64u << 10)) {
    text = text.substr(0, 64u << 10) + format("... (%zu bytes in all)", text.size());
  }
  return text;
}

// A fresh directory holding the files of an earlier run; removed with everything in it.
class Directory {
 public:
  Directory() : path_(fresh_directory()) {
    for (const auto& [name, text] : kEarlier) std::ofstream(path_ / name) << text;
  }
  ~Directory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  const fs::path& path() const { return path_; }
  Listing listing() const {
    Listing result;
    for (const auto& entry : fs::directory_iterator(path_)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_symlink()) {
        result[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_directory()) {
        result[name] = "<directory>";
      } else {
        result[name] = listed(read_file(entry.path().string()));
      }
    }
    return result;
  }

 private:
  fs::path path_;
};

// How the run's standard streams are set up: captured in files, closed, or on /dev/full.
enum class Console { kCaptured, kErrorClosed, kBothClosed, kOutputClosed, kOutputFull };

struct Finished {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// The binary running in a directory; guarded by limits, so that a run that would not stop
// dies of SIGXCPU or SIGXFSZ instead of running for hours or filling the disk.
class Child {
 public:
  Child(const fs::path& dir, const std::vector<std::string>& args, Console console,
        rlim_t address_space = RLIM_INFINITY)
      : console_(fresh_directory()) {
    const std::string out = (console_ / "stdout").string();
    const std::string err = (console_ / "stderr").string();
    std::vector<std::string> storage = {"occusim2"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    // The signals the tests send act as they would in a terminal, even when the tests run
    // where they are ignored or blocked (a background job of a shell ignores SIGINT).
    sigset_t sent;
    sigemptyset(&sent);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      std::signal(s, SIG_DFL);
      sigaddset(&sent, s);
    }
    sigprocmask(SIG_UNBLOCK, &sent, nullptr);
    if (chdir(dir.c_str()) != 0) _exit(126);
    const bool out_open = console == Console::kCaptured || console == Console::kErrorClosed;
    const bool err_open = console != Console::kErrorClosed && console != Console::kBothClosed;
    const int out_fd = console == Console::kOutputFull
                           ? open("/dev/full", O_WRONLY)
                           : open(out.c_str(), O_WRONLY | O_CREAT, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT, 0644);
    if (out_fd < 3 || err_fd < 3) _exit(126);
    if (out_open || console == Console::kOutputFull) dup2(out_fd, 1);
    if (err_open) dup2(err_fd, 2);
    close(out_fd);
    close(err_fd);
    if (!out_open && console != Console::kOutputFull) close(1);
    if (!err_open) close(2);
    // Guards against a run that never stops. The long runs write about a gigabyte a second,
    // so the file bound leaves a busy machine a second to deliver the test's signal.
    limit(RLIMIT_CPU, 20);
    limit(RLIMIT_FSIZE, 1u << 30);
    limit(RLIMIT_AS, address_space);
    execv(OCCUSIM2_BIN, argv.data());
    _exit(127);
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(console_, ec);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void signal(int number) const { kill(pid_, number); }
  Finished wait() {
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    waited_ = true;
    Finished f;
    f.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    f.out = read_file((console_ / "stdout").string());
    f.err = read_file((console_ / "stderr").string());
    return f;
  }

 private:
  static void limit(int resource, rlim_t value) {
    rlimit current{};
    getrlimit(resource, &current);
    current.rlim_cur = std::min(value, current.rlim_max);
    setrlimit(resource, &current);
  }
  fs::path console_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

Finished run_in(const Directory& dir, const std::string& line, Console console = Console::kCaptured,
                rlim_t address_space = RLIM_INFINITY) {
  Child child(dir.path(), words(line), console, address_space);
  return child.wait();
}

// The earlier files, as they were, beside the files a run leaves on purpose.
Listing earlier_and(const Listing& extra) {
  Listing expected = kEarlier;
  for (const auto& [name, text] : extra) expected[name] = text;
  return expected;
}

// The files of a clean run of 'line' in an empty directory, as a listing shows them.
Listing published(const Outcome& clean) {
  Listing files;
  for (const auto& [name, text] : clean.files) {
    if (text.has_value()) files[name] = listed(*text);
  }
  return files;
}

constexpr const char* kBreeding = "1 100 0.5 0.4 0.5 0.6 0.8 MULTISTATE";
constexpr const char* kSingle = "3 100 0.5 0.3 0.4 0.5";
// A deterministic breeding-state tree of 18 occasions: hours of computing and writing.
constexpr const char* kLongTree =
    "18 1000 0.5 0.4 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 "
    "0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 "
    "0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 0.8 MULTISTATE";

// Console faults and faults of the working file. 'published' runs write exactly the files and
// console lines of a clean run; the others fail and leave the earlier files.
TEST(AllOrNothing, ConsoleAndWorkingFileFaults) {
  struct Case {
    const char* fault;
    std::string line;
    Console console;
    const char* prepare;  // shell run in the directory first
    bool published;
    int status;
    std::string err;
  };
  const Outcome breeding = run_binary(words(std::string(kBreeding) + " LIST"));
  const std::string& rows = breeding.file("occusim.tmp");
  const Case cases[] = {
      // The first file opened would take descriptor 2 and receive the run report.
      {"2>&-", kSingle, Console::kErrorClosed, "", true, 0, ""},
      {">&- 2>&-", kSingle, Console::kBothClosed, "", true, 0, ""},
      // The LIST echo would land in the list file: it fills the console's buffer several
      // times before that file is closed.
      {">&-, LIST",
       "6 100 0.5 0.4 0.5 0.5 0.5 0.5 0.5 0.5 0.6 0.6 0.6 0.6 0.6 0.6 0.8 0.8 0.8 0.8 0.8 0.8 "
       "MULTISTATE LIST",
       Console::kOutputClosed, "", true, 0, ""},
      {"> /dev/full, LIST", std::string(kBreeding) + " LIST", Console::kOutputFull, "", false, 1,
       "occusim2: the standard output cannot be written: No space left on device\n"},
      {"occusim.tmp -> /dev/null", kBreeding, Console::kCaptured, "ln -s /dev/null occusim.tmp",
       false, 1,
       format("occusim2: occusim.tmp read back 0 rows (0 bytes) where this run wrote %lld (%zu "
              "bytes)\n",
              static_cast<long long>(std::count(rows.begin(), rows.end(), '\n')), rows.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const Outcome clean = run_binary(words(c.line));
    ASSERT_EQ(clean.status, 0);
    Directory dir;
    if (c.prepare[0] != '\0') {
      const std::string command = "cd '" + dir.path().string() + "' && " + c.prepare;
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const Listing before = dir.listing();
    const Finished r = run_in(dir, c.line, c.console);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.console == Console::kCaptured || c.console == Console::kErrorClosed) {
      EXPECT_EQ(r.out, clean.out);
    }
    if (c.published) {
      EXPECT_EQ(dir.listing(), published(clean));
    } else {
      // The working file stays what it was: a file of the run's rows, or the link.
      Listing left = {
          {"occusim.tmp", before.count("occusim.tmp") != 0 ? before.at("occusim.tmp") : rows}};
      EXPECT_EQ(dir.listing(), earlier_and(left));
    }
  }
}

// A tree that computes for hours stops at the first failed write of its working file (the
// limit on processor time would end a run that went on, with SIGXCPU).
TEST(AllOrNothing, LongTreeStopsAtTheFirstFailedWrite) {
  Directory dir;
  fs::create_symlink("/dev/full", dir.path() / "occusim.tmp");
  const Finished r = run_in(dir, std::string(kLongTree) + " QUIET");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "occusim.tmp: No space left on device\n");
  EXPECT_EQ(dir.listing(), earlier_and({{"occusim.tmp", "-> /dev/full"}}));
}

// Memory for a table that cannot be allocated: the refusal, and the earlier files untouched.
TEST(AllOrNothing, AllocationFailure) {
#ifdef OCCUSIM2_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than ulimit -v allows";
#else
  Directory dir;
  const Finished r =
      run_in(dir, "1 2147483647 0.5 LAMBDA=1 SEED=1 QUIET", Console::kCaptured, 4000000ull << 10);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "n=2147483647 t=1 lam=1.000000 p=0.500000 ix=1\n");
  EXPECT_EQ(r.err, "occusim2: cannot allocate the abundance table for 2147483647 sites\n");
  EXPECT_EQ(dir.listing(), kEarlier);
#endif
}

// A file in the directory that the earlier run did not leave: one this run is writing.
bool run_has_written(const Directory& dir) {
  // Sizes only: reading a file that grows by the megabyte on every poll would slow the poll
  // down while the run goes on. The earlier files are never written in place, so a run has
  // written once a file of its own holds bytes.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (kEarlier.count(entry.path().filename().string()) != 0) continue;
    if (entry.is_regular_file(error) && entry.file_size(error) > 0) return true;
  }
  return false;
}

// Polls until the run in 'dir' has written; the bound only keeps a broken run from hanging
// the test (a sanitizer build on a busy machine is slow to its first block).
bool wait_until_written(const Directory& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!run_has_written(dir) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return run_has_written(dir);
}

// A signal in the middle of a long run, once it has written: the run dies of that signal,
// and the earlier files are as they were, with no file of its own beside them but the
// multistate working file.
TEST(AllOrNothing, InterruptedRun) {
  struct Case {
    int signal;
    const char* line;
    bool working_file;
  } cases[] = {
      // Each would run for many seconds after its first block: the signal always finds it
      // running, however busy the machine.
      {SIGINT, "3 2000000000 0.5 0.3 0.4 0.5 SIMTYPE QUIET", false},
      {SIGTERM, "3 2000000000 0.5 0.3 0.4 0.5 SIMTYPE QUIET", false},
      {SIGHUP, "29 1000000 0.5 LAMBDA=200 SEED=1 QUIET", false},
      {SIGPIPE, "29 1000000 0.5 LAMBDA=200 SEED=1 QUIET", false},
      {SIGTERM, kLongTree, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%s: %s", strsignal(c.signal), c.line));
    Directory dir;
    Child child(dir.path(), words(c.line), Console::kCaptured);
    ASSERT_TRUE(wait_until_written(dir)) << "the run wrote nothing within 60 s";
    child.signal(c.signal);
    const Finished r = child.wait();
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(r.err, "");
    Listing left = dir.listing();
    if (c.working_file) {
      EXPECT_EQ(left.count("occusim.tmp"), 1u);
      left.erase("occusim.tmp");
    }
    EXPECT_EQ(left, kEarlier);
  }
}

// The same signal twice at once, as timeout sends it (to the run, then to its process group)
// and as a terminal's interrupt can reach it: the run dies of it and leaves no file of its
// own. A run whose handler went away as the first signal was delivered could be ended by the
// second before the handler had removed anything. That moment lasts a microsecond or so and
// its place cannot be chosen from outside: against such a handler, the signals below left the
// files of about one run in fifty here (the hundred runs found it in two test runs of three;
// the same burst from a small program found it in 9 runs of 100 with SIGTERM). A handler
// without that moment passes every time: the timing decides only the chance to see a fault.
TEST(AllOrNothing, SameSignalTwiceAtOnce) {
  for (int signal : {SIGTERM, SIGINT}) {
    for (int run = 0; run < 50; ++run) {
      SCOPED_TRACE(format("%s, run %d", strsignal(signal), run));
      Directory dir;
      Child child(dir.path(), words("3 2000000000 0.5 0.3 0.4 0.5 SIMTYPE QUIET"),
                  Console::kCaptured);
      ASSERT_TRUE(wait_until_written(dir)) << "the run wrote nothing within 60 s";
      // A signal every microsecond or two for a millisecond: the run receives the first while
      // running, and the next ones while it takes delivery of it.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      while (std::chrono::steady_clock::now() < end) {
        child.signal(signal);
        const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
        while (std::chrono::steady_clock::now() < next) {
        }
      }
      const Finished r = child.wait();
      EXPECT_EQ(r.status, 128 + signal);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.listing(), kEarlier);
    }
  }
}

// Signals at many points of a short run, from its start to its end: before it has made a file,
// while it writes, as it publishes, after it has published. Whatever the moment, the run
// either finishes with its files, or dies of the signal leaving the earlier files or, once it
// has published, its own; never a file of its own beside them. The points are spread over the
// time a clean run takes on this machine; each outcome is checked whichever it is.
TEST(AllOrNothing, SignalAtAnyPointOfARun) {
  const std::string line = "3 50000 0.5 0.3 0.4 0.5 SIMTYPE SEED=3 QUIET";
  const Outcome clean = run_binary(words(line));
  ASSERT_EQ(clean.status, 0);
  const Listing files = published(clean);
  // How long a run takes from its start to its end, here and now.
  auto took = std::chrono::steady_clock::duration::zero();
  {
    Directory dir;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_in(dir, line).status, 0);
    took = std::chrono::steady_clock::now() - start;
  }
  constexpr int kPoints = 40;
  int before = 0;    // died, the earlier files left
  int late = 0;      // died after publishing
  int finished = 0;  // ended with status 0
  for (int point = 0; point < kPoints; ++point) {
    const int signal = point % 2 == 0 ? SIGTERM : SIGINT;
    // Denser early, where the run starts, creates its files and writes.
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(took * point * point /
                                                                             (kPoints * kPoints));
    SCOPED_TRACE(format("%s after %lld microseconds", strsignal(signal),
                        static_cast<long long>(delay.count())));
    Directory dir;
    Child child(dir.path(), words(line), Console::kCaptured);
    std::this_thread::sleep_for(delay);
    child.signal(signal);
    child.signal(signal);
    const Finished r = child.wait();
    const Listing left = dir.listing();
    if (r.status == 0) {
      EXPECT_EQ(left, files);
      ++finished;
      continue;
    }
    EXPECT_EQ(r.status, 128 + signal);
    if (left == files) {
      ++late;
    } else {
      EXPECT_EQ(left, kEarlier);
      ++before;
    }
  }
  std::printf(
      "[figure] a signal at %d points of a run: %d died before publishing, %d after, %d ended\n",
      kPoints, before, late, finished);
}

// A second run in a directory that a run holds refuses at once and touches nothing; a command
// line that is refused anyway still gives its own refusal. Once the lock is free, the run
// goes through and leaves nothing but its files.
TEST(AllOrNothing, SecondRunInTheSameDirectory) {
  Directory dir;
  const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string multistate = std::string(kBreeding) + " QUIET";
  for (const std::string& line : {std::string(kSingle) + " QUIET", multistate}) {
    SCOPED_TRACE(line);
    const Finished r = run_in(dir, line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "occusim2: another occusim2 run is writing in this directory\n");
    EXPECT_EQ(dir.listing(), kEarlier);
  }
  const Finished refused = run_in(dir, "3 100 0.5 0.3 0.4 0.5 NSTATES=11 QUIET");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "occusim2: NSTATES=11 is outside the limit of 1 to 10\n");
  close(held);
  const Finished r = run_in(dir, multistate);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.listing(), published(run_binary(words(multistate))));
}

// Two real runs: the second starts while the first is writing, and refuses.
TEST(AllOrNothing, TwoRunsAtOnce) {
  Directory dir;
  // The first run computes for hours: it is still running when the second one starts.
  Child first(dir.path(), words(std::string(kLongTree) + " QUIET"), Console::kCaptured);
  ASSERT_TRUE(wait_until_written(dir)) << "the first run wrote nothing within 60 s";
  const Finished second = run_in(dir, std::string(kSingle) + " SEED=2 QUIET");
  first.signal(SIGTERM);
  const Finished r = first.wait();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "occusim2: another occusim2 run is writing in this directory\n");
  EXPECT_EQ(r.status, 128 + SIGTERM);
  Listing left = dir.listing();
  EXPECT_EQ(left.count("occusim.tmp"), 1u);  // the multistate working file stays
  left.erase("occusim.tmp");
  EXPECT_EQ(left, kEarlier);
}

// Names that are not plain files: a link to a file has the file it leads to replaced and
// stays a link; a link to a device is written in place.
TEST(AllOrNothing, NamesThatAreNotPlainFiles) {
  const Outcome clean = run_binary(words(kSingle));
  Directory dir;
  fs::create_directory(dir.path() / "kept");
  std::ofstream(dir.path() / "kept" / "run.sdh") << "earlier data\n";
  fs::remove(dir.path() / "occusim.sdh");
  fs::create_symlink("kept/run.sdh", dir.path() / "occusim.sdh");
  fs::remove(dir.path() / "occusim.inp");
  fs::create_symlink("/dev/null", dir.path() / "occusim.inp");
  const Finished r = run_in(dir, kSingle);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, clean.err);
  const Listing expected = {
      {"kept", "<directory>"}, {"occusim.inp", "-> /dev/null"}, {"occusim.sdh", "-> kept/run.sdh"}};
  EXPECT_EQ(dir.listing(), expected);
  EXPECT_EQ(read_file((dir.path() / "kept" / "run.sdh").string()), clean.file("occusim.sdh"));
  // No temporary file is left beside the file either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "kept"), fs::directory_iterator()),
            1);
}

// run() in one process, again and again: a failed run releases the directory and leaves no
// temporary file, and the next run in the same directory publishes its files.
TEST(AllOrNothing, RepeatedInProcessRuns) {
  Directory dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto run = [](const std::string& line) {
    std::vector<std::string> storage = {"occusim2"};
    for (const auto& w : words(line)) storage.push_back(w);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    occusim::reset_settings();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = occusim::run(static_cast<int>(storage.size()), argv.data());
    testing::internal::GetCapturedStdout();
    return std::make_pair(status, testing::internal::GetCapturedStderr());
  };
  const std::string line = std::string(kBreeding) + " QUIET";
  // The list and data files are staged when the working file gives back no rows.
  fs::create_symlink("/dev/null", "occusim.tmp");
  const auto failed = run(line);
  const Listing after_failure = dir.listing();
  const int held = open(".", O_RDONLY | O_DIRECTORY);
  const int lock = flock(held, LOCK_EX | LOCK_NB);
  close(held);
  fs::remove("occusim.tmp");
  const auto succeeded = run(line);
  const Listing after_success = dir.listing();
  fs::current_path(before);
  EXPECT_EQ(failed.first, 1);
  EXPECT_NE(failed.second, "");
  EXPECT_EQ(after_failure, earlier_and({{"occusim.tmp", "-> /dev/null"}}));
  EXPECT_EQ(lock, 0) << "the failed run still holds the directory";
  EXPECT_EQ(succeeded.first, 0);
  EXPECT_EQ(succeeded.second, "");
  EXPECT_EQ(after_success, published(run_binary(words(line))));
}

// A full device: a 64 KiB tmpfs. The run stops at the first failed write (a multistate tree
// of 18 occasions would otherwise compute for hours), names the file and the real reason, and
// leaves the earlier files.
TEST(AllOrNothing, FullDevice) {
  struct Case {
    std::string line;
    const char* err;
    bool working_file;
  } cases[] = {
      {"-10 100000 0.5 0.3 0.4 0.5 0.3 0.4 0.5 0.3 0.4 0.5 0.3 SEED=3 QUIET",
       "occusim.sdh: No space left on device\n", false},
      {kLongTree + std::string(" QUIET"), "occusim.inp: No space left on device\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Directory dir;
    const fs::path mount_point = dir.path() / "full";
    fs::create_directory(mount_point);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno)
                   << "): the full-device case needs root";
    }
    for (const auto& [name, text] : kEarlier) std::ofstream(mount_point / name) << text;
    Child child(mount_point, words(c.line), Console::kCaptured);
    const Finished r = child.wait();
    Listing left;
    for (const auto& entry : fs::directory_iterator(mount_point)) {
      left[entry.path().filename().string()] = read_file(entry.path().string());
    }
    umount2(mount_point.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    if (c.working_file) {
      EXPECT_EQ(left.count("occusim.tmp"), 1u);
      left.erase("occusim.tmp");
    }
    EXPECT_EQ(left, kEarlier);
  }
}

}  // namespace
