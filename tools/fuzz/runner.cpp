/*
 * Runs generated command lines of a target program as child processes, several at a time, each in
 * a fresh directory with a wall-clock deadline and inherited file-size and core-file limits, and
 * sorts every end into a kind. Fuzzer::run makes a temporary base directory, blocks SIGCHLD and
 * sets the limits. It then alternates launch and wait_some. launch generates line index, prepares
 * its work directory and any output fault, and spawns the program with standard error sent to a
 * file. wait_some sleeps until a child ends or the nearest deadline, reaps finished children
 * through done and kills late ones. done classifies the run and tallies it by end and family;
 * summary prints the counts and every failing line.
 */
#include "fuzz/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "fuzz/line.h"

// The process environment, which child_environment copies for the runs.
extern char** environ;

namespace fuzz {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Exit status the sanitizers are told to use, so a report is recognised by status too.
constexpr int kSanitizerStatus = 86;

// The order matters: done treats every end from Crash on as a failure, and summary's kNames is
// indexed in this order.
enum class End { Success, Refused, FileLimit, Crash, Sanitizer, Timeout, Odd };

// detail stays empty for Success, Refused and FileLimit; the other ends carry a reason or an
// excerpt of standard error.
struct Result {
  End end = End::Success;
  std::string detail;
};

// Any of these anywhere on standard error makes the run a sanitizer report, whatever its exit
// status.
const char* const kSanitizerMarks[] = {"runtime error:",  "AddressSanitizer",
                                       "LeakSanitizer",   "UndefinedBehaviorSanitizer",
                                       "ThreadSanitizer", "MemorySanitizer"};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first lines of the text from 'from' on, for the report.
std::string excerpt(const std::string& text, size_t from, int lines) {
  size_t end = from;
  for (int i = 0; i < lines && end != std::string::npos && end < text.size(); ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  std::string part = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  // Long excerpts are cut to 600 characters so one report cannot flood the summary.
  if (part.size() > 600) part = part.substr(0, 600) + "...";
  return part;
}

// True when the run left its directory as it found it: empty, or holding only the fault that
// was set up (the link still a link, the directory still empty).
bool untouched(const fs::path& dir, int fault) {
  // An error from any filesystem call stays in ec and makes the result false.
  std::error_code ec;
  size_t entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    ++entries;
    // With no fault, any entry means touched; with a fault, the only entry allowed is the fault's
    // own name.
    if (fault < 0 || entry.path().filename() != kFaults[fault].name) return false;
    const fs::file_status status = fs::symlink_status(entry.path(), ec);
    // symlink_status does not follow the link, so a full-device fault must still be a symlink; a
    // directory fault must still be an empty directory.
    if (kFaults[fault].full_device ? !fs::is_symlink(status)
                                   : !fs::is_directory(status) || !fs::is_empty(entry.path(), ec)) {
      return false;
    }
  }
  // E.g. a directory fault whose empty directory is the only entry gives entries 1 and true.
  return !ec && entries == (fault < 0 ? 0u : 1u);
}

// True when the text holds a failed-file line "occusim.xxx: reason".
bool reports_a_file(const std::string& err) {
  // A name counts only at the start of a line, so the same text inside another message does not
  // match.
  for (const char* name : {"occusim.sdh: ", "occusim.inp: ", "occusim.tmp: ", "occusim.truth: "}) {
    const size_t at = err.find(name);
    if (at != std::string::npos && (at == 0 || err[at - 1] == '\n')) return true;
  }
  return false;
}

// How a finished run ended; 'killed' when it hit the time limit. A valid line ('valid') must
// run: status 0, or status 1 with a failed-file line when an output fault was set up.
Result classify(int wstatus, bool killed, const fs::path& work, int fault, bool valid,
                const std::string& err) {
  Result r;
  // Checked first because a killed run also ends by SIGKILL and would otherwise count as a crash.
  if (killed) {
    r.end = End::Timeout;
    r.detail = "no end within the time limit";
    return r;
  }
  // Marks come before the status, so a report counts even when the status looks ordinary.
  for (const char* mark : kSanitizerMarks) {
    const size_t at = err.find(mark);
    if (at != std::string::npos) {
      // The excerpt starts at the start of the line that holds the mark and takes up to 4 lines.
      const size_t line_start = err.rfind('\n', at);
      r.end = End::Sanitizer;
      r.detail = excerpt(err, line_start == std::string::npos ? 0 : line_start + 1, 4);
      return r;
    }
  }
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    // SIGXFSZ comes from the file-size limit set in run, an expected end rather than a crash.
    if (sig == SIGXFSZ) {
      r.end = End::FileLimit;
      return r;
    }
    r.end = End::Crash;
    r.detail = std::string("signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")";
    return r;
  }
  const int status = WEXITSTATUS(wstatus);
  if (status == kSanitizerStatus) {
    r.end = End::Sanitizer;
    r.detail = "sanitizer exit status " + std::to_string(status);
    return r;
  }
  // A refusal is one line "occusim2: ...", status 1, before any file is touched; only the
  // allocation failures come after the files are open.
  const bool refusal = err.rfind("occusim2: ", 0) == 0;
  // True only for a single line ending in its one newline: "a\n" has find 1 == size - 1, "a\nb\n"
  // has 1 != 3, and text without a newline has npos.
  const bool one_line = !err.empty() && err.find('\n') == err.size() - 1;
  r.end = status == 0 ? End::Success : End::Refused;
  // The first check that matches makes the end Odd; if none does, status 0 stays Success and
  // status 1 stays Refused.
  if (status != 0 && status != 1) {
    r.end = End::Odd;
    r.detail = "exit status " + std::to_string(status);
  } else if (status == 1 && err.empty()) {
    r.end = End::Odd;
    r.detail = "exit status 1 with nothing on the standard error stream";
  } else if (refusal && status == 0) {
    r.end = End::Odd;
    r.detail = "a refusal with exit status 0: " + excerpt(err, 0, 1);
  } else if (refusal && !one_line) {
    r.end = End::Odd;
    r.detail = "a refusal of more than one line: " + excerpt(err, 0, 3);
  } else if (status == 0 && reports_a_file(err)) {
    r.end = End::Odd;
    r.detail = "exit status 0 over a file that failed: " + excerpt(err, 0, 2);
  } else if (refusal && err.find("allocate") == std::string::npos && !untouched(work, fault)) {
    r.end = End::Odd;
    r.detail = "a refusal after output files were touched: " + excerpt(err, 0, 1);
  } else if (valid && status != 0 && (fault < 0 || !reports_a_file(err))) {
    r.end = End::Odd;
    r.detail = "a valid line did not run: " + excerpt(err, 0, 2);
  }
  return r;
}

