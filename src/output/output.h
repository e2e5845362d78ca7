// History text and every line form of the data file (occusim.sdh), the list file
// (occusim.inp) and the console, each written in one place; the two writer passes of the
// tree models; opening and closing of the output files; the one form of a refusal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace occusim {

// Binary history text of 'code' over 'positions' positions, position 1 first ('.' for a
// position with detection probability <= 0 when P0MISS is set).
void binrep(long long code, int positions, std::string& text);
// Two-species history text: one digit 0..3 per occasion, occasion 1 first.
void base3rep(long long code, int occasions, std::string& text);

// Nearest whole number of a count (floor(count + 0.5)), saturated instead of overflowing.
long long rounded(double count);

// Opens output file 'name' for writing (or for reading with mode "r"). Every file a run writes
// is opened here: it appears under its name only when the whole run succeeds (see files.h).
// A file that cannot be opened stops the run (OutputFailure: the caller prints its line).
FILE* open_output(const char* name, const char* mode = "w");
// Opens a working file that is written in place and left behind (the multistate rows).
FILE* open_working_file(const char* name);
// Flushes and closes 'stream' (nullptr is left alone); a failed write or close prints the
// perror-form line for 'name' with the file's first error, marks the run as failed and
// returns false.
bool close_output(FILE*& stream, const char* name);

// Writes the 'size' bytes at 'data' with one fwrite (nullptr: nothing is written). Every data
// row reaches its file through here; a failed write stops the run (OutputFailure).
void write_bytes(FILE* stream, const char* data, size_t size);

// Rows gathered in one large block and written through write_bytes whenever the block fills,
// at flush() and when the buffer goes out of scope (where a failed write is only recorded: the
// run then fails when the file is closed). Flush it before any other write to the
// same stream. A stream that is nullptr receives nothing.
class RowBuffer {
 public:
  explicit RowBuffer(FILE* stream);
  ~RowBuffer();
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  // Room for 'size' more bytes at the end of the block, for the caller to fill.
  char* claim(size_t size) {
    if (size > capacity_ - used_) make_room(size);
    char* at = data_.get() + used_;
    used_ += size;
    return at;
  }
  // Ends the block at 'end', inside the room last claimed: the rest is given back.
  void end_at(const char* end) { used_ = static_cast<size_t>(end - data_.get()); }
  void append(std::string_view text) { std::memcpy(claim(text.size()), text.data(), text.size()); }
  // Appends 'row' 'count' times (none for a count of 0 or less).
  void repeat_row(std::string_view row, long long count);
  void flush();

 private:
  // Flushes the block, and grows it when 'size' bytes do not fit an empty one.
  void make_room(size_t size);

  FILE* stream_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  size_t capacity_;
};

// printf into a stream that may have failed to open (nullptr: nothing is written). A failed
// write stops the run (OutputFailure), as in every writer below.
void put(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes 'row' 'count' times through large blocks.
void write_repeated(FILE* stream, const std::string& row, long long count);

// Header line "%d\t%d\n": number of rows, number of positions (or occasions).
void header_line(FILE* stream, long long rows, int positions);
// History row: every text character followed by a tab; in deterministic mode the count.
void history_row(std::string& row, const std::string& text, bool with_count, double count);
// Closing lines of every data file with a header: "0\n0\n".
void closing_lines(FILE* stream);

// Writer pass of the single-species trees: both files from nx over nper positions.
void single_species_pass();
// Writer pass of the two-species tree: both files from nx over nper occasions; fills nx2.
void two_species_pass();

// Largest number of sites, rows or individuals a run may turn into an integer count.
constexpr double kMaxCount = 2147483647.0;

// The perror form of a file's failure: "<name>: <reason>" on the standard error stream.
void perror_line(const char* name, int error);

// The one form of a refusal: the program's name (program_name), ": " and the message on the
// standard error stream.
// Returns the exit status of a refused run, 1.
int refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace occusim
