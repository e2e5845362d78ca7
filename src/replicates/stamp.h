// The study stamp of an output directory: written first, before any replicate, it names the
// occusim2 command line, the seed of replicate 0 and the count, so that no run of another
// study writes into the directory and the index reads the study from it.
#pragma once

#include <string>
#include <vector>

namespace occusim {

struct StudyStamp {
  std::vector<std::string> args;
  long long base = 1;
  long long count = 0;
};

// The stamp's text: "occusim2-replicates study", "seed B", "count N", then one line
// "argument WORD" per word (a backslash, a newline or a carriage return in a word as \\, \n,
// \r), then "end".
std::string stamp_text(const StudyStamp& stamp);

// Reads a stamp's text; false when it is not one.
bool read_stamp(const std::string& text, StudyStamp& stamp);

// The study in a few words for a message: "seed B, N replicates of occusim2 WORDS".
std::string describe_study(const StudyStamp& stamp);

// The file name of the stamp in the output directory.
inline constexpr const char* kStampName = "study";

// Outcome of placing the stamp 'stamp' in the directory 'dir_fd'.
enum class StampResult { kCreated, kSame, kOther, kFailed };

// Creates the stamp whole (written beside, then linked to its name, so that of two runs at
// once one alone creates it), or reads the one there into 'found'. Sets 'error' for kFailed.
StampResult place_stamp(int dir_fd, const StudyStamp& stamp, StudyStamp& found, std::string& error);

// Reads the stamp of 'dir_fd' into 'found': 1 when read, 0 when there is none, -1 with 'error'
// set when it cannot be read or is not a stamp.
int load_stamp(int dir_fd, StudyStamp& found, std::string& error);

}  // namespace occusim
