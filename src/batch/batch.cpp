// Consecutive replicates of one command line in one process: per replicate a fresh set of run
// settings, its own directory and console files, one run of the driver, and a report line.
#include "batch/batch.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/replicate_status.h"
#include "driver/occusim2.h"
#include "settings/settings.h"

namespace occusim {

namespace {

const char* const kBatchUsage =
    "usage: occusim2-batch -s SEED -o DIR --task I[-J] -- ARGS...\n"
    "\n"
    "Runs the replicates i = I .. J (J = I when not given) of the occusim2 command line ARGS in\n"
    "this one process, one after the other: replicate i in the directory DIR/repNNNNNN (i with\n"
    "six digits, created if needed) as 'occusim2 ARGS... SEED=<SEED+i>' would run there, its\n"
    "console text in stdout.txt and stderr.txt, and last the file status: its exit status,\n"
    "its seed and the size of each of its files. A directory that holds an earlier run's\n"
    "files is emptied first (its status before the rest). Every file and status is the same\n"
    "as a separate run of occusim2 gives.\n"
    "\n"
    "After each replicate one line goes to the standard output: i, its status and, for a\n"
    "status other than 0, the reason (the replicate's last line on its error stream, or why its\n"
    "directory or console files could not be written), separated by tabs. The exit status is 0\n"
    "when every replicate ended with status 0, 1 otherwise, and 2 for a command line this\n"
    "program cannot read. occusim2-replicates runs it, one batch of replicates per job.\n"
    "\n"
    "  -s SEED        seed of replicate 0 (default 1); replicate i has seed SEED+i\n"
    "  -o DIR         the directory that holds the replicates' directories (default .)\n"
    "  --task I[-J]   the replicates to run\n"
    "  --version      print the program's name and version and exit\n";

// A line of the batch's own on the standard error stream; returns 2, the status of a command
// line that cannot be read.
int usage_error(const char* what, const char* value) {
  std::fprintf(stderr, "occusim2-batch: %s '%s'\n", what, value);
  return 2;
}

// Whole decimal number with an optional sign and nothing after it.
bool read_integer(const char* word, long long& value) {
  if (*word == '\0') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(word, &end, 10);
  return errno == 0 && *end == '\0';
}

// "I" or "I-J" with 0 <= I <= J.
bool read_range(const char* word, long long& first, long long& last) {
  const char* dash = std::strchr(word, '-');
  const std::string head = dash == nullptr ? std::string(word) : std::string(word, dash);
  if (head.empty() || head.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!read_integer(head.c_str(), first)) return false;
  last = first;
  if (dash != nullptr) {
    const std::string tail(dash + 1);
    if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) return false;
    if (!read_integer(tail.c_str(), last)) return false;
  }
  return first <= last;
}

// The standard descriptors 0, 1 and 2 open (on /dev/null where closed), so that no file this
// process opens takes their place.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// Writes all of 'text' to 'fd'; false on a failed write.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The last line of the file 'name' that holds more than blanks, without its end of line
// ("" when there is none or the file cannot be read).
std::string last_line(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st {};
  std::string tail;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    const off_t length = st.st_size < 4096 ? st.st_size : 4096;
    tail.resize(static_cast<size_t>(length));
    const ssize_t n = pread(fd, tail.data(), tail.size(), st.st_size - length);
    tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  close(fd);
  const size_t end = tail.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return std::string();
  const size_t newline = tail.find_last_of('\n', end);
  const size_t start = newline == std::string::npos ? 0 : newline + 1;
  return tail.substr(start, end + 1 - start);
}

// Creates (or truncates) 'name' for the console text of a replicate, as the shell's '>' does.
int open_console_file(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// "name: reason" for the error number 'error'.
std::string failure(const std::string& name, int error) {
  return name + ": " + std::strerror(error);
}

#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The console streams of this process and where they pointed before a replicate took them.
struct Console {
  int saved_out = -1;
  int saved_err = -1;
};

// Points the standard output and error streams at the replicate's stdout.txt and stderr.txt
// in the working directory; returns "" or the reason it could not.
std::string redirect_console() {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = open_console_file("stdout.txt");
  if (out < 0) return failure("stdout.txt", errno);
  const int err = open_console_file("stderr.txt");
  if (err < 0) {
    const int error = errno;
    close(out);
    return failure("stderr.txt", error);
  }
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
  std::clearerr(stdout);
  std::clearerr(stderr);
  return std::string();
}

// Flushes the replicate's console text and gives the streams back to this process; returns ""
// or the reason some of the text could not be written.
std::string restore_console(const Console& console) {
  std::string reason;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    reason = failure("stdout.txt", errno != 0 ? errno : EIO);
  }
  errno = 0;
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
    if (reason.empty()) reason = failure("stderr.txt", errno != 0 ? errno : EIO);
  }
  dup2(console.saved_out, STDOUT_FILENO);
  dup2(console.saved_err, STDERR_FILENO);
  std::clearerr(stdout);
  std::clearerr(stderr);
  return reason;
}

