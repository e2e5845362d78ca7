// Line forms of the output files and the console, and the writer passes of the tree models.
#include "output.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "files.h"
#include "settings.h"

namespace occusim {

namespace {

// Block size for repeated rows: large enough that a row written millions of times costs a
// few hundred fwrite calls per megabyte.
constexpr size_t kBlockBytes = 1 << 16;

}  // namespace

// Position k reads bit positions-k, so position 1 is the most significant bit; for example, code 5
// over 3 positions gives "101". The '.' overrides the bit.
void binrep(long long code, int positions, std::string& text) {
  text.assign(positions > 0 ? static_cast<size_t>(positions) : 0, '0');
  for (int k = 1; k <= positions; ++k) {
    if (P0MISS != 0 && pa[k - 1] <= 0.0) {
      text[k - 1] = '.';
    } else if ((code >> (positions - k)) & 1) {
      text[k - 1] = '1';
    }
  }
}

// Occasion k takes bits 2*(occasions-k) and the bit above it, giving a digit 0..3; for example,
// code 7 over 2 occasions gives "13".
void base3rep(long long code, int occasions, std::string& text) {
  text.assign(occasions > 0 ? static_cast<size_t>(occasions) : 0, '0');
  for (int k = 1; k <= occasions; ++k) {
    text[k - 1] = static_cast<char>('0' + ((code >> (2 * (occasions - k))) & 3));
  }
}

// Rounds half up, so 2.5 gives 3 and -2.5 gives -2. NaN gives 0, and values past ±2^62 are clamped
// so the conversion stays defined.
long long rounded(double count) {
  const double whole = std::floor(count + 0.5);
  if (std::isnan(whole)) return 0;
  if (whole >= 0x1p62) return 1LL << 62;
  if (whole <= -0x1p62) return -(1LL << 62);
  return static_cast<long long>(whole);
}

FILE* open_output(const char* name, const char* mode) {
  // errno is cleared first so that a failure that sets nothing reports EIO instead of a stale
  // number.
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
  // The caller's pointer is cleared before the result is checked, so a second close is a no-op.
  stream = nullptr;
  if (error != 0) {
    perror_line(name, error);
    output_failed = 1;
  }
  return error == 0;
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
  // Each block holds as many whole rows as fit in 64 KiB; for example, an 11-byte row fits 5957
  // times. A row at least that long gets one row per block.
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
  // The rest is a prefix of the block; for example, 12000 rows of 11 bytes give two full blocks,
  // then 86 rows. When nothing is left, size 0 writes nothing.
  write_bytes(stream, block.data(), row.size() * static_cast<size_t>(left));
}

void header_line(FILE* stream, long long rows, int positions) {
  put(stream, "%lld%c%d\n", rows, '\t', positions);
}

void history_row(std::string& row, const std::string& text, bool with_count, double count) {
  row.clear();
  for (char c : text) {
    row += c;
    row += '\t';
  }
  if (with_count) {
    // 400 bytes hold the %f text of any finite double, whose largest form has 316 characters.
    char number[400];
    std::snprintf(number, sizeof number, "%f", count);
    row += number;
  }
  row += '\n';
}

namespace {

// The data rows of one history: in deterministic mode one row carrying the count, in
// stochastic mode 'rows' identical rows without it. 'row' is scratch space.
void write_history_rows(std::string& row, const std::string& text, double count, long long rows) {
  // In stochastic mode a count of zero or fewer rows writes nothing.
  if (determ != 0) {
    history_row(row, text, true, count);
    write_repeated(fp2, row, 1);
  } else {
    history_row(row, text, false, 0.0);
    write_repeated(fp2, row, rows);
  }
}

}  // namespace

void closing_lines(FILE* stream) {
  put(stream, "0\n0\n");
}

void single_species_pass() {
  const long long codes = 1LL << nper;
  long long distinct = 0;
  long long total = 0;
  for (long long code = 0; code < codes; ++code) {
    // The header must match the rows the second loop writes. It counts distinct positive codes
    // when deterministic, and the sum of rounded counts otherwise.
    if (determ == 0) total += rounded(nx[code]);
    if (nx[code] > 0) ++distinct;
  }
  header_line(fp2, determ != 0 ? distinct : total, nper);
  std::string text;
  std::string row;
  for (long long code = 0; code < codes; ++code) {
    const double count = nx[code];
    // The negated test also skips NaN counts.
    if (!(count > 0)) continue;
    binrep(code, nper, text);
    put(fp, "%s %lf;\n", text.c_str(), count);
    if (LIST != 0) std::fprintf(stderr, ">%s %lf;\n", text.c_str(), count);
    write_history_rows(row, text, count, rounded(count));
  }
  closing_lines(fp2);
}

void two_species_pass() {
  const long long codes = 1LL << (2 * nper);
  long long distinct = 0;
  long long total = 0;
  for (long long code = 0; code < codes; ++code) {
    // Rounding the already whole value in nx2 later gives the same number as rounded(nx[code]), so
    // the header total still matches the rows.
    nx2[code] = std::floor(nx[code] + 0.5);
    if (determ == 0) total += rounded(nx[code]);
    if (nx[code] > 0) ++distinct;
  }
  header_line(fp2, determ != 0 ? distinct : total, nper);
  std::string text;
  std::string row;
  for (long long code = 0; code < codes; ++code) {
    const double count = nx[code];
    if (!(count > 0)) continue;
    base3rep(code, nper, text);
    // Unlike the single-species pass, the list line has no semicolon and is never echoed to the
    // console.
    put(fp, "%s %f\n", text.c_str(), count);
    write_history_rows(row, text, count, rounded(nx2[code]));
  }
  closing_lines(fp2);
}

void perror_line(const char* name, int error) {
  // An error number of 0 is shown as EIO, so the message never reads as success.
  std::fprintf(stderr, "%s: %s\n", name, std::strerror(error != 0 ? error : EIO));
}

int refuse(const char* format, ...) {
  std::fputs("occusim2: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  // Always returns 1, so a caller can return the refusal as its exit status in one statement.
  return 1;
}

}  // namespace occusim
