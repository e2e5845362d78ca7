// Test helpers: fresh temporary directories, the binary run with fork/exec, in-process runs.
#include "support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "draws/draws.h"
#include "driver/occusim2.h"
#include "models/single_species.h"
#include "models/two_species.h"
#include "output/output.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace occusim::testing {

namespace {

// The four names collect_files looks for. Every Outcome gets one entry per name, holding the
// contents or nullopt, so files.at() in file() and has() finds any of these names and throws
// std::out_of_range only for other names.
const char* const kFiles[] = {"occusim.sdh", "occusim.inp", "occusim.tmp", "occusim.truth"};

// mkdtemp replaces the trailing XXXXXX in place and creates the directory, which is why the
// pattern sits in a writable std::string. Each call gives a new folder, so runs never see each
// other's files.
fs::path fresh_directory() {
  std::string pattern = (fs::temp_directory_path() / "occusim2-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A name that is absent or not a regular file, such as a directory made by the prepare command, is
// stored as nullopt. The error_code overload keeps is_regular_file from throwing.
void collect_files(const fs::path& dir, Outcome& outcome) {
  for (const char* name : kFiles) {
    const fs::path path = dir / name;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      outcome.files[name] = read_file(path.string());
    } else {
      outcome.files[name] = std::nullopt;
    }
  }
}

}  // namespace

// When the file is absent this records a non-fatal failure and returns a function-local static
// empty string. The reference stays valid after the call, so the caller's comparison still runs
// and fails on its own.
const std::string& Outcome::file(const std::string& name) const {
  const auto& entry = files.at(name);
  if (!entry.has_value()) {
    ADD_FAILURE() << name << " was not written";
    static const std::string empty;
    return empty;
  }
  return *entry;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// This takes two passes. The first vsnprintf, with a null buffer, only measures the length and
// consumes args, so the second pass uses the copy made before it. The size + 1 leaves room for the
// terminating NUL at text[size()]. For example, "ARG[%zu]:%s\n" with 1 and "3" measures 9 and
// writes "ARG[1]:3\n". A negative length gives an empty string.
std::string format(const char* form, ...) {
  va_list args;
  va_start(args, form);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, form, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, form, again);
  va_end(again);
  return text;
}

std::string argument_echo(const std::vector<std::string>& args) {
  std::string text;
  for (size_t k = 0; k < args.size(); ++k) text += format("ARG[%zu]:%s\n", k + 1, args[k].c_str());
  return text;
}

// operator>> skips any whitespace, so tabs and runs of blanks also separate words and no empty
// word is produced.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  std::string word;
  while (in >> word) result.push_back(word);
  return result;
}

