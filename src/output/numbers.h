// Numbers as text without printf: the fixed six-decimal form of "%f" and the decimal form of
// "%d", written into a caller's buffer, for the rows of the hot writers.
#pragma once

#include <cstddef>
#include <string>

namespace occusim {

// Longest text put_fixed6 writes: 309 integer digits of the largest double, a sign, the
// point and six decimals.
constexpr size_t kFixed6Max = 320;

// Writes 'value' as printf's "%f" does (every finite value exactly, as std::to_chars with six
// decimals, nan and inf through printf) at 'out', which has room for kFixed6Max characters;
// returns the end of the text.
char* put_fixed6(char* out, double value);
// Appends the "%f" text of 'value' to 'text'.
void append_fixed6(std::string& text, double value);
// Longest text put_int writes: the 19 digits and the sign of the lowest long long.
constexpr size_t kIntMax = 20;

// Writes 'value' as printf's "%lld" does at 'out', which has room for kIntMax characters;
// returns the end of the text. A single digit, most counts, takes no call.
char* put_long(char* out, long long value);
inline char* put_int(char* out, long long value) {
  if (value >= 0 && value <= 9) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  return put_long(out, value);
}
// Appends the "%lld" text of 'value' to 'text'.
void append_int(std::string& text, long long value);

}  // namespace occusim
