// Line forms of the output files and the console, and the writer passes of the tree models.
#include "output/output.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "output/files.h"
#include "output/leaf_table.h"
#include "output/numbers.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Block size for repeated rows: large enough that a row written millions of times costs a
// few hundred fwrite calls per megabyte.
constexpr size_t kBlockBytes = 1 << 16;

}  // namespace

namespace {

// Text of each byte's eight bits, the highest first.
constexpr auto kByteTexts = [] {
  std::array<std::array<char, 8>, 256> texts{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int bit = 0; bit < 8; ++bit)
      texts[byte][bit] = static_cast<char>('0' + ((byte >> (7 - bit)) & 1));
  }
  return texts;
}();

}  // namespace

void binrep(long long code, int positions, std::string& text) {
  text.resize(positions > 0 ? static_cast<size_t>(positions) : 0);
  // Eight positions at a time from the last one back; the first piece may be shorter.
  unsigned long long bits = static_cast<unsigned long long>(code);
  for (int end = positions; end > 0; end -= 8, bits >>= 8) {
    const int piece = end >= 8 ? 8 : end;
    std::memcpy(text.data() + (end - piece), kByteTexts[bits & 0xff].data() + (8 - piece),
                static_cast<size_t>(piece));
  }
  if (P0MISS == 0) return;
  for (int k = 1; k <= positions; ++k) {
    if (pa[k - 1] <= 0.0) text[k - 1] = '.';
  }
}

void base3rep(long long code, int occasions, std::string& text) {
  text.assign(occasions > 0 ? static_cast<size_t>(occasions) : 0, '0');
  for (int k = 1; k <= occasions; ++k) {
    text[k - 1] = static_cast<char>('0' + ((code >> (2 * (occasions - k))) & 3));
  }
}

long long rounded(double count) {
  const double whole = std::floor(count + 0.5);
  if (std::isnan(whole)) return 0;
  if (whole >= 0x1p62) return 1LL << 62;
  if (whole <= -0x1p62) return -(1LL << 62);
  return static_cast<long long>(whole);
}

FILE* open_output(const char* name, const char* mode) {
  errno = 0;
  FILE* stream = std::strcmp(mode, "r") == 0 ? std::fopen(name, mode) : create_output(name);
  if (stream == nullptr) throw OutputFailure{name, errno != 0 ? errno : EIO};
  return stream;
}

FILE* open_working_file(const char* name) {
  errno = 0;
  FILE* stream = open_in_place(name);
  if (stream == nullptr) throw OutputFailure{name, errno != 0 ? errno : EIO};
  return stream;
}

bool close_output(FILE*& stream, const char* name) {
  if (stream == nullptr) return true;
  const int error = close_file(stream);
  stream = nullptr;
  if (error != 0) {
    perror_line(name, error);
    output_failed = 1;
  }
  return error == 0;
}

// Size of a row block: large enough that writing costs a few calls per megabyte.
constexpr size_t kRowBlockBytes = 1 << 16;

RowBuffer::RowBuffer(FILE* stream)
    : stream_(stream), data_(new char[kRowBlockBytes]), capacity_(kRowBlockBytes) {}

RowBuffer::~RowBuffer() {
  // A destructor must not throw: a failure here stays recorded against the file, whose close
  // then fails the run. Writers flush explicitly, so this is only the path of an early exit.
  try {
    flush();
  } catch (const OutputFailure&) {
  }
}

void RowBuffer::make_room(size_t size) {
  flush();
  if (size > capacity_) {
    data_.reset(new char[size]);
    capacity_ = size;
  }
}

void RowBuffer::repeat_row(std::string_view row, long long count) {
  if (stream_ == nullptr) return;
  for (; count > 0; --count) append(row);
}

void RowBuffer::flush() {
  write_bytes(stream_, data_.get(), used_);
  used_ = 0;
}

void put(FILE* stream, const char* format, ...) {
  if (stream == nullptr) return;
  va_list args;
  va_start(args, format);
  errno = 0;
  const int written = std::vfprintf(stream, format, args);
  va_end(args);
  if (written < 0) write_failed(stream);
}

void write_bytes(FILE* stream, const char* data, size_t size) {
  if (stream == nullptr || size == 0) return;
  errno = 0;
  if (std::fwrite(data, 1, size, stream) != size) write_failed(stream);
}

