// The index of a study, DIR/index.tsv: a header line, then per replicate its directory, seed
// and status (an exit status, or missing, stopped or damaged), separated by tabs; and the scan
// of the replicates' status files that the index and --resume read.
#pragma once

#include <functional>
#include <string>

#include "batch/replicate_status.h"

namespace occusim {

// Writes the index through a large buffer into a file beside it, renamed into place whole.
class IndexWriter {
 public:
  // Starts the index in the directory 'top_fd'; false with 'error' set when it cannot.
  bool open(int top_fd, std::string& error);
  // One line; 'status' is the text of the status column.
  void add(long long i, long long seed, const char* status);
  void add(long long i, long long seed, int status);
  // Writes the rest and puts the index in place; false with 'error' set.
  bool finish(std::string& error);
  ~IndexWriter();

 private:
  void flush();
  int top_fd_ = -1;
  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
};

// Checks the replicates 0..count-1 of the directory 'top_fd' (on the machine's cores) and
// calls 'visit' for each, in order. Stops early, returning false, when 'stop' returns true.
bool scan_replicates(int top_fd, long long count,
                     const std::function<void(long long, const ReplicateCheck&)>& visit,
                     const std::function<bool()>& stop);

}  // namespace occusim
