// Output files that are complete or absent: temporary names, publication by rename, the
// directory lock, the signal handlers and the standard descriptors.
#include "output/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace occusim {

namespace {

// Temporary files a run may hold at once (the list, data and truth files, with room to spare).
constexpr int kSlots = 16;

// What the signal handler sees: paths in fixed storage, each slot marked in use only while its
// file exists.
struct Slot {
  char path[PATH_MAX + 16];
  volatile sig_atomic_t used;
};
Slot slots[kSlots];

// One output file of the run in progress.
struct Entry {
  FILE* stream;       // nullptr once closed
  std::string name;   // the name the run gave, for messages
  std::string final;  // the name the temporary file is renamed to ("" when written in place)
  int slot;           // slot of the temporary file, or -1
  int error;          // first error number met, 0 while none
};
std::vector<Entry> entries;

// Descriptor of the locked working directory, or -1.
int lock_fd = -1;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Blocks the handled signals for the lifetime of the object: a file is created and registered,
// or every file renamed, as one step that a signal cannot cut in two.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// The handler stays in place until it has removed the files: a second signal that comes while
// the first is being delivered (timeout and a terminal's interrupt send one to the process and
// one to its group) finds the handler, or waits, blocked, until it returns. Only then does the
// default action return, and the signal, raised again and blocked while the handler runs,
// ends the process when it returns. (With the default action restored on delivery, the second
// signal could end the process between the delivery of the first and its handler.)
extern "C" void on_fatal_signal(int signal_number) {
  unlink_temporaries();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

Entry* find(FILE* stream) {
  for (Entry& e : entries) {
    if (e.stream == stream) return &e;
  }
  return nullptr;
}

void release_slot(int slot) {
  if (slot < 0) return;
  slots[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Creates a new file beside 'final' under a name no file has, registered before the signals
// are let through again. Returns the descriptor, or -1 with errno set.
int create_temporary(const std::string& final, int& slot) {
  slot = -1;
  for (int s = 0; s < kSlots; ++s) {
    if (slots[s].used == 0) {
      slot = s;
      break;
    }
  }
  if (slot < 0 || final.size() + 8 > PATH_MAX) {
    errno = slot < 0 ? EMFILE : ENAMETOOLONG;
    slot = -1;
    return -1;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 20);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = final + ".";
    for (int i = 0; i < 6; ++i) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      path += kLetters[(mix >> 33) % (sizeof kLetters - 1)];
    }
    const SignalsHeld held;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::memcpy(slots[slot].path, path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      slots[slot].used = 1;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  slot = -1;
  return -1;
}

// Where a name's data goes: 'final' set for a staged file; false with errno set when the name
// cannot take a file.
bool destination(const char* name, std::string& final) {
  final.clear();
  struct stat link_status {};
  if (lstat(name, &link_status) != 0) {
    if (errno != ENOENT) return false;
    final = name;
    return true;
  }
  struct stat status {};
  if (stat(name, &status) != 0) return true;  // a dangling link: written in place
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(status.st_mode)) return true;  // a device, pipe or socket: written in place
  // A file the user made read-only is refused, as opening it for writing would be.
  if (access(name, W_OK) != 0) return false;
  if (S_ISLNK(link_status.st_mode)) {
    char* target = realpath(name, nullptr);
    if (target == nullptr) return false;
    final = target;
    std::free(target);
  } else {
    final = name;
  }
  return true;
}

void close_quietly(Entry& e) {
  if (e.stream != nullptr) std::fclose(e.stream);
  e.stream = nullptr;
}

}  // namespace

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is 'fd' itself, as the ones below it are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : kSignals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = on_fatal_signal;
    sigemptyset(&handler.sa_mask);
    for (int other : kSignals) sigaddset(&handler.sa_mask, other);
    handler.sa_flags = 0;
    sigaction(s, &handler, nullptr);
  }
}

void unlink_temporaries() {
  const int saved = errno;
  for (Slot& slot : slots) {
    if (slot.used != 0) unlink(slot.path);
  }
  errno = saved;
}

