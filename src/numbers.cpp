// Fixed six-decimal text of doubles and decimal text of integers through std::to_chars,
// which rounds the exact binary value as glibc's printf does.
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace occusim {

char* put_fixed6(char* out, double value) {
  if (!std::isfinite(value)) {
    const int length = std::snprintf(out, kFixed6Max, "%f", value);
    return out + length;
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
