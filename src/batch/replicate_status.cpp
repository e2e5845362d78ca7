// Status files of replicates: "STATUS\nseed SEED\nsize NAME BYTES\n...end\n", written beside
// and renamed into place, so that a reader sees a whole file or none.
#include "batch/replicate_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace occusim {

namespace {

// The scratch name that each new status is written under before it is renamed onto kStatus;
// list_files leaves both names out, so a status never records its own size.
constexpr const char* kStatus = "status";
constexpr const char* kStatusNew = "status.new";

// The names of the regular files in the directory 'dir_fd', the status files excepted, in
// byte order; false with errno set when the directory cannot be read.
bool list_files(int dir_fd, std::vector<std::string>& names) {
  // A fresh descriptor for the same directory, which fdopendir takes over and closedir closes, so
  // the caller's dir_fd stays open.
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // close may change errno, so the error from fdopendir is kept for the caller's message.
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (std::strcmp(name, kStatus) == 0 || std::strcmp(name, kStatusNew) == 0) continue;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    // When the file system reports no type, fstatat without following links decides, so a link to
    // a regular file is never listed.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        continue;
    }
    names.emplace_back(name);
  }
  closedir(dir);
  // Sorted so that the size lines come out in the same order whatever order readdir returns.
  std::sort(names.begin(), names.end());
  return true;
}

std::string failure(const char* name, int error) {
  return std::string(name) + ": " + std::strerror(error);
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno; EIO gives the caller's failure() a reason.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The whole number at the start of 'text' up to 'end' of line; false when there is none.
bool read_number(std::string_view text, long long& value) {
  // Only the whole view counts: "42" gives 42, but "42x", " 42" and "+42" fail; a leading '-' is
  // accepted.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string write_replicate_status(int dir_fd, int status, long long seed) {
  std::vector<std::string> names;
  if (!list_files(dir_fd, names)) return failure(".", errno);
  std::string text = std::to_string(status) + "\nseed " + std::to_string(seed) + "\n";
  for (const std::string& name : names) {
    struct stat st {};
    // A name holding a newline would split its size line, so it gets no size line.
    if (name.find('\n') != std::string::npos) continue;
    // A file that vanished between listing and fstatat is left out rather than failing the status.
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    text += "size " + name + " " + std::to_string(st.st_size) + "\n";
  }
  text += "end\n";
  const int fd = openat(dir_fd, kStatusNew, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(kStatus, errno);
  const bool written = write_all(fd, text);
  // Saved before close can change errno; the reason reported is the first failure, in the order
  // write, close, rename.
  int error = errno;
  const bool closed = close(fd) == 0;
  if (written && !closed) error = errno;
  if (!written || !closed || renameat(dir_fd, kStatusNew, dir_fd, kStatus) != 0) {
    if (written && closed) error = errno;
    // The scratch file goes on any failure, so no partial status.new is left behind.
    unlinkat(dir_fd, kStatusNew, 0);
    return failure(kStatus, error);
  }
  return std::string();
}

ReplicateCheck check_replicate(int top_fd, const std::string& dir) {
  // Paths from 'top_fd' ("repNNNNNN/name"): fewer calls than opening the directory, which
  // counts when an index reads a million of them.
  ReplicateCheck check;
  // The "dir/" prefix is kept, and the path is cut back to it for each listed file name.
  std::string path = dir + "/";
  const size_t prefix = path.size();
  path += kStatus;
  const int fd = openat(top_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return check;
  struct stat st {};
  // A file larger than the buffer is treated as no finished run.
  if (fstat(fd, &st) != 0 || st.st_size > 16384) {
    close(fd);
    return check;
  }
  // The finishing time is the status file's modification time.
  check.ended_at = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
  char buffer[16384];
  size_t length = 0;
  while (length < static_cast<size_t>(st.st_size)) {
    const ssize_t n = read(fd, buffer + length, static_cast<size_t>(st.st_size) - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  std::string_view text(buffer, length);
  // A status file that does not end in "end" is not whole: no finished run.
  if (text.size() < 4 || text.substr(text.size() - 4) != "end\n") return check;
  text.remove_suffix(4);
  int line_number = 0;
  bool whole = true;
  std::string problem;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      whole = false;
      break;
    }
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    long long value = 0;
    if (line_number == 0) {
      // The first line must be an exit status from 0 to 255, e.g. "3".
      if (!read_number(line, value) || value < 0 || value > 255) whole = false;
      check.status = static_cast<int>(value);
    } else if (line_number == 1) {
      // The second line must be "seed N", e.g. "seed 17".
      if (line.substr(0, 5) != "seed " || !read_number(line.substr(5), check.seed)) whole = false;
    } else {
      // The last space splits off the size, so names with spaces parse: "size a b.txt 12" gives
      // name "a b.txt" and 12; "size 12" fails because its last space is at 4.
      const size_t space = line.rfind(' ');
      if (line.substr(0, 5) != "size " || space <= 5 ||
          !read_number(line.substr(space + 1), value)) {
        whole = false;
        break;
      }
      // After the first mismatch the other lines are still parsed, so a malformed later line still
      // makes the file not whole.
      if (!problem.empty()) continue;
      const std::string_view name = line.substr(5, space - 5);
      path.resize(prefix);
      path += name;
      struct stat file {};
      if (fstatat(top_fd, path.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = std::string(name) + " is missing";
      } else if (!S_ISREG(file.st_mode) || file.st_size != value) {
        problem = std::string(name) + " has " + std::to_string(file.st_size) + " bytes, not " +
                  std::to_string(value);
      }
    }
    if (!whole) break;
    ++line_number;
  }
  // Without both the status and the seed lines the state stays kMissing.
  if (!whole || line_number < 2) return check;
  check.state = problem.empty() ? ReplicateState::kEnded : ReplicateState::kDamaged;
  check.problem = problem;
  return check;
}

std::string clear_replicate(int dir_fd) {
  // A missing status counts as removed, as does any file that vanishes before its unlinkat.
  if (unlinkat(dir_fd, kStatus, 0) != 0 && errno != ENOENT) return failure(kStatus, errno);
  std::vector<std::string> names;
  if (!list_files(dir_fd, names)) return failure(".", errno);
  // list_files skips status.new, so it is added here to remove a leftover from an interrupted
  // write.
  names.emplace_back(kStatusNew);
  for (const std::string& name : names) {
    if (unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return failure(name.c_str(), errno);
    }
  }
  return std::string();
}

}  // namespace occusim
