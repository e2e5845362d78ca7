// All-or-nothing output folders: files are written into a staging folder beside the target
// (in the same parent, so one rename publishes them together); a failure, or a SIGINT,
// SIGTERM, SIGHUP or SIGPIPE, removes the staging folder and everything in it. The target may
// exist beforehand only as an empty folder.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace occusim::study {

// A failed write or publication: the path and the error number.
struct OutputError {
  std::string path;
  int error;
};

// 'target' without trailing slashes ("out/" is the folder "out"; "/" stays).
std::string folder_name(std::string target);

// Throws StudyError (no line) when 'target' exists and is not an empty folder, or its parent
// is not a folder.
void check_target(const std::string& target);

class Staging {
 public:
  // Creates the staging folder for 'target' and installs the signal handlers.
  explicit Staging(std::string target);
  // Removes the staging folder unless published.
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Path of file 'name' in the staging folder; registers it for removal.
  std::string file(const std::string& name);
  // The name messages give file 'name': its path once published.
  std::string shown(const std::string& name) const { return target_ + "/" + name; }
  // Renames the staging folder over the target. Throws OutputError on failure (the staging
  // folder then removed).
  void publish();

 private:
  void remove();
  std::string target_;
  std::string folder_;
  std::vector<std::string> files_;
  bool published_ = false;
};

// A file written through a large buffer with write(2); rows are appended as bytes. A failure
// throws OutputError naming the file as 'shown'.
class OutputFile {
 public:
  OutputFile(const std::string& path, std::string shown, std::size_t buffer = std::size_t{1} << 20);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void append(std::string_view bytes) {
    if (bytes.size() > capacity_ - used_) flush_for(bytes.size());
    if (bytes.size() > capacity_) {
      write_out(bytes.data(), bytes.size());
      return;
    }
    std::memcpy(data_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // Room for at least 'n' bytes at the end of the buffer; 'commit' then keeps 'n' of them.
  char* reserve(std::size_t n) {
    if (n > capacity_ - used_) flush_for(n);
    return data_ + used_;
  }
  void commit(std::size_t n) { used_ += n; }
  // Writes out the buffer and closes the file; throws OutputError.
  void close();

 private:
  void flush_for(std::size_t n);
  void write_out(const char* bytes, std::size_t n);
  std::string path_;
  int fd_ = -1;
  char* data_ = nullptr;
  std::size_t capacity_ = 0, used_ = 0;
};

}  // namespace occusim::study
