// Worker processes and their report lines "i<TAB>status<TAB>reason", one per replicate in the
// order of its chunk; a progress line rewritten in place; stop signals through a pipe.
#include "replicates/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "batch/batch.h"
#include "batch/replicate_status.h"

namespace occusim {

namespace {

// The first stop signal's number. Only the handler sets it; the loop and stop_requested read it.
volatile sig_atomic_t stop_signal_number = 0;
// The handler writes a byte to [1], so poll in run_workers wakes at once instead of after its 100
// ms timeout. The pipe is nonblocking, so the handler's write never blocks and the drain loop
// ends.
int signal_pipe[2] = {-1, -1};
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Keeps only the first signal. errno is saved and restored because write may change it under the
// interrupted code.
extern "C" void on_stop_signal(int signal_number) {
  const int saved = errno;
  if (stop_signal_number == 0) stop_signal_number = signal_number;
  if (signal_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &byte, 1);
  }
  errno = saved;
}

using Clock = std::chrono::steady_clock;

// 'pid' is also the worker's process group id. 'fd' is the read end of its report pipe.
// 'left.first' moves past each reported replicate. 'pending' holds a line not yet complete.
struct Worker {
  pid_t pid = -1;
  int fd = -1;
  Interval left;  // the replicates not reported yet
  std::string pending;
};

// The child's side: runs the replicates 'chunk' with report lines to 'report_fd'; never
// returns.
[[noreturn]] void work(const WorkPlan& plan, const Interval& chunk, int report_fd, pid_t parent,
                       const sigset_t& unblocked) {
  // The stop signals were blocked over the fork: one sent now ends this worker at once.
  for (const int s : kStopSignals) signal(s, SIG_DFL);
  // The parent ignores SIGPIPE, and an ignored disposition survives exec, so the default is
  // restored here.
  signal(SIGPIPE, SIG_DFL);
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  // If the parent died before prctl, no death signal would ever come; the getppid check catches
  // that case and exits with 143, which is 128 plus SIGTERM.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(143);
  // A group of its own, which a stop ends whole; the pipe stays open in every process of the
  // worker, so that its end is seen only once all of them have ended.
  setpgid(0, 0);
  // Clears close-on-exec so the exec'd batch program, or the runs it starts, inherit the report
  // pipe.
  fcntl(report_fd, F_SETFD, 0);
  close(signal_pipe[0]);
  close(signal_pipe[1]);
  Batch batch;
  batch.out = plan.out;
  batch.base = plan.base;
  batch.first = chunk.first;
  batch.last = chunk.last;
  batch.args = plan.args;
  // With a batch program, the chunk is handed to it as "--task first-last" with its standard
  // output on the report pipe. A failed exec exits 127, which run_workers reports as "cannot run".
  if (!plan.batch_program.empty()) {
    std::vector<std::string> words = {
        plan.batch_program,
        "-s",
        std::to_string(plan.base),
        "-o",
        plan.out,
        "--task",
        std::to_string(chunk.first) + "-" + std::to_string(chunk.last),
        "--"};
    words.insert(words.end(), plan.args.begin(), plan.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    dup2(report_fd, STDOUT_FILENO);
    execv(plan.batch_program.c_str(), argv.data());
    _exit(127);
  }
  const int status = plan.program.empty() ? run_batch(batch, report_fd)
                                          : run_separately(batch, plan.program, report_fd);
  _exit(status);
}

// Elapsed seconds, a rate and the time left, as the progress line shows them.
void show_progress(long long done, long long total, double seconds) {
  char line[256];
  int n =
      std::snprintf(line, sizeof line, "\roccusim2-replicates: %lld/%lld replicates", done, total);
  if (done > 0 && seconds > 0) {
    const double rate = done / seconds;
    const long long left = static_cast<long long>((total - done) / rate);
    n += std::snprintf(line + n, sizeof line - n, ", %lld a second", static_cast<long long>(rate));
    if (left >= 3600) {
      n += std::snprintf(line + n, sizeof line - n, ", %lld h %lld min left", left / 3600,
                         left % 3600 / 60);
    } else if (left >= 60) {
      n += std::snprintf(line + n, sizeof line - n, ", %lld min %lld s left", left / 60, left % 60);
    } else {
      n += std::snprintf(line + n, sizeof line - n, ", %lld s left", left);
    }
  }
  n += std::snprintf(line + n, sizeof line - n, "\033[K");
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(n));
}

}  // namespace

