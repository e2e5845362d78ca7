// Study stamps: a few lines of text, created under a temporary name and linked into place.
#include "replicates/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "replicates/options.h"

namespace occusim {

namespace {

// Makes a word fit on one stamp line. The backslash is doubled, so an escaped newline (backslash,
// n) cannot be read back as a literal backslash followed by n. For example, a newline between a
// and b gives the four characters a, backslash, n, b.
std::string escape(const std::string& word) {
  std::string text;
  for (const char c : word) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text += c;
    }
  }
  return text;
}

// Undoes escape. 'word' is cleared first. It returns false on a lone trailing backslash or on any
// escape letter other than a backslash, n or r, so text that escape could not have written is
// refused.
bool unescape(const std::string& text, std::string& word) {
  word.clear();
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      word += text[k];
      continue;
    }
    if (++k >= text.size()) return false;
    if (text[k] == '\\') {
      word += '\\';
    } else if (text[k] == 'n') {
      word += '\n';
    } else if (text[k] == 'r') {
      word += '\r';
    } else {
      return false;
    }
  }
  return true;
}

// Reads the whole stamp file. On a read error it closes the descriptor but restores errno, so
// load_stamp can report the read's cause. An openat failure leaves errno as ENOENT when there is
// no stamp.
bool read_file(int dir_fd, std::string& text) {
  const int fd = openat(dir_fd, kStampName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

// For example, base 7, count 3 and args {"-x", "a b"} give "occusim2-replicates study\nseed
// 7\ncount 3\nargument -x\nargument a b\nend\n". A space in a word stays as it is, since each word
// has a line of its own.
std::string stamp_text(const StudyStamp& stamp) {
  std::string text = "occusim2-replicates study\nseed " + std::to_string(stamp.base) + "\ncount " +
                     std::to_string(stamp.count) + "\n";
  for (const std::string& word : stamp.args) text += "argument " + escape(word) + "\n";
  return text + "end\n";
}

// Parses the stamp line by line. 'stamp' is reset first, so no earlier arguments carry over. Text
// that lacks "end" is refused, so a stamp cut short is not read as whole.
bool read_stamp(const std::string& text, StudyStamp& stamp) {
  stamp = StudyStamp();
  size_t start = 0;
  int line_number = 0;
  bool ended = false;
  while (start < text.size()) {
    const size_t newline = text.find('\n', start);
    // A last line without its newline, or any line after "end", makes the text not a stamp.
    if (newline == std::string::npos || ended) return false;
    const std::string line = text.substr(start, newline - start);
    start = newline + 1;
    if (line_number == 0) {
      if (line != "occusim2-replicates study") return false;
    } else if (line_number == 1) {
      if (line.rfind("seed ", 0) != 0 || !read_decimal(line.substr(5), true, stamp.base)) {
        return false;
      }
    } else if (line_number == 2) {
      if (line.rfind("count ", 0) != 0 || !read_decimal(line.substr(6), false, stamp.count)) {
        return false;
      }
    } else if (line == "end") {
      ended = true;
    } else {
      std::string word;
      if (line.rfind("argument ", 0) != 0 || !unescape(line.substr(9), word)) return false;
      stamp.args.push_back(word);
    }
    ++line_number;
  }
  return ended;
}

// For example, base 7, count 1 and args {"-x"} give "seed 7, 1 replicate of occusim2 -x". Words
// are escaped so a newline in an argument cannot break the message line.
std::string describe_study(const StudyStamp& stamp) {
  std::string text = "seed ";
  text += std::to_string(stamp.base);
  text += ", ";
  text += std::to_string(stamp.count);
  text += stamp.count == 1 ? " replicate of occusim2" : " replicates of occusim2";
  for (const std::string& word : stamp.args) {
    text += ' ';
    text += escape(word);
  }
  return text;
}

int load_stamp(int dir_fd, StudyStamp& found, std::string& error) {
  std::string text;
  if (!read_file(dir_fd, text)) {
    if (errno == ENOENT) return 0;
    error = std::string(kStampName) + ": " + std::strerror(errno);
    return -1;
  }
  if (!read_stamp(text, found)) {
    error = std::string(kStampName) + " is not the stamp of a study";
    return -1;
  }
  return 1;
}

StampResult place_stamp(int dir_fd, const StudyStamp& stamp, StudyStamp& found,
                        std::string& error) {
  const std::string text = stamp_text(stamp);
  // A name of this process alone, on this machine or another sharing the directory.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The buffer starts zeroed and gethostname is given one byte less, so the name stays terminated
  // even when it is cut short.
  char host[64] = "";
  gethostname(host, sizeof host - 1);
  const std::string temporary = std::string(kStampName) + ".new." + host + "." +
                                std::to_string(getpid()) + "." + std::to_string(now.tv_nsec);
  const int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::string(kStampName) + ": " + std::strerror(errno);
    return StampResult::kFailed;
  }
  size_t done = 0;
  int write_error = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 is taken as EIO, so the loop ends instead of spinning.
      write_error = n == 0 ? EIO : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A close failure counts only when no write failed before it, so the first cause is the one
  // reported.
  if (close(fd) != 0 && write_error == 0) write_error = errno;
  int link_error = 0;
  // linkat never replaces an existing name. Of two runs linking at once, exactly one succeeds and
  // the other gets EEXIST. The stamp is never seen half written under its name.
  if (write_error == 0 && linkat(dir_fd, temporary.c_str(), dir_fd, kStampName, 0) != 0) {
    link_error = errno;
  }
  // The temporary name is removed in every case; after a successful link the stamp remains under
  // its own name.
  unlinkat(dir_fd, temporary.c_str(), 0);
  if (write_error != 0 || (link_error != 0 && link_error != EEXIST)) {
    error =
        std::string(kStampName) + ": " + std::strerror(write_error != 0 ? write_error : link_error);
    return StampResult::kFailed;
  }
  if (link_error == 0) return StampResult::kCreated;
  if (load_stamp(dir_fd, found, error) != 1) {
    if (error.empty()) error = std::string(kStampName) + " vanished";
    return StampResult::kFailed;
  }
  // The stamp found is compared by rendering it again. kSame means the directory already holds
  // this very study.
  return stamp_text(found) == text ? StampResult::kSame : StampResult::kOther;
}

}  // namespace occusim
