// The status file of one replicate, written last: its exit status, its seed and the size of
// every file it left, so that a later reader takes the seed from it and sees whether the
// files are still the ones the run wrote.
#pragma once

#include <string>

namespace occusim {

// What a replicate's directory holds: no finished run (no directory, no status file, or one
// that is not whole), a finished run whose files match its status, or one whose files do not.
enum class ReplicateState { kMissing, kEnded, kDamaged };

struct ReplicateCheck {
  ReplicateState state = ReplicateState::kMissing;
  int status = 0;       // the run's exit status (kEnded and kDamaged)
  long long seed = 0;   // the seed the run used (kEnded and kDamaged)
  double ended_at = 0;  // when the status was written, in seconds since the epoch
  std::string problem;  // for kDamaged: the file that does not match, and how
};

// Writes the status file of the replicate in the directory 'dir_fd' (AT_FDCWD for the working
// directory): 'status', 'seed' and the size of every regular file there beside it. The file
// appears whole or not at all (written beside and renamed). Returns "" or the reason it could
// not be written.
std::string write_replicate_status(int dir_fd, int status, long long seed);

// Reads the status file of the replicate directory 'dir' under 'top_fd' and compares the
// sizes it records with the files.
ReplicateCheck check_replicate(int top_fd, const std::string& dir);

// Empties the replicate directory 'dir_fd' for a new run: the status file first, so that no
// status outlives the files it describes, then every other regular file. Returns "" or the
// reason.
std::string clear_replicate(int dir_fd);

}  // namespace occusim