void catch_stop_signals() {
  // The pipe is made once. If it fails, both ends stay -1: the handler skips its write and poll
  // ignores the negative descriptor.
  if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    signal_pipe[0] = signal_pipe[1] = -1;
  }
  for (const int s : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // No SA_RESTART flag is set, so a blocking poll returns EINTR when a stop arrives.
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
  // A worker that is gone must not end this process through its pipe.
  signal(SIGPIPE, SIG_IGN);
}

int stop_requested() {
  return stop_signal_number;
}

WorkOutcome run_workers(const WorkPlan& plan) {
  const Clock::time_point start = Clock::now();
  WorkOutcome outcome;
  // One bit per replicate, rounded up to whole words: count 65 gives 2 words.
  outcome.ended.assign(static_cast<size_t>((plan.count + 63) / 64), 0);
  std::deque<Interval> todo(plan.todo.begin(), plan.todo.end());
  long long total = 0;
  for (const Interval& interval : todo) total += interval.last - interval.first + 1;
  std::vector<Worker> workers;
  const pid_t self = getpid();
  Clock::time_point shown = start;
  Clock::time_point stopped_at{};
  bool killed = false;
  if (plan.progress) show_progress(0, total, 0);

  // Counts each replicate once, even if it is reported twice. A nonzero status is kept in 'bad',
  // with "status N" when no reason is given; a later 0 clears it. Indexes outside the study are
  // ignored.
  auto record = [&](long long i, int status, const std::string& reason) {
    if (i < 0 || i >= plan.count) return;
    std::uint64_t& word = outcome.ended[static_cast<size_t>(i / 64)];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if ((word & bit) == 0) ++outcome.ran;
    word |= bit;
    if (status != 0) {
      outcome.bad[i] = {status, reason.empty() ? "status " + std::to_string(status) : reason};
    } else {
      outcome.bad.erase(i);
    }
  };

  for (;;) {
    // On the first stop, SIGTERM goes to the worker's group and to the worker itself.
    if (stop_signal_number != 0 && outcome.stop_signal == 0) {
      outcome.stop_signal = stop_signal_number;
      stopped_at = Clock::now();
      for (const Worker& worker : workers) {
        kill(-worker.pid, SIGTERM);
        kill(worker.pid, SIGTERM);
      }
    }
    // A second after the stop, workers still present get SIGKILL, once.
    if (outcome.stop_signal != 0 && !killed &&
        Clock::now() - stopped_at > std::chrono::milliseconds(1000)) {
      for (const Worker& worker : workers) {
        kill(-worker.pid, SIGKILL);
        kill(worker.pid, SIGKILL);
      }
      killed = true;
    }
    while (outcome.stop_signal == 0 && !todo.empty() &&
           static_cast<long long>(workers.size()) < plan.jobs) {
      Interval chunk = todo.front();
      // For example, with chunk 10 and an interval 0..24, this worker gets 0..9 and 10..24 stays
      // at the front.
      if (chunk.last - chunk.first + 1 > plan.chunk) {
        chunk.last = chunk.first + plan.chunk - 1;
        todo.front().first = chunk.last + 1;
      } else {
        todo.pop_front();
      }
      int report[2];
      if (pipe2(report, O_CLOEXEC) != 0) {
        // On failure the chunk goes back to the front and no more workers start this pass. If none
        // are running, the loop below ends the run.
        todo.push_front(chunk);
        break;
      }
      // Flushed so the child does not write the parent's buffered output a second time.
      std::fflush(stdout);
      std::fflush(stderr);
      sigset_t stops;
      sigset_t unblocked;
      sigemptyset(&stops);
      for (const int s : kStopSignals) sigaddset(&stops, s);
      // Stop signals are blocked across fork so the child cannot run the parent's handler before
      // work resets them. 'unblocked' holds the mask from before.
      sigprocmask(SIG_BLOCK, &stops, &unblocked);
      const pid_t pid = fork();
      if (pid == 0) {
        close(report[0]);
        work(plan, chunk, report[1], self, unblocked);
      }
      // The parent also sets the group, so kill(-pid) reaches it even before the child's own
      // setpgid runs.
      if (pid > 0) setpgid(pid, pid);
      sigprocmask(SIG_SETMASK, &unblocked, nullptr);
      // The parent closes its copy of the write end, so end of file comes once every process
      // holding it has ended.
      close(report[1]);
      if (pid < 0) {
        close(report[0]);
        todo.push_front(chunk);
        break;
      }
      if (chunk.last + 1 > outcome.frontier) outcome.frontier = chunk.last + 1;
      workers.push_back(Worker{pid, report[0], chunk, std::string()});
    }
    if (workers.empty()) break;

    std::vector<pollfd> fds;
    fds.push_back(pollfd{signal_pipe[0], POLLIN, 0});
    for (const Worker& worker : workers) fds.push_back(pollfd{worker.fd, POLLIN, 0});
    // The 100 ms timeout keeps the stop deadline and the progress line checked even when nothing
    // arrives.
    const int ready = poll(fds.data(), fds.size(), 100);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char bytes[64];
      while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
      }
    }
    // Walks backwards so erasing a worker does not shift the indexes still to visit.
    for (size_t w = workers.size(); w-- > 0;) {
      if (fds[w + 1].revents == 0) continue;
      Worker& worker = workers[w];
      char buffer[65536];
      const ssize_t n = read(worker.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        worker.pending.append(buffer, static_cast<size_t>(n));
        size_t start_of_line = 0;
        for (size_t newline;
             (newline = worker.pending.find('\n', start_of_line)) != std::string::npos;
             start_of_line = newline + 1) {
          const std::string line = worker.pending.substr(start_of_line, newline - start_of_line);
          const size_t tab = line.find('\t');
          const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
          // Lines without two tabs are skipped. For example, "12\t0\t" gives replicate 12, status
          // 0 and an empty reason.
          if (tab2 == std::string::npos) continue;
          const long long i = std::atoll(line.c_str());
          const int status = std::atoi(line.c_str() + tab + 1);
          record(i, status, line.substr(tab2 + 1));
          // After an abnormal end, left.first then names the replicate that was running.
          if (i >= worker.left.first) worker.left.first = i + 1;
          if (plan.echo) {
            const std::string text = line + "\n";
            [[maybe_unused]] const ssize_t m = write(STDOUT_FILENO, text.data(), text.size());
          }
        }
        worker.pending.erase(0, start_of_line);
        continue;
      }
      // The worker closed its pipe: it has ended, or is ending.
      int wait_status = 0;
      while (waitpid(worker.pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
      close(worker.fd);
      Interval left = worker.left;
      workers.erase(workers.begin() + static_cast<long>(w));
      // Nothing more is recorded for a worker that reported everything, or after a stop;
      // unreported replicates stay not ended.
      if (left.first > left.last || outcome.stop_signal != 0) continue;
      if (WIFSIGNALED(wait_status)) {
        // A fault (not a stop) ended the worker within replicate left.first: that replicate
        // gets the signal's status, as a separate run would, and the rest run again.
        const int signal_number = WTERMSIG(wait_status);
        const std::string dir = plan.out + "/" + replicate_directory(left.first);
        const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
          // For example, SIGSEGV (11) gives status 139.
          write_replicate_status(dir_fd, 128 + signal_number, plan.base + left.first);
          close(dir_fd);
        }
        record(left.first, 128 + signal_number,
               "killed by signal " + std::to_string(signal_number));
        if (plan.echo) {
          const std::string text = std::to_string(left.first) + "\t" +
                                   std::to_string(128 + signal_number) + "\tkilled by signal " +
                                   std::to_string(signal_number) + "\n";
          [[maybe_unused]] const ssize_t m = write(STDOUT_FILENO, text.data(), text.size());
        }
        if (left.first < left.last) todo.push_front(Interval{left.first + 1, left.last});
      } else {
        // A worker that could not start or run its chunk leaves its replicates failed.
        const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
        const std::string reason = status == 127
                                       ? "cannot run " + plan.batch_program
                                       : "the worker ended with status " + std::to_string(status);
        for (long long i = left.first; i <= left.last; ++i)
          record(i, status == 0 ? 1 : status, reason);
      }
    }
    if (plan.progress && Clock::now() - shown > std::chrono::milliseconds(100)) {
      show_progress(outcome.ran, total,
                    std::chrono::duration<double>(Clock::now() - start).count());
      shown = Clock::now();
    }
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (plan.progress) {
    show_progress(outcome.ran, total, outcome.seconds);
    // Erases the progress line so later output starts on a clean line.
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, "\r\033[K", 4);
  }
  return outcome;
}

}  // namespace occusim