// Standard output and standard error go to a second fresh folder, so they never show up among the
// collected output files. A failing prepare command records a failure but the run still goes
// ahead.
Outcome run_binary(const std::vector<std::string>& args, const std::string& prepare_shell) {
  const fs::path work = fresh_directory();
  const fs::path console = fresh_directory();
  if (!prepare_shell.empty()) {
    const std::string command = "cd '" + work.string() + "' && " + prepare_shell;
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "prepare failed: " << prepare_shell;
  }
  const std::string out_path = (console / "stdout").string();
  const std::string err_path = (console / "stderr").string();
  const pid_t child = fork();
  // The child leaves only through _exit: 126 when it cannot set up, 127 when execv returns.
  if (child == 0) {
    if (chdir(work.c_str()) != 0) _exit(126);
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) {
      _exit(126);
    }
    std::vector<char*> argv;
    // argv[0] is "occusim2" whatever path OCCUSIM2_BIN names. The static array supplies the
    // non-const char* that execv's argv type asks for.
    static char program[] = "occusim2";
    argv.push_back(program);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(OCCUSIM2_BIN, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  Outcome outcome;
  // A normal exit keeps its code, and a signal maps to 128 + its number, so SIGSEGV (11) gives
  // 139.
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  collect_files(work, outcome);
  fs::remove_all(work);
  fs::remove_all(console);
  return outcome;
}

// The run writes relative file names, so it works inside a fresh folder and restores the old
// working directory afterwards. reset_settings clears globals left by an earlier run. storage owns
// the strings that argv points into, so it must outlive the call. argc counts only the words, not
// the trailing nullptr.
Outcome run_inprocess(const std::vector<std::string>& args) {
  const fs::path work = fresh_directory();
  const fs::path before = fs::current_path();
  fs::current_path(work);
  std::vector<std::string> storage = {"occusim2"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  Outcome outcome;
  occusim::reset_settings();
  // Flushing before and after keeps the run's console text apart from anything the test process
  // printed.
  std::fflush(stdout);
  outcome.status = occusim::run(static_cast<int>(storage.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  collect_files(work, outcome);
  fs::current_path(before);
  fs::remove_all(work);
  return outcome;
}

// The global handles fp and fp2 receive the list and data files. The folder is named by process id
// and removed afterwards, so repeated calls reuse it.
std::pair<std::string, std::string> recursive_tree_files(double N, const std::vector<double>& psi) {
  const bool two_species = !psi.empty();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    format("occusim2-tree-%d", static_cast<int>(::getpid()));
  std::filesystem::create_directories(dir);
  occusim::fp = std::fopen((dir / "occusim.inp").c_str(), "w");
  occusim::fp2 = std::fopen((dir / "occusim.sdh").c_str(), "w");
  if (two_species) {
    const int T = occusim::nper;
    // The driver's split into the four occupancy groups, then the three recursive walks.
    const double a = occusim::binoml(N, psi[0]);
    const double not_a = N - a;
    const double both = occusim::binoml(a, psi[1]);
    const double b_only = occusim::binoml(not_a, psi[2]);
    // The neither group never walks; it goes straight to code 0. The A-only walk has no B chances
    // (offsets -1), and the B-only walk reads pB at offset T. The both walk reads rA, rB1 and rB2
    // at 2T, 3T and 4T.
    occusim::nx[0] = not_a - b_only;
    occusim::caphis2(0, a - both, 1, 0, -1, -1);
    occusim::caphis2(0, b_only, 1, -1, -1, T);
    occusim::caphis2(0, both, 1, 2 * T, 3 * T, 4 * T);
    occusim::two_species_pass();
  } else {
    double sites = N;
    // With METH of 2 or more, only the sites drawn as occupied walk the tree, and the rest are
    // placed at code 0.
    if (occusim::METH >= 2) {
      const double occupied = occusim::binoml(N, occusim::psi);
      occusim::nx[0] = N - occupied;
      sites = occupied;
    }
    if (occusim::SSOCC != 0) {
      occusim::caphis_scorr(0, sites, 1, 0, 0);
    } else {
      occusim::caphis(0, sites, 1, 0);
    }
    occusim::single_species_pass();
  }
  std::fclose(occusim::fp);
  std::fclose(occusim::fp2);
  // Cleared so the globals do not point at closed streams.
  occusim::fp = occusim::fp2 = nullptr;
  std::pair<std::string, std::string> files = {read_file((dir / "occusim.inp").string()),
                                               read_file((dir / "occusim.sdh").string())};
  std::filesystem::remove_all(dir);
  return files;
}

ToolRun run_tool(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& files, const std::string& name) {
  // The counter keeps folder names unique within the process and the pid keeps them unique across
  // processes. remove_all clears a leftover folder from an earlier process that had the same pid.
  static int counter = 0;
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / format("tool_run_%d_%d", getpid(), ++counter);
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "cwd");
  for (const auto& [file, text] : files) std::ofstream(work / "cwd" / file) << text;
  const std::string argv0 = name.empty() ? path : name;
  const pid_t child = fork();
  if (child == 0) {
    if (chdir((work / "cwd").c_str()) != 0) _exit(126);
    if (!freopen((work / "out").c_str(), "w", stdout) ||
        !freopen((work / "err").c_str(), "w", stderr)) {
      _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  ToolRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = read_file((work / "out").string());
  run.err = read_file((work / "err").string());
  // The list includes the input files written before the run. out and err sit outside cwd, so they
  // are not listed. The names are sorted because directory_iterator gives no fixed order.
  for (const auto& entry : std::filesystem::directory_iterator(work / "cwd")) {
    run.files.push_back(entry.path().filename().string());
  }
  std::sort(run.files.begin(), run.files.end());
  std::filesystem::remove_all(work);
  return run;
}

}  // namespace occusim::testing
