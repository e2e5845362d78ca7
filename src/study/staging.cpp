// The staging folder of a simulation's output and its buffered files.
#include "study/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include "study/error.h"

namespace occusim::study {

namespace {

// What the signal handler removes: the one staging folder of the process and its files, in
// fixed storage because a handler may not allocate. Written only with the signals blocked.
constexpr int kMaxFiles = 8;
constexpr std::size_t kMaxPath = 4096;
struct HandlerPaths {
  char folder[kMaxPath];
  char files[kMaxFiles][kMaxPath];
  int count;
  bool active;
};
HandlerPaths handler_paths;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void on_signal(int number) {
  if (handler_paths.active) {
    for (int k = 0; k < handler_paths.count; ++k) unlink(handler_paths.files[k]);
    rmdir(handler_paths.folder);
  }
  // SA_RESETHAND restored the default action: the process ends as the signal asks.
  raise(number);
}

class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void install_handlers() {
  // A write past a file-size limit (ulimit -f) would raise SIGXFSZ and end the process with its
  // staging folder in place; ignored, the write fails with EFBIG like any other failed write.
  signal(SIGXFSZ, SIG_IGN);
  for (int s : kSignals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    for (int t : kSignals) sigaddset(&handler.sa_mask, t);
    handler.sa_flags = SA_RESETHAND;
    sigaction(s, &handler, nullptr);
  }
}

void copy_path(char* to, const std::string& from) {
  const std::size_t n = std::min(from.size(), kMaxPath - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

std::string parent_of(const std::string& target) {
  const std::filesystem::path p(target);
  std::string parent = p.parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

std::string folder_name(std::string target) {
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  return target;
}

void check_target(const std::string& target) {
  if (target.empty()) throw StudyError("", 0, "-o: a folder name is expected");
  if (target.size() > kMaxPath - 64)
    throw StudyError("", 0, "-o " + target + ": the name is too long");
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode))
      throw StudyError("", 0,
                       "-o " + target + ": exists and is not a folder; give a new or empty folder");
    DIR* dir = opendir(target.c_str());
    if (dir == nullptr)
      throw StudyError(
          "", 0, "-o " + target + ": the folder cannot be read (" + std::strerror(errno) + ")");
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") empty = false;
    }
    closedir(dir);
    if (!empty)
      throw StudyError("", 0,
                       "-o " + target + ": the folder is not empty; give a new or empty folder");
    return;
  }
  const std::string parent = parent_of(target);
  if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw StudyError("", 0,
                     "-o " + target + ": the folder " + parent + " it would go in does not exist");
}

Staging::Staging(std::string target) : target_(std::move(target)) {
  std::string name = std::filesystem::path(target_).filename().string();
  if (name.empty() || name == "." || name == "..") name = "output";
  std::string pattern = parent_of(target_) + "/." + name + ".partial-XXXXXX";
  install_handlers();
  BlockSignals blocked;
  if (mkdtemp(pattern.data()) == nullptr) throw OutputError{target_, errno};
  folder_ = pattern;
  // mkdtemp makes the folder private; the published folder gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(folder_.c_str(), 0777 & ~mask);
  copy_path(handler_paths.folder, folder_);
  handler_paths.count = 0;
  handler_paths.active = true;
}

Staging::~Staging() {
  if (!published_) remove();
}

std::string Staging::file(const std::string& name) {
  const std::string path = folder_ + "/" + name;
  BlockSignals blocked;
  if (handler_paths.count < kMaxFiles) copy_path(handler_paths.files[handler_paths.count++], path);
  files_.push_back(path);
  return path;
}

void Staging::remove() {
  BlockSignals blocked;
  for (const std::string& f : files_) unlink(f.c_str());
  rmdir(folder_.c_str());
  handler_paths.active = false;
}

void Staging::publish() {
  BlockSignals blocked;
  // An empty folder of the target's name is replaced in the same rename.
  if (rename(folder_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    remove();
    throw OutputError{target_, error};
  }
  published_ = true;
  handler_paths.active = false;
}

OutputFile::OutputFile(const std::string& path, std::string shown, std::size_t buffer)
    : path_(std::move(shown)) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw OutputError{path_, errno};
  data_ = new char[buffer];
  capacity_ = buffer;
}

OutputFile::~OutputFile() {
  delete[] data_;
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write_out(const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd_, bytes, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw OutputError{path_, errno};
    }
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
}

void OutputFile::flush_for(std::size_t) {
  write_out(data_, used_);
  used_ = 0;
}

void OutputFile::close() {
  write_out(data_, used_);
  used_ = 0;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw OutputError{path_, errno};
}

}  // namespace occusim::study
