// The flow of occusim2-replicates: read the command line, claim the output directory with the
// study's stamp, choose the replicates to run, run them on the workers, write the index.
#include "replicates/replicates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/replicate_status.h"
#include "replicates/index.h"
#include "replicates/options.h"
#include "replicates/stamp.h"
#include "replicates/workers.h"

#ifndef OCCUSIM2_VERSION
// Used by --version when the build gives no version.
#define OCCUSIM2_VERSION "unknown"
#endif

namespace occusim {

namespace {

const char* const kUsage =
    "usage: occusim2-replicates -n COUNT [-s SEED] [-o DIR] [-j JOBS] [--resume] [--quiet]\n"
    "                           [--occusim2 PATH] -- ARGS...\n"
    "       occusim2-replicates --task I[-J] [-n COUNT] [-s SEED] [-o DIR] [-j JOBS] [--resume]\n"
    "                           [--occusim2 PATH] -- ARGS...\n"
    "       occusim2-replicates --index [-n COUNT] [-s SEED] [-o DIR] [--quiet] [-- ARGS...]\n"
    "\n"
    "Runs occusim2 ARGS... SEED=<SEED+i> for the replicates i = 0 .. COUNT-1, replicate i in the\n"
    "directory DIR/repNNNNNN (i with six digits), and writes DIR/index.tsv: a header line, then\n"
    "one line per replicate with its directory, seed and status (its exit status, or missing,\n"
    "stopped or damaged), separated by tabs. Each directory holds the replicate's occusim.sdh\n"
    "and occusim.inp (occusim.tmp for multistate models), its console text, stdout.txt and\n"
    "stderr.txt, and, written last, the file status: its exit status, its seed and the size of\n"
    "each of its files. The exit status is 0 when every replicate ended with status 0, and 1\n"
    "otherwise.\n"
    "\n"
    "The first run in DIR writes the file DIR/study: the command line ARGS, the seed and the\n"
    "count. Every later run in DIR, a --task or --index among them, refuses a directory stamped\n"
    "for another study. The replicates run in JOBS worker processes, each a chunk of consecutive\n"
    "replicates in one process; numbers are decimal (010 is ten).\n"
    "\n"
    "On a terminal a progress line (replicates done, rate, time left) is rewritten in place on\n"
    "the standard error stream; at the end one line gives the replicates, the failures, the time\n"
    "and the data sets made a second, and, when some failed, the first reason.\n"
    "\n"
    "SIGINT, SIGTERM or SIGHUP stops every running replicate within a second or two; the index\n"
    "then marks the replicates that did not end as 'stopped' (above 10000000 replicates only\n"
    "those up to the last one started are listed), and the exit status is 128 plus the signal's\n"
    "number. --resume then runs the rest.\n"
    "\n"
    "  -n COUNT          number of replicates (up to 1000000000)\n"
    "  -s SEED           seed of replicate 0 (default 1); replicate i has seed SEED+i\n"
    "  -o DIR            output directory, created if needed (default: replicates); a run\n"
    "                    without --resume needs one that holds no replicates yet\n"
    "  -j JOBS           replicates run at the same time (default: the number of cores; 1 for\n"
    "                    --task)\n"
    "  --resume          run only the replicates that are missing, failed, stopped or damaged\n"
    "                    (their old files and status removed first), and nothing else\n"
    "  --occusim2 PATH   run the program PATH instead of this tool's own occusim2: through\n"
    "                    occusim2-batch when that is beside it, else one process per replicate\n"
    "  --quiet           no progress line and no closing line, unless replicates failed\n"
    "  --task I[-J]      run replicate I alone (for instance one Slurm array task), or the\n"
    "                    replicates I to J, and nothing else; no index; one line per replicate\n"
    "                    on the standard output: its number, status and, when it failed, the\n"
    "                    reason. -n may be left out once DIR is stamped\n"
    "  --index           only write DIR/index.tsv from the status files of the replicates and\n"
    "                    print a summary: replicates, failed, damaged (files that do not match\n"
    "                    their status), missing, and the rate from the stamp to the last status\n"
    "  --help, --version\n"
    "\n"
    "The seed word is added at the end of ARGS, so it replaces any SEED= or seed= in ARGS. The\n"
    "replicates differ only in stochastic mode, so a command line with a positive T and no word\n"
    "holding STOCH, which would give the same data COUNT times, is refused: give a negative T or\n"
    "add STOCH. Without QUIET each replicate's stderr.txt shows its seed line. The guide is\n"
    "docs/replicates.md.\n";

// Above this many replicates a stopped run's index ends at the frontier instead of listing every
// replicate, so writing it grows with what the run reached, not with the whole study.
constexpr long long kIndexAllStopped = 10000000;

// The tool's one line for a mistake; returns 1.
int refuse(const std::string& what) {
  // Every refusal goes to stderr with the tool's prefix, and the caller returns the 1 as its exit
  // status.
  std::fprintf(stderr, "occusim2-replicates: %s\n", what.c_str());
  return 1;
}

// Names the three stop signals for the closing line; any other number is shown as it is.
std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

// Creates 'path' and its missing parents, as mkdir -p; false with errno set.
bool make_directories(const std::string& path) {
  // An existing directory ends the recursion; an existing non-directory is refused with ENOTDIR.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // Searching from size - 2 skips a trailing slash: "a/b/" finds the slash at 1 and makes the
  // parent "a". A slash at 0, as in "/x", or none at all ends the climb.
  const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash))) {
    return false;
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return true;
}

