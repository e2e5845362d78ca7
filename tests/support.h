// Helpers shared by the tests: running the real binary in a fresh directory, and running
// the driver in-process with argument vectors built from strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace occusim::testing {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  std::map<std::string, std::optional<std::string>>
      files;  // occusim.sdh/.inp/.tmp/.truth, if present
  const std::string& file(const std::string& name) const;  // fails the test when absent
  bool has(const std::string& name) const { return files.at(name).has_value(); }
};

// Runs the occusim2 binary with 'args' (words after the program name) in a new empty
// directory; 'prepare' may create files there first (for instance links to /dev/full).
Outcome run_binary(const std::vector<std::string>& args,
                   const std::string& prepare_shell = std::string());

// Runs occusim::run in this process after reset_settings(), in a new empty directory,
// returning the status; the files are read back into 'files'. Console text is not captured.
Outcome run_inprocess(const std::vector<std::string>& args);

// Runs the recursive tree of the run whose settings are in place (its table nx or leaf list
// prepared by the caller, and the stream seeded in stochastic mode) for N sites, then the
// writer pass, into files of a fresh directory; returns the list and data files. 'psi' holds
// psiA, psiB1 and psiB2 of a two-species run (empty otherwise).
std::pair<std::string, std::string> recursive_tree_files(double N, const std::vector<double>& psi);

// Splits a command line on blanks.
std::vector<std::string> words(const std::string& line);

std::string read_file(const std::string& path);

// printf into a string of any length.
std::string format(const char* form, ...) __attribute__((format(printf, 1, 2)));

// The argument echo the program prints for 'args': "ARG[k]:word" per word, from k = 1.
std::string argument_echo(const std::vector<std::string>& args);

// One run of a tool: its exit status (or 128 + signal), both streams, and the names of the
// files in its working folder afterwards, sorted.
struct ToolRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> files;
};

// Runs the program at 'path' with 'args' in a fresh folder that holds 'files' (name ->
// contents), with 'name' as its argv[0] (the path when empty); the folder is removed after.
ToolRun run_tool(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& files = {},
                 const std::string& name = std::string());

}  // namespace occusim::testing
