// Helpers of the occusim2-study tests: a fresh folder with the study's files, the tool run
// there with its streams and status captured, and the folders and files it leaves.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace occusim::study::testing {

namespace fs = std::filesystem;

inline fs::path fresh_folder() {
  std::string pattern = (fs::temp_directory_path() / "occusim2-study-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Run {
  int status = -1;
  std::string out, err;
  fs::path folder;  // where it ran
  // Every entry of the folder after the run, with "/" after folders: "out/", "study.toml".
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      names.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string file(const std::string& name) const { return slurp(folder / name); }
};

// Runs occusim2-study with 'args' in a fresh folder holding 'files' (name -> content).
inline Run run_study(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& files = {},
                     const fs::path& in = fs::path()) {
  Run run;
  run.folder = in.empty() ? fresh_folder() : in;
  for (const auto& [name, text] : files) {
    fs::create_directories((run.folder / name).parent_path());
    write_text(run.folder / name, text);
  }
  const fs::path console = fresh_folder();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(run.folder.c_str()) != 0) _exit(127);
    const int out = open((console / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((console / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(OCCUSIM2_STUDY_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(OCCUSIM2_STUDY_BIN, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp(console / "out");
  run.err = slurp(console / "err");
  fs::remove_all(console);
  return run;
}

}  // namespace occusim::study::testing