void write_repeated(FILE* stream, const std::string& row, long long count) {
  if (stream == nullptr || count <= 0 || row.empty()) return;
  const size_t per_block = row.size() >= kBlockBytes ? 1 : kBlockBytes / row.size();
  if (static_cast<unsigned long long>(count) <= per_block) {
    std::string block;
    block.reserve(row.size() * static_cast<size_t>(count));
    for (long long i = 0; i < count; ++i) block += row;
    write_bytes(stream, block.data(), block.size());
    return;
  }
  std::string block;
  block.reserve(row.size() * per_block);
  for (size_t i = 0; i < per_block; ++i) block += row;
  long long left = count;
  while (left >= static_cast<long long>(per_block)) {
    write_bytes(stream, block.data(), block.size());
    left -= static_cast<long long>(per_block);
  }
  write_bytes(stream, block.data(), row.size() * static_cast<size_t>(left));
}

void header_line(FILE* stream, long long rows, int positions) {
  put(stream, "%lld%c%d\n", rows, '\t', positions);
}

void history_row(std::string& row, const std::string& text, bool with_count, double count) {
  row.resize(2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    row[2 * i] = text[i];
    row[2 * i + 1] = '\t';
  }
  if (with_count) append_fixed6(row, count);
  row += '\n';
}

namespace {

// The data rows of one history: in deterministic mode one row carrying the count (whose
// "%f" text is 'number'), in stochastic mode 'rows' identical rows without it. 'row' is
// scratch space.
void write_history_rows(RowBuffer& data, std::string& row, const std::string& text,
                        std::string_view number, long long rows) {
  if (determ != 0) {
    char* at = data.claim(2 * text.size() + number.size() + 1);
    for (char c : text) {
      at[0] = c;
      at[1] = '\t';
      at += 2;
    }
    std::memcpy(at, number.data(), number.size());
    at[number.size()] = '\n';
  } else {
    history_row(row, text, false, 0.0);
    data.repeat_row(row, rows);
  }
}

// List line "<history> <count>" and its end ("%s %lf;\n" or "%s %f\n").
void list_line(RowBuffer& list, const std::string& text, std::string_view number,
               std::string_view end) {
  char* at = list.claim(text.size() + 1 + number.size() + end.size());
  std::memcpy(at, text.data(), text.size());
  at += text.size();
  *at++ = ' ';
  std::memcpy(at, number.data(), number.size());
  std::memcpy(at + number.size(), end.data(), end.size());
}

// The "%f" text of 'count' in 'buffer'.
std::string_view count_text(char (&buffer)[kFixed6Max], double count) {
  return std::string_view(buffer, static_cast<size_t>(put_fixed6(buffer, count) - buffer));
}

}  // namespace

void closing_lines(FILE* stream) {
  put(stream, "0\n0\n");
}

void single_species_pass() {
  const long long codes = 1LL << nper;
  long long distinct = 0;
  long long total = 0;
  for_each_leaf(codes, [&](long long, double count) {
    if (determ == 0) total += rounded(count);
    if (count > 0) ++distinct;
  });
  header_line(fp2, determ != 0 ? distinct : total, nper);
  std::string text;
  std::string row;
  char buffer[kFixed6Max];
  RowBuffer list(fp);
  RowBuffer data(fp2);
  for_each_leaf(codes, [&](long long code, double count) {
    if (!(count > 0)) return;
    binrep(code, nper, text);
    const std::string_view number = count_text(buffer, count);
    list_line(list, text, number, ";\n");
    if (LIST != 0) std::fprintf(stderr, ">%s %lf;\n", text.c_str(), count);
    write_history_rows(data, row, text, number, rounded(count));
  });
  data.flush();
  closing_lines(fp2);
}

void two_species_pass() {
  const long long codes = 1LL << (2 * nper);
  const bool keep_rounded = !nx.empty() && nx2.size() == nx.size();
  long long distinct = 0;
  long long total = 0;
  for_each_leaf(codes, [&](long long code, double count) {
    if (keep_rounded) nx2[code] = std::floor(count + 0.5);
    if (determ == 0) total += rounded(count);
    if (count > 0) ++distinct;
  });
  header_line(fp2, determ != 0 ? distinct : total, nper);
  std::string text;
  std::string row;
  char buffer[kFixed6Max];
  RowBuffer list(fp);
  RowBuffer data(fp2);
  for_each_leaf(codes, [&](long long code, double count) {
    if (!(count > 0)) return;
    base3rep(code, nper, text);
    const std::string_view number = count_text(buffer, count);
    list_line(list, text, number, "\n");
    write_history_rows(data, row, text, number, rounded(std::floor(count + 0.5)));
  });
  data.flush();
  closing_lines(fp2);
}

void perror_line(const char* name, int error) {
  std::fprintf(stderr, "%s: %s\n", name, std::strerror(error != 0 ? error : EIO));
}

int refuse(const char* format, ...) {
  std::fputs(program_name, stderr);
  std::fputs(": ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return 1;
}

}  // namespace occusim