// The run of one replicate in the working directory: the driver over 'words' with the console
// in the replicate's files. Sets 'reason' when the console text could not be written.
int run_in_directory(std::vector<std::string>& words, const Console& console, std::string& reason) {
  reason = redirect_console();
  if (!reason.empty()) return 1;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  reset_settings();
  int status = run(static_cast<int>(words.size()), argv.data());
  // A separate run's exit flushes and closes what its run left open: do the same here.
  reset_settings();
  reason = restore_console(console);
  if (!reason.empty() && status == 0) status = 1;
  return status;
}

// Makes the directory of replicate 'dir' under 'top' ready for a run and enters it: created,
// or emptied of an earlier run's files (its status first). Returns "" or the reason.
std::string enter_replicate(int top, const std::string& dir) {
  if (mkdirat(top, dir.c_str(), 0777) != 0) {
    if (errno != EEXIST) return failure(dir, errno);
    const int fd = openat(top, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure(dir, errno);
    const std::string cleared = clear_replicate(fd);
    close(fd);
    if (!cleared.empty()) return dir + "/" + cleared;
  }
  if (fchdir(top) != 0 || chdir(dir.c_str()) != 0) return failure(dir, errno);
  return std::string();
}

// The status of replicate 'i' written last, then its report line; sets 'result' to 1 when
// it did not end with status 0.
void finish_replicate(long long i, long long seed, int status, std::string reason, bool entered,
                      int report_fd, int& result) {
  if (entered) {
    const std::string status_failure = write_replicate_status(AT_FDCWD, status, seed);
    if (reason.empty()) reason = status_failure;
    if (!status_failure.empty() && status == 0) status = 1;
    if (status != 0 && reason.empty()) reason = last_line("stderr.txt");
  }
  if (status != 0) result = 1;
  for (char& c : reason) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  write_all(report_fd, std::to_string(i) + "\t" + std::to_string(status) + "\t" + reason + "\n");
}

}  // namespace

std::string replicate_directory(long long i) {
  char name[32];
  std::snprintf(name, sizeof name, "rep%06lld", i);
  return name;
}

int run_batch(const Batch& batch, int report_fd) {
  open_standard_descriptors();
  Console console;
  console.saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  console.saved_err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // The working directory to come back to, and the directory that holds the replicates
  // (opened as paths, so that neither needs read permission).
  const int home = open(".", kDirectoryFlags);
  const int top = open(batch.out.c_str(), kDirectoryFlags);
  if (home < 0 || top < 0 || console.saved_out < 0 || console.saved_err < 0) {
    std::perror(("occusim2-batch: " + batch.out).c_str());
    for (const int fd : {home, top, console.saved_out, console.saved_err}) {
      if (fd >= 0) close(fd);
    }
    return 1;
  }
  int result = 0;
  for (long long i = batch.first; i <= batch.last; ++i) {
    const std::string dir = replicate_directory(i);
    std::vector<std::string> words;
    words.reserve(batch.args.size() + 2);
    words.emplace_back("occusim2");
    words.insert(words.end(), batch.args.begin(), batch.args.end());
    words.push_back("SEED=" + std::to_string(batch.base + i));
    int status = 1;
    std::string reason = enter_replicate(top, dir);
    const bool entered = reason.empty();
    if (entered) status = run_in_directory(words, console, reason);
    finish_replicate(i, batch.base + i, status, reason, entered, report_fd, result);
  }
  if (fchdir(home) != 0) result = 1;
  close(home);
  close(top);
  close(console.saved_out);
  close(console.saved_err);
  return result;
}