bool lock_directory() {
  unlock_directory();
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return !held;
  }
  lock_fd = fd;
  return true;
}

void unlock_directory() {
  if (lock_fd < 0) return;
  close(lock_fd);  // closing the only descriptor of the lock releases it
  lock_fd = -1;
}

FILE* create_output(const char* name) {
  std::string final;
  if (!destination(name, final)) return nullptr;
  if (final.empty()) return open_in_place(name);
  int slot = -1;
  const int fd = create_temporary(final, slot);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "w");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    unlink(slots[slot].path);
    release_slot(slot);
    errno = error;
    return nullptr;
  }
  entries.push_back(Entry{stream, name, final, slot, 0});
  return stream;
}

FILE* open_in_place(const char* name) {
  FILE* stream = std::fopen(name, "w");
  if (stream != nullptr) entries.push_back(Entry{stream, name, std::string(), -1, 0});
  return stream;
}

void write_failed(FILE* stream) {
  const int error = errno != 0 ? errno : EIO;
  Entry* e = find(stream);
  if (e == nullptr) throw OutputFailure{"output", error};
  if (e->error == 0) e->error = error;
  throw OutputFailure{e->name, e->error};
}

int close_file(FILE* stream) {
  Entry* e = find(stream);
  if (e == nullptr) return std::fclose(stream) == 0 ? 0 : errno;
  errno = 0;
  if (std::fflush(stream) != 0 && e->error == 0) e->error = errno != 0 ? errno : EIO;
  // An error met by a write whose result nobody checked.
  if (std::ferror(stream) != 0 && e->error == 0) e->error = EIO;
  if (std::fclose(stream) != 0 && e->error == 0) e->error = errno;
  e->stream = nullptr;
  const int error = e->error;
  if (e->final.empty()) entries.erase(entries.begin() + (e - entries.data()));
  return error;
}

bool publish_outputs() {
  bool ok = true;
  std::vector<std::pair<FILE*, std::string>> still_open;
  for (const Entry& e : entries) {
    if (e.stream != nullptr) still_open.emplace_back(e.stream, e.name);
  }
  for (const auto& [stream, name] : still_open) {
    const int error = close_file(stream);
    if (error == 0) continue;
    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(error));
    ok = false;
  }
  // close_file has dropped the in-place files: what is left is staged. An error no message
  // has named yet still stops publication.
  for (const Entry& e : entries) {
    if (e.error == 0 || !ok) continue;
    std::fprintf(stderr, "%s: %s\n", e.name.c_str(), std::strerror(e.error));
    ok = false;
  }
  // A directory made under a final name since the file was created would stop a rename
  // halfway through the set: look before renaming any.
  for (Entry& e : entries) {
    struct stat status {};
    if (!ok || stat(e.final.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    std::fprintf(stderr, "%s: %s\n", e.name.c_str(), std::strerror(EISDIR));
    ok = false;
  }
  if (!ok) {
    discard_outputs();
    return false;
  }
  {
    const SignalsHeld held;
    for (Entry& e : entries) {
      if (ok && std::rename(slots[e.slot].path, e.final.c_str()) == 0) {
        release_slot(e.slot);
        continue;
      }
      if (ok) std::fprintf(stderr, "%s: %s\n", e.name.c_str(), std::strerror(errno));
      ok = false;
      unlink(slots[e.slot].path);
      release_slot(e.slot);
    }
  }
  entries.clear();
  return ok;
}

void discard_outputs() {
  const SignalsHeld held;
  for (Entry& e : entries) {
    close_quietly(e);
    if (e.slot >= 0) {
      unlink(slots[e.slot].path);
      release_slot(e.slot);
    }
  }
  entries.clear();
}

int console_error() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (!flushed) return error != 0 ? error : -1;
  if (std::ferror(stdout) != 0 || std::ferror(stderr) != 0) return -1;
  return 0;
}

void clear_console_errors() {
  std::clearerr(stdout);
  std::clearerr(stderr);
}

}  // namespace occusim