// One child in flight. dir is removed in done, and killed keeps SIGKILL from being sent twice and
// tells classify that the run timed out.
struct Running {
  pid_t pid = -1;
  uint64_t index = 0;
  Line line;
  fs::path dir;
  Clock::time_point deadline;
  bool killed = false;
};

// Environment of the runs: the sanitizers keep the caller's options and report with their
// own exit status. LeakSanitizer's scan at exit costs more than most runs, so it is left on
// only in the runs that 'leaks' says.
std::vector<std::string> child_environment(bool leaks) {
  std::vector<std::string> env;
  bool asan = false;
  bool ubsan = false;
  // With leaks false, an absent ASAN_OPTIONS becomes
  // "ASAN_OPTIONS=detect_leaks=1:exitcode=86:detect_leaks=0".
  const std::string tail = ":exitcode=" + std::to_string(kSanitizerStatus);
  const std::string asan_tail = tail + (leaks ? "" : ":detect_leaks=0");
  // Existing ASAN_OPTIONS and UBSAN_OPTIONS entries get the tail appended; every other variable is
  // copied as is.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += asan_tail;
      asan = true;
    } else if (entry.rfind("UBSAN_OPTIONS=", 0) == 0) {
      entry += tail;
      ubsan = true;
    }
    env.push_back(entry);
  }
  // When the caller set none, defaults with the same tail are added, so every run reports with
  // kSanitizerStatus.
  if (!asan) env.push_back("ASAN_OPTIONS=detect_leaks=1" + asan_tail);
  if (!ubsan) env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" + tail);
  return env;
}

class Fuzzer {
 public:
  explicit Fuzzer(const Settings& s)
      : s_(s), env_{child_environment(false), child_environment(true)} {
    for (int leaks = 0; leaks < 2; ++leaks) {
      for (std::string& e : env_[leaks]) envp_[leaks].push_back(e.data());
      envp_[leaks].push_back(nullptr);
    }
  }