int run_separately(const Batch& batch, const std::string& program, int report_fd) {
  open_standard_descriptors();
  const int home = open(".", kDirectoryFlags);
  const int top = open(batch.out.c_str(), kDirectoryFlags);
  if (home < 0 || top < 0) {
    std::perror(("occusim2-replicates: " + batch.out).c_str());
    if (home >= 0) close(home);
    if (top >= 0) close(top);
    return 1;
  }
  const pid_t parent = getpid();
  int result = 0;
  for (long long i = batch.first; i <= batch.last; ++i) {
    const std::string dir = replicate_directory(i);
    std::vector<std::string> words;
    words.reserve(batch.args.size() + 2);
    words.push_back(program);
    words.insert(words.end(), batch.args.begin(), batch.args.end());
    words.push_back("SEED=" + std::to_string(batch.base + i));
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = 1;
    std::string reason = enter_replicate(top, dir);
    const bool entered = reason.empty();
    if (entered) {
      const int out = open_console_file("stdout.txt");
      const int err = out < 0 ? -1 : open_console_file("stderr.txt");
      if (out < 0 || err < 0) {
        reason = failure(out < 0 ? "stdout.txt" : "stderr.txt", errno);
        if (out >= 0) close(out);
      } else {
        const pid_t child = fork();
        if (child == 0) {
          // The run ends with this process, whatever ends it.
          prctl(PR_SET_PDEATHSIG, SIGTERM);
          if (getppid() != parent) _exit(143);
          dup2(out, STDOUT_FILENO);
          dup2(err, STDERR_FILENO);
          execv(program.c_str(), argv.data());
          _exit(127);
        }
        close(out);
        close(err);
        int wait_status = 0;
        if (child < 0) {
          reason = failure("fork", errno);
        } else {
          while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
          }
          if (WIFEXITED(wait_status)) {
            status = WEXITSTATUS(wait_status);
            if (status == 127) reason = "cannot run " + program;
          } else if (WIFSIGNALED(wait_status)) {
            status = 128 + WTERMSIG(wait_status);
            reason = "killed by signal " + std::to_string(WTERMSIG(wait_status));
          }
        }
      }
    }
    finish_replicate(i, batch.base + i, status, reason, entered, report_fd, result);
  }
  if (fchdir(home) != 0) result = 1;
  close(home);
  close(top);
  return result;
}

int batch_main(int argc, char** argv) {
  open_standard_descriptors();
  Batch batch;
  batch.out = ".";
  bool have_task = false;
  int k = 1;
  for (; k < argc; ++k) {
    const std::string option = argv[k];
    if (option == "-h" || option == "--help") {
      std::fputs(kBatchUsage, stdout);
      return 0;
    }
    if (option == "--version") {
      std::printf("occusim2-batch %s\n", OCCUSIM2_VERSION);
      return 0;
    }
    if (option == "--") {
      ++k;
      break;
    }
    if (option != "-s" && option != "-o" && option != "--task") {
      return usage_error("unknown option", argv[k]);
    }
    if (k + 1 >= argc) return usage_error("a value must follow", argv[k]);
    const char* value = argv[++k];
    if (option == "-s") {
      if (!read_integer(value, batch.base))
        return usage_error("the seed is not an integer:", value);
    } else if (option == "-o") {
      batch.out = value;
      if (batch.out.empty()) return usage_error("the directory is empty:", value);
    } else {
      if (!read_range(value, batch.first, batch.last)) {
        return usage_error("--task needs I or I-J with I <= J, not", value);
      }
      have_task = true;
    }
  }
  if (!have_task) return usage_error("--task I[-J] is missing; see", "occusim2-batch --help");
  if (k >= argc) return usage_error("no occusim2 command line after", "--");
  // A seed is read as a 32-bit signed integer; larger ones would all become the same seed.
  if (batch.base < INT_MIN || batch.base > INT_MAX || batch.last > UINT_MAX ||
      batch.base + batch.first < INT_MIN || batch.base + batch.last > INT_MAX) {
    std::fprintf(stderr, "occusim2-batch: the seeds %lld to %lld leave the range %d to %d\n",
                 batch.base + batch.first, batch.base + batch.last, INT_MIN, INT_MAX);
    return 2;
  }
  batch.args.assign(argv + k, argv + argc);
  const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int status = run_batch(batch, report >= 0 ? report : STDOUT_FILENO);
  if (report >= 0) close(report);
  return status;
}

}  // namespace occusim
