// Fixed six-decimal text of doubles and decimal text of integers through std::to_chars,
// which rounds the exact binary value as glibc's printf does; most doubles the program writes
// take a shorter way through whole millionths.
#include "output/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace occusim {

namespace {

// The text of a non-negative 'value' below 2^32 when its millionths round without doubt:
// value * 10^6 exactly, as a rounded product and its error (Dekker's product: 10^6 has 14
// significant bits, so each half of the split value times it is exact), rounded to the
// nearest whole number unless it lies within a hair of a half. Returns nullptr in doubt.
char* put_plain_fixed6(char* out, double value) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double high_part = kSplit * value - (kSplit * value - value);
  const double low_part = value - high_part;
  const double product = value * 1e6;
  const double error = (high_part * 1e6 - product) + low_part * 1e6;
  const double whole = std::floor(product);
  const double fraction = (product - whole) + error;
  if (std::fabs(fraction - 0.5) < 0x1p-30) return nullptr;
  const auto micros = static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1 : 0);
  out = std::to_chars(out, out + kFixed6Max, micros / 1000000).ptr;
  *out++ = '.';
  unsigned long long decimals = micros % 1000000;
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<char>('0' + decimals % 10);
    decimals /= 10;
  }
  return out + 6;
}

}  // namespace

char* put_fixed6(char* out, double value) {
  if (!std::isfinite(value)) {
    const int length = std::snprintf(out, kFixed6Max, "%f", value);
    return out + length;
  }
  if (!std::signbit(value) && value < 4294967296.0) {
    if (char* end = put_plain_fixed6(out, value)) return end;
  }
  return std::to_chars(out, out + kFixed6Max, value, std::chars_format::fixed, 6).ptr;
}

void append_fixed6(std::string& text, double value) {
  char number[kFixed6Max];
  text.append(number, put_fixed6(number, value));
}

char* put_long(char* out, long long value) {
  return std::to_chars(out, out + kIntMax, value).ptr;
}

void append_int(std::string& text, long long value) {
  char number[kIntMax];
  text.append(number, put_int(number, value));
}

}  // namespace occusim