  int run() {
    std::string pattern = (fs::temp_directory_path() / "fuzz_cli-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("fuzz_cli: mkdtemp");
      return 2;
    }
    base_ = pattern;
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    // SIGCHLD is blocked so that sigtimedwait in wait_some can take it; the old mask is given to
    // each child and restored at the end.
    sigprocmask(SIG_BLOCK, &chld, &old_mask_);
    // The runs inherit these: a file-size limit (SIGXFSZ then ends a run) and no core files.
    const rlimit fsize{s_.file_limit, s_.file_limit};
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) {
      std::perror("fuzz_cli: setrlimit");
      return 2;
    }
    // Ignored here so this process survives the limit; launch resets SIGXFSZ to default in each
    // child, so the limit ends only that run.
    signal(SIGXFSZ, SIG_IGN);
    const Clock::time_point start = Clock::now();
    uint64_t next = 0;
    // Keeps up to jobs children running, refilling after each wait, until all count lines have
    // been launched and reaped.
    while (next < s_.count || !running_.empty()) {
      while (running_.size() < s_.jobs && next < s_.count) {
        if (!launch(next++)) return finish_early();
      }
      wait_some(chld);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    std::error_code ec;
    fs::remove_all(base_, ec);
    return summary(seconds);
  }

 private:
  bool launch(uint64_t index) {
    Running r;
    r.index = index;
    r.line = generate(s_.seed, index);
    // The stderr file sits beside work, not in it, so untouched never counts it.
    r.dir = base_ / std::to_string(index);
    const fs::path work = r.dir / "work";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) {
      std::fprintf(stderr, "fuzz_cli: cannot create %s: %s\n", work.c_str(), ec.message().c_str());
      return false;
    }
    // The fault is set up before the spawn: under the fault's name in work, either a symlink to
    // /dev/full or a directory.
    if (r.line.fault >= 0) {
      const fs::path target = work / kFaults[r.line.fault].name;
      if (kFaults[r.line.fault].full_device) {
        fs::create_symlink("/dev/full", target, ec);
      } else {
        fs::create_directory(target, ec);
      }
      if (ec) {
        std::fprintf(stderr, "fuzz_cli: cannot set up %s: %s\n", kFaults[r.line.fault].shell,
                     ec.message().c_str());
        return false;
      }
    }
    std::vector<std::string> args = {s_.program};
    for (const Word& w : r.line.words) args.push_back(w.text);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err_path = (r.dir / "stderr").string();
    const std::string work_path = work.string();
    // With leak_every 8, indices 0, 8, 16 and so on get leak checks; leak_every 0 turns them off
    // for every run.
    const bool leaks = s_.leak_every > 0 && index % s_.leak_every == 0;
    // posix_spawn, not fork: no copy of this process's (sanitizer-sized) page tables. The
    // limits were set on this process and are inherited.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null; standard error goes to the run's own file, which
    // done reads.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The child starts in work, so relative output files land there.
    posix_spawn_file_actions_addchdir_np(&actions, work_path.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    // The child gets SIGXFSZ back at default and the signal mask from before SIGCHLD was blocked.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &old_mask_);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp_[leaks ? 1 : 0].data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // A spawn error is returned false, and run then ends everything through finish_early.
    if (error != 0) {
      std::fprintf(stderr, "fuzz_cli: cannot run %s: %s\n", argv[0], std::strerror(error));
      return false;
    }
    r.pid = pid;
    // time_limit is seconds as a double, so 20.0 gives a deadline 20 s after the spawn.
    r.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(s_.time_limit));
    running_.push_back(std::move(r));
    return true;
  }

  void wait_some(const sigset_t& chld) {
    Clock::time_point nearest = Clock::time_point::max();
    for (const Running& r : running_) nearest = std::min(nearest, r.deadline);
    // Waits until the nearest deadline, held between 0 and 100 ms, so tv_sec can stay 0; a
    // deadline 30 ms away gives 30 000 000 ns.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(nearest - Clock::now());
    wait = std::clamp(wait, std::chrono::nanoseconds(0), std::chrono::nanoseconds(100000000));
    timespec ts{0, static_cast<long>(wait.count())};
    // Returns early when SIGCHLD is pending. Several children may end for one signal, so the loop
    // below reaps until none is left.
    sigtimedwait(&chld, nullptr, &ts);
    int wstatus = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &wstatus, WNOHANG)) > 0) {
      auto it = std::find_if(running_.begin(), running_.end(),
                             [&](const Running& r) { return r.pid == pid; });
      // A pid that is not in running_ is skipped.
      if (it == running_.end()) continue;
      done(*it, wstatus);
      running_.erase(it);
    }
    const Clock::time_point now = Clock::now();
    for (Running& r : running_) {
      // Killed children stay in running_ until they are reaped.
      if (!r.killed && now >= r.deadline) {
        kill(r.pid, SIGKILL);
        r.killed = true;
      }
    }
  }

  void done(const Running& r, int wstatus) {
    const std::string err = read_text(r.dir / "stderr");
    // Exit status 125 or 127 with nothing on standard error counts as a run that could not start
    // the program; the run is still classified below.
    if (WIFEXITED(wstatus) && (WEXITSTATUS(wstatus) == 125 || WEXITSTATUS(wstatus) == 127) &&
        err.empty()) {
      ++setup_failures_;
    }
    const Result result =
        classify(wstatus, r.killed, r.dir / "work", r.line.fault, r.line.valid, err);
    ++ends_[result.end];
    if (r.line.valid) ++valid_lines_;
    Family& f = families_[r.line.family];
    ++f.lines;
    if (result.end == End::Success) ++f.success;
    if (result.end == End::Refused) ++f.refused;
    if (result.end == End::FileLimit) ++f.file_limit;
    // Every end from Crash on is a failure; its command is shell-quoted and prefixed with the
    // fault's setup in parentheses.
    if (result.end >= End::Crash) {
      std::string command = shell_quoted(r.line.words);
      if (r.line.fault >= 0)
        command = std::string("(") + kFaults[r.line.fault].shell + ") " + command;
      failures_.push_back({r.index, command, result});
    }
    std::error_code ec;
    // Each run's directory is removed once it ends, so only runs in flight use disk.
    fs::remove_all(r.dir, ec);
  }

  // Sends SIGKILL to every child, waits for each so none is left, removes the base directory and
  // returns 2.
  int finish_early() {
    for (Running& r : running_) kill(r.pid, SIGKILL);
    while (!running_.empty()) {
      waitpid(running_.back().pid, nullptr, 0);
      running_.pop_back();
    }
    std::error_code ec;
    fs::remove_all(base_, ec);
    return 2;
  }

  int summary(double seconds) {
    std::printf("fuzz_cli: seed %llu, %llu lines, %zu jobs, %.1f s, program %s\n",
                static_cast<unsigned long long>(s_.seed), static_cast<unsigned long long>(s_.count),
                s_.jobs, seconds, s_.program.c_str());
    std::printf("  ends: exit 0 %llu, exit 1 %llu, file-size limit %llu\n", count(End::Success),
                count(End::Refused), count(End::FileLimit));
    std::printf("  valid lines (must run): %llu\n", valid_lines_);
    std::printf("  by family (lines, exit 0, exit 1, file-size limit):\n");
    for (const auto& [name, f] : families_) {
      std::printf("    %-12s %6llu %6llu %6llu %6llu\n", name.c_str(), f.lines, f.success,
                  f.refused, f.file_limit);
    }
    std::printf("  crashes %llu, sanitizer reports %llu, runs without end %llu, odd ends %llu\n",
                count(End::Crash), count(End::Sanitizer), count(End::Timeout), count(End::Odd));
    if (setup_failures_ > 0) {
      std::printf("  %llu runs could not start the program\n", setup_failures_);
    }
    // Indexed by End; the first three are empty because only ends from Crash on reach failures_.
    static const char* const kNames[] = {"",       "",       "", "crash", "sanitizer report",
                                         "no end", "odd end"};
    for (const Failure& f : failures_) {
      std::printf("FAIL [%s] line %llu: %s\n", kNames[static_cast<int>(f.result.end)],
                  static_cast<unsigned long long>(f.index), f.command.c_str());
      if (!f.result.detail.empty()) {
        std::string detail = f.result.detail;
        // Excerpts often end in a newline; it is dropped so printf's own newline leaves no blank
        // line.
        if (!detail.empty() && detail.back() == '\n') detail.pop_back();
        std::printf("    %s\n", detail.c_str());
      }
    }
    // Exit 1 for any failing run or any run that could not start the program.
    return failures_.empty() && setup_failures_ == 0 ? 0 : 1;
  }

  // An end that never occurred has no map entry and counts 0.
  unsigned long long count(End e) const {
    const auto it = ends_.find(e);
    return it == ends_.end() ? 0 : it->second;
  }

  struct Family {
    unsigned long long lines = 0, success = 0, refused = 0, file_limit = 0;
  };
  struct Failure {
    uint64_t index;
    std::string command;
    Result result;
  };

  Settings s_;
  std::vector<std::string> env_[2];
  std::vector<char*> envp_[2];
  fs::path base_;
  sigset_t old_mask_{};
  std::vector<Running> running_;
  std::map<End, unsigned long long> ends_;
  std::map<std::string, Family> families_;
  std::vector<Failure> failures_;
  unsigned long long setup_failures_ = 0;
  unsigned long long valid_lines_ = 0;
};

}  // namespace

// A fresh Fuzzer for each call, so no counts carry over between calls.
int run(const Settings& settings) {
  return Fuzzer(settings).run();
}

}  // namespace fuzz