// Whether the directory 'top_fd' holds replicates or an index already.
bool holds_replicates(int top_fd) {
  // Reopening "." gives a separate descriptor that closedir closes, leaving top_fd open for the
  // caller. A directory that cannot be read counts as empty.
  const int fd = openat(top_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool found = false;
  // Any name starting with "rep", not only repNNNNNN, counts as a replicate.
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "rep", 3) == 0 ||
        std::strcmp(entry->d_name, "index.tsv") == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The program reads T as a number's prefix (as atoi does) and is stochastic only with a
// negative T or a word that holds STOCH; any other command line gives identical replicates.
bool stochastic(const std::vector<std::string>& args) {
  // args[0] is T; the caller has already refused an empty args. After leading blanks, T is
  // negative only with a minus, optional zeros and then a digit 1-9: " -05" is, while "-0" and "-"
  // are not.
  const std::string& t = args[0];
  size_t k = 0;
  while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) ++k;
  if (k < t.size() && t[k] == '-') {
    ++k;
    while (k < t.size() && t[k] == '0') ++k;
    if (k < t.size() && t[k] >= '1' && t[k] <= '9') return true;
  }
  // Otherwise a word containing STOCH anywhere makes the run stochastic.
  for (const std::string& word : args) {
    if (word.find("STOCH") != std::string::npos) return true;
  }
  return false;
}

// The absolute path of the program 'program' and occusim2-batch beside it (beside the path
// as given, or beside the file a link points to), or "".
bool find_program(std::string& program, std::string& batch_program) {
  // A bare name is looked up in PATH: an empty entry, as in "a::b" or a trailing colon, means the
  // current directory, and an unset PATH tries only ".".
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    std::string found;
    size_t start = 0;
    while (start <= dirs.size()) {
      size_t colon = dirs.find(':', start);
      if (colon == std::string::npos) colon = dirs.size();
      const std::string dir = colon > start ? dirs.substr(start, colon - start) : ".";
      const std::string candidate = dir + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
      start = colon + 1;
    }
    if (found.empty()) return false;
    program = found;
  }
  struct stat st {};
  if (access(program.c_str(), X_OK) != 0 || stat(program.c_str(), &st) != 0 ||
      S_ISDIR(st.st_mode)) {
    return false;
  }
  // A relative path gets the current directory in front; if getcwd fails it stays relative.
  if (program[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd != nullptr) {
      program = std::string(cwd) + "/" + program;
      std::free(cwd);
    }
  }
  // occusim2-batch is looked for beside the path as given, then beside the file it resolves to.
  // 'program' keeps its given form, and the result is true even when no batch program is found,
  // with batch_program empty.
  batch_program = program.substr(0, program.rfind('/')) + "/occusim2-batch";
  if (access(batch_program.c_str(), X_OK) == 0) return true;
  batch_program.clear();
  if (char* target = realpath(program.c_str(), nullptr)) {
    const std::string real = target;
    std::free(target);
    const std::string beside = real.substr(0, real.rfind('/')) + "/occusim2-batch";
    if (access(beside.c_str(), X_OK) == 0) batch_program = beside;
  }
  return true;
}

