// All-or-nothing output files: every file a run creates is written under a temporary name in
// its own directory and renamed over its final name only once the whole run has succeeded; the
// directory lock that keeps two runs apart; the signal handlers that remove the temporary files;
// the standard descriptors kept away from the run's files.
#pragma once

#include <cstdio>
#include <string>

namespace occusim {

// Thrown when an output file cannot be created, written or read back: the run stops at once.
// 'error' is the first error number the file met.
struct OutputFailure {
  std::string name;
  int error;
};

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no file the run
// opens takes one of their numbers and receives console text.
void open_standard_descriptors();

// Installs, once per process, handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE that unlink the
// run's temporary files and re-raise the signal. A signal that is ignored, or already has a
// handler of its own, is left alone (such a handler may call unlink_temporaries).
void install_signal_handlers();
// Unlinks every temporary file of the run in progress; async-signal-safe.
void unlink_temporaries();

// Takes the advisory lock (flock) of the working directory for this run; false when another
// run holds it. A directory that cannot be opened or locked at all is used without the lock.
bool lock_directory();
// Releases the lock; nothing to do when none is held.
void unlock_directory();

// Creates output file 'name' for writing. A regular file (or a name not yet in use) gets a
// temporary name beside it (beside its target, for a link) and appears under 'name' only at
// publication; a device, pipe or dangling link is written in place. Returns nullptr with errno
// set when it cannot be created (a directory of that name gives EISDIR).
FILE* create_output(const char* name);
// Opens 'name' in place (the multistate working file), tracked like the other output files.
FILE* open_in_place(const char* name);
// Records the failed write of 'stream' (errno is its reason) and throws OutputFailure with
// the file's first error.
[[noreturn]] void write_failed(FILE* stream);
// Flushes and closes 'stream'; returns 0, or the first error number of the file.
int close_file(FILE* stream);

// Closes any output file still open, then renames every temporary file over its final name.
// Returns false (the perror-form line printed, every temporary file removed) on any failure.
bool publish_outputs();
// Closes every output file still open without a word and removes every temporary file.
void discard_outputs();

// Flushes the standard output; returns 0 when every console line of the run was written, or
// the reason (an error number) it was not. clear_console_errors starts a run's account.
int console_error();
void clear_console_errors();

}  // namespace occusim