// The directory 'out' for messages: absolute once it exists.
std::string absolute(const std::string& out) {
  // When 'out' cannot be resolved, as before it exists, it is returned unchanged.
  if (char* path = realpath(out.c_str(), nullptr)) {
    std::string text = path;
    std::free(path);
    return text;
  }
  return out;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

long long rate_of(long long done, double seconds) {
  // Zero seconds gives 0 rather than dividing; the rate is truncated, so 7 done in 2 seconds gives
  // 3.
  return seconds > 0 ? static_cast<long long>(done / seconds) : 0;
}

// The state of replicate 'i' for the index and --resume: its check, with a seed other than
// the study's counted as damage.
ReplicateCheck checked(const ReplicateCheck& check, long long seed) {
  // A missing replicate keeps its state; any other whose status file names another seed becomes
  // damaged, with a problem such as "seed 17, not 12".
  ReplicateCheck result = check;
  if (result.state != ReplicateState::kMissing && result.seed != seed) {
    result.state = ReplicateState::kDamaged;
    result.problem = "seed " + std::to_string(check.seed) + ", not " + std::to_string(seed);
  }
  return result;
}

// --index: reads the status files of all the study's replicates, writes index.tsv and prints a
// summary on stderr. load_stamp's result is negative on error and 1 for a stamp; other values are
// treated as no stamp.
int index_main(const ReplicatesOptions& options) {
  const int top = open(options.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0)
    return refuse("cannot read the output directory " + options.out + ": " + std::strerror(errno));
  StudyStamp stamp;
  std::string error;
  const int loaded = load_stamp(top, stamp, error);
  if (loaded < 0) {
    close(top);
    return refuse(options.out + "/" + error);
  }
  if (loaded == 1) {
    // Only the values given are compared: -n, -s and, when a command line follows --, its words;
    // leaving them all out accepts the stamp.
    if ((options.count && *options.count != stamp.count) ||
        (options.base && *options.base != stamp.base) ||
        (!options.args.empty() && options.args != stamp.args)) {
      close(top);
      return refuse(options.out + " is stamped for another study (" + describe_study(stamp) +
                    "); give its -n and -s, or none");
    }
  } else {
    if (!options.count) {
      close(top);
      return refuse(options.out + " has no study stamp: give -n COUNT (and -s SEED)");
    }
    // Without a stamp the study is taken from -n and -s, with seed 1 by default.
    stamp.count = *options.count;
    stamp.base = options.base.value_or(1);
  }
  struct stat stamp_stat {};
  // The stamp's modification time marks the start for the rate; with no stamp it is 0 and the rate
  // is left out.
  const double started =
      loaded == 1 && fstatat(top, kStampName, &stamp_stat, 0) == 0
          ? static_cast<double>(stamp_stat.st_mtim.tv_sec) + stamp_stat.st_mtim.tv_nsec * 1e-9
          : 0;
  IndexWriter index;
  if (!index.open(top, error)) {
    close(top);
    return refuse(options.out + "/index.tsv cannot be written: " + error);
  }
  long long failed = 0, damaged = 0, missing = 0, ended = 0;
  double last = 0;
  std::string first_bad;
  const bool whole = scan_replicates(
      top, stamp.count,
      [&](long long i, const ReplicateCheck& raw) {
        // Missing replicates are listed with the study's seed base + i; damaged and ended ones
        // with the seed their status file records.
        const long long seed = stamp.base + i;
        const ReplicateCheck check = checked(raw, seed);
        std::string bad;
        if (check.state == ReplicateState::kMissing) {
          index.add(i, seed, "missing");
          ++missing;
          bad = "missing";
        } else if (check.state == ReplicateState::kDamaged) {
          index.add(i, check.seed, "damaged");
          ++damaged;
          bad = "damaged, " + check.problem;
        } else {
          index.add(i, check.seed, check.status);
          ++ended;
          // The latest end time among ended replicates closes the interval used for the rate.
          last = std::max(last, check.ended_at);
          if (check.status != 0) {
            ++failed;
            bad = "status " + std::to_string(check.status);
          }
        }
        // visit runs in replicate order, so first_bad names the lowest-numbered problem.
        if (!bad.empty() && first_bad.empty()) first_bad = replicate_directory(i) + ": " + bad;
      },
      [] { return stop_requested() != 0; });
  // A stop abandons the index: the IndexWriter destructor removes the unfinished file and any
  // earlier index.tsv stays.
  if (!whole) {
    close(top);
    return 128 + stop_requested();
  }
  const bool written = index.finish(error);
  close(top);
  if (!written) return refuse(options.out + "/index.tsv cannot be written: " + error);
  const std::string where = absolute(options.out) + "/index.tsv";
  // failed counts only ended replicates with a nonzero status; damaged and missing ones are
  // counted apart.
  const long long not_zero = failed + damaged + missing;
  std::string rate;
  if (started > 0 && last > started) {
    rate = ", " + std::to_string(rate_of(ended, last - started)) +
           " data sets a second from the stamp to the last status";
  }
  // Problems are reported even with --quiet, and make the exit status 1.
  if (not_zero > 0) {
    std::fprintf(stderr,
                 "occusim2-replicates: %lld of %lld replicates did not end with status 0 (%lld "
                 "failed, %lld damaged, %lld missing), the first %s%s; see %s\n",
                 not_zero, stamp.count, failed, damaged, missing, first_bad.c_str(), rate.c_str(),
                 where.c_str());
    return 1;
  }
  if (!options.quiet) {
    std::fprintf(stderr,
                 "occusim2-replicates: %lld replicates, 0 failed, 0 damaged, 0 missing%s; see %s\n",
                 stamp.count, rate.c_str(), where.c_str());
  }
  return 0;
}

}  // namespace

// Help and version are answered before anything else; index mode needs only the directory, while
// runs and tasks go on to check seeds, program, stamp and lock.
int replicates_main(int argc, char** argv) {
  ReplicatesOptions options;
  std::string error;
  if (!read_replicates_options(argc, argv, options, error)) return refuse(error);
  if (options.mode == ReplicatesMode::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.mode == ReplicatesMode::kVersion) {
    std::printf("occusim2-replicates %s\n", OCCUSIM2_VERSION);
    return 0;
  }
  // Stop signals are caught before any scan or run, so stop_requested can report them to both.
  catch_stop_signals();
  if (options.mode == ReplicatesMode::kIndex) return index_main(options);

  const bool task = options.mode == ReplicatesMode::kTask;
  if (options.args.empty()) return refuse("no occusim2 command line after --");
  if (!task && !options.count) return refuse("-n needs a number of replicates of 1 or more");
  const long long base = options.base.value_or(1);
  // The highest replicate number: count - 1, or for a task without -n the end of its range, whose
  // count is only known from the stamp. With -s 2147483000 and -n 1000 the last seed, 2147483999,
  // is refused.
  const long long top_replicate = options.count ? *options.count - 1 : options.last;
  // A seed is read as a 32-bit signed integer; larger ones would all become the same seed.
  if (base < INT_MIN || base > INT_MAX || base + top_replicate > INT_MAX) {
    return refuse("the seeds " + std::to_string(base) + " to " +
                  std::to_string(base + top_replicate) +
                  " leave the range -2147483648 to 2147483647");
  }
  // Checked here when -n is given and again after the count is known from the stamp.
  if (task && options.count && options.last >= *options.count) {
    return refuse("--task " + std::to_string(options.first) + "-" + std::to_string(options.last) +
                  " goes beyond the study's " + std::to_string(*options.count) + " replicates");
  }
  std::string program = options.program;
  std::string batch_program;
  // An empty program means the tool's own occusim2 and skips the search.
  if (!program.empty() && !find_program(program, batch_program)) {
    return refuse("cannot run " + options.program);
  }
  // The suggestion drops one leading minus before adding its own: T=5 suggests -5.
  if (!stochastic(options.args)) {
    return refuse(
        "T=" + options.args[0] +
        " is not negative and no word holds STOCH, so the run is deterministic and every "
        "replicate would be the same data; ask for stochastic replicates with a negative T (-" +
        (options.args[0].rfind('-', 0) == 0 ? options.args[0].substr(1) : options.args[0]) +
        ") or the word STOCH");
  }

  // The output directory, claimed with the study's stamp.
  const std::string& out = options.out;
  if (!make_directories(out)) {
    return refuse("cannot create the output directory " + out + ": " + std::strerror(errno));
  }
  const int top = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0)
    return refuse("cannot open the output directory " + out + ": " + std::strerror(errno));
  StudyStamp stamp;
  stamp.args = options.args;
  stamp.base = base;
  StudyStamp found;
  StampResult placed;
  // A fresh whole run refuses a directory that already holds replicates or an index but no stamp;
  // tasks and --resume may take it. Otherwise a new stamp is placed, or an existing one is
  // compared by its text, equal text meaning the same study.
  if (options.count) {
    stamp.count = *options.count;
    // A stamp there is only read: a refusal leaves the directory as it was.
    const int loaded = load_stamp(top, found, error);
    if (loaded == 0 && !task && !options.resume && holds_replicates(top)) {
      close(top);
      return refuse(out + " already holds replicates; choose another directory with -o");
    }
    if (loaded == 0) {
      placed = place_stamp(top, stamp, found, error);
    } else {
      placed = loaded < 0                               ? StampResult::kFailed
               : stamp_text(found) == stamp_text(stamp) ? StampResult::kSame
                                                        : StampResult::kOther;
    }
  } else {
    // A task without -n takes the study's count, and without -s its seed, from the stamp.
    const int loaded = load_stamp(top, found, error);
    if (loaded == 0) {
      close(top);
      return refuse(out + " has no study stamp yet: give --task the study's -n COUNT");
    }
    // The count always comes from the stamp; the seed too unless -s was given, and a different -s
    // makes the texts differ, refused below as another study.
    stamp.count = found.count;
    if (!options.base && loaded == 1) stamp.base = found.base;
    placed = loaded < 0                               ? StampResult::kFailed
             : stamp_text(found) == stamp_text(stamp) ? StampResult::kSame
                                                      : StampResult::kOther;
  }
  if (placed == StampResult::kFailed) {
    close(top);
    return refuse("cannot stamp the output directory " + out + ": " + error);
  }
  if (placed == StampResult::kOther) {
    close(top);
    return refuse(out + " already holds replicates of another study (" + describe_study(found) +
                  "); choose another directory with -o");
  }
  // A whole run of the same study needs --resume; a task may run in the stamped directory as often
  // as it is given.
  if (placed == StampResult::kSame && !task && !options.resume) {
    close(top);
    return refuse(out +
                  " already holds replicates of this study; give --resume to run those "
                  "missing, failed or stopped, or choose another directory with -o");
  }
  // Repeats the range check with the count now known, which a task without -n could not do
  // earlier.
  if (task && options.last >= stamp.count) {
    close(top);
    return refuse("--task " + std::to_string(options.first) + "-" + std::to_string(options.last) +
                  " goes beyond the study's " + std::to_string(stamp.count) + " replicates");
  }
  // A whole run holds the directory alone; tasks share it with each other. A file system
  // that cannot lock a file opened for reading (an NFS mount can refuse) goes without.
  const int lock = openat(top, kStampName, O_RDONLY | O_CLOEXEC);
  // LOCK_NB makes a held lock a refusal instead of a wait; tasks take shared locks, so they run
  // side by side but not beside a whole run. Any other flock failure, or a stamp that cannot be
  // opened, runs unlocked.
  if (lock >= 0 && flock(lock, (task ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(top);
    close(lock);
    return refuse(out + " is in use by another run of occusim2-replicates" +
                  (task ? std::string(" over the whole study") : std::string()));
  }

  // The replicates to run.
  const long long base_of_study = stamp.base;
  WorkPlan plan;
  plan.out = out;
  plan.base = base_of_study;
  plan.args = options.args;
  plan.program = program;
  plan.batch_program = batch_program;
  plan.count = stamp.count;
  // A whole run covers 0 .. count - 1; a task only its range.
  const long long first = task ? options.first : 0;
  const long long last = task ? options.last : stamp.count - 1;
  long long there = 0;
  if (options.resume) {
    long long k = first;
    std::vector<ReplicateCheck> checks;
    // The scan starts at 0, so replicates below 'first' are skipped in visit. Ended ones with
    // status 0 are counted in 'there'; the rest join the last interval when adjacent, so bad 4, 5,
    // 6 and 9 give {4, 6} and {9, 9}.
    const bool whole = scan_replicates(
        top, last + 1,
        [&](long long i, const ReplicateCheck& raw) {
          if (i < first) return;
          const ReplicateCheck check = checked(raw, base_of_study + i);
          const bool good = check.state == ReplicateState::kEnded && check.status == 0;
          if (good) {
            ++there;
            return;
          }
          if (!plan.todo.empty() && plan.todo.back().last == i - 1) {
            plan.todo.back().last = i;
          } else {
            plan.todo.push_back(Interval{i, i});
          }
          (void)k;
        },
        [] { return stop_requested() != 0; });
    // A stop during the scan ends the run before any replicate starts.
    if (!whole) {
      close(top);
      if (lock >= 0) close(lock);
      return 128 + stop_requested();
    }
  } else {
    plan.todo.push_back(Interval{first, last});
  }
  long long to_run = 0;
  for (const Interval& interval : plan.todo) to_run += interval.last - interval.first + 1;
  // sysconf can return -1; at least one core is assumed.
  const long long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  plan.jobs = options.jobs > 0 ? options.jobs : task ? 1 : cores;
  // About four chunks per job, between 1 and 1000 replicates each: 100000 on 8 jobs gives 3125,
  // held to 1000; 20 on 8 jobs gives 0, raised to 1.
  plan.chunk = std::clamp<long long>(to_run / (4 * plan.jobs), 1, 1000);
  // Tasks print one line per replicate instead of a progress line, and the progress line needs
  // stderr to be a terminal.
  plan.progress = !task && !options.quiet && isatty(STDERR_FILENO) != 0;
  plan.echo = task;
  const WorkOutcome outcome = run_workers(plan);

  if (task) {
    close(top);
    if (lock >= 0) close(lock);
    if (outcome.stop_signal != 0) return 128 + outcome.stop_signal;
    // A task succeeds only when nothing failed and every replicate it planned ran.
    return outcome.bad.empty() && outcome.ran == to_run ? 0 : 1;
  }

  // The index: what this run reported, 0 for what --resume found whole, and 'stopped' for the
  // rest after a stop.
  const long long lines = outcome.stop_signal != 0 && stamp.count > kIndexAllStopped
                              ? std::max(outcome.frontier, 1LL)
                              : stamp.count;
  // 'lines' is the study's count, except after a stop above kIndexAllStopped, when it is the
  // frontier, at least 1: 20000000 replicates stopped at a frontier of 500 list 500 lines.
  IndexWriter index;
  std::string index_error;
  long long marked = 0;
  long long failed = 0;
  std::string first_bad;
  if (index.open(top, index_error)) {
    size_t next = 0;
    for (long long i = 0; i < lines; ++i) {
      while (next < plan.todo.size() && plan.todo[next].last < i) ++next;
      const bool planned = next < plan.todo.size() && plan.todo[next].first <= i;
      const bool ended = (outcome.ended[static_cast<size_t>(i / 64)] >> (i % 64)) & 1;
      if (ended) {
        const auto bad = outcome.bad.find(i);
        // A reported replicate takes its failure status from outcome.bad, or 0 when it is not
        // there.
        index.add(i, base_of_study + i, bad == outcome.bad.end() ? 0 : bad->second.first);
      } else if (!planned) {
        // Not planned means --resume found it ended with status 0.
        index.add(i, base_of_study + i, 0);
      } else if (const ReplicateCheck check =
                     i < outcome.frontier
                         ? checked(check_replicate(top, replicate_directory(i)), base_of_study + i)
                         : ReplicateCheck();
                 check.state == ReplicateState::kEnded) {
        // Ended as the stop came, before its report line was read.
        index.add(i, base_of_study + i, check.status);
        if (check.status != 0) {
          ++failed;
          if (first_bad.empty())
            first_bad = replicate_directory(i) + ": status " + std::to_string(check.status);
        }
      } else {
        // Without a stop a planned replicate that did not end is listed as missing; each such line
        // counts in 'marked'.
        index.add(i, base_of_study + i, outcome.stop_signal != 0 ? "stopped" : "missing");
        ++marked;
        if (first_bad.empty()) first_bad = replicate_directory(i) + ": did not end";
      }
    }
    // A failed open or finish leaves its message in index_error, reported in the closing line.
    index.finish(index_error);
  }
  close(top);
  if (lock >= 0) close(lock);
  // Each replicate the workers reported as failed adds one to 'failed', besides those found on
  // disk above.
  for (const auto& [i, bad] : outcome.bad) {
    ++failed;
    (void)i;
    (void)bad;
  }
  const std::string where = index_error.empty()
                                ? "see " + absolute(out) + "/index.tsv"
                                : absolute(out) + "/index.tsv cannot be written: " + index_error;
  const std::string timing = seconds_text(outcome.seconds) + " s, " +
                             std::to_string(rate_of(outcome.ran, outcome.seconds)) +
                             " data sets a second";
  // After a stop the closing line counts the stopped ones and, when the index was cut short, names
  // the directory from which nothing is listed.
  if (outcome.stop_signal != 0) {
    std::fprintf(stderr,
                 "occusim2-replicates: stopped by %s after %lld of %lld replicates (%s); %lld that "
                 "did not end are marked stopped%s; %s\n",
                 signal_name(outcome.stop_signal).c_str(), outcome.ran, to_run, timing.c_str(),
                 marked,
                 lines < stamp.count ? (", and those from " + replicate_directory(lines) +
                                        " on, which did not start, are not listed")
                                           .c_str()
                                     : "",
                 where.c_str());
    return 128 + outcome.stop_signal;
  }
  const long long not_zero = failed + marked;
  if (not_zero > 0) {
    std::string reason = first_bad;
    // A failure the workers reported supplies the reason, with its message, in place of first_bad.
    if (!outcome.bad.empty()) {
      reason = replicate_directory(outcome.bad.begin()->first) + ": " +
               outcome.bad.begin()->second.second;
    }
    std::fprintf(
        stderr,
        "occusim2-replicates: %lld of %lld replicates did not end with status 0, the first "
        "%s (%s); %s\n",
        not_zero, stamp.count, reason.c_str(), timing.c_str(), where.c_str());
    return 1;
  }
  const std::string resumed = options.resume ? " (" + std::to_string(to_run) + " run now, " +
                                                   std::to_string(there) + " there already)"
                                             : std::string();
  // Everything ran with status 0 but the index could not be written, so the exit status is still
  // 1.
  if (!index_error.empty()) {
    std::fprintf(stderr, "occusim2-replicates: %lld replicates%s, 0 failed, %s; but %s\n",
                 stamp.count, resumed.c_str(), timing.c_str(), where.c_str());
    return 1;
  }
  // The success line is the only output --quiet removes here.
  if (!options.quiet) {
    std::fprintf(stderr, "occusim2-replicates: %lld %s%s, 0 failed, %s\n", stamp.count,
                 stamp.count == 1 ? "replicate" : "replicates", resumed.c_str(), timing.c_str());
  }
  return 0;
}

}  // namespace occusim
