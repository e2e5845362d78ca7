// A line from its seed and index: soup, or a model's layout kept valid, made a deterministic
// tree or mutated; now and then with an output fault.
#include "fuzz/line.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "fuzz/hostile.h"
#include "fuzz/valid.h"

namespace fuzz {

long long as_int(const std::string& word) {
  const long long v = std::strtoll(word.c_str(), nullptr, 10);
  return std::clamp<long long>(v, INT_MIN, INT_MAX);
}
double as_real(const std::string& word) {
  return std::strtod(word.c_str(), nullptr);
}

Line generate(uint64_t seed, uint64_t index) {
  Rng rng(seed * 0x100000001b3ULL ^ (index + 1) * 0x9e3779b97f4a7c15ULL);
  rng.next();
  Line line;
  if (rng.percent(30)) {
    line = soup(rng);
  } else {
    line = layout(rng);
    if (tree_family(line)) whole_sites_if_stochastic(line);
    if (tree_family(line) && rng.percent(25)) make_deterministic_tree(rng, line);
    if (rng.percent(35)) {
      mutate(rng, line);
      line.valid = false;
    }
  }
  if (rng.percent(5)) line.fault = static_cast<int>(rng.below(std::size(kFaults)));
  // Fewer than four arguments print the usage text.
  if (line.words.size() > kMaxWords || line.words.size() < 4) line.valid = false;
  if (line.words.size() > kMaxWords) line.words.resize(kMaxWords);
  return line;
}

std::string shell_quoted(const std::vector<Word>& words) {
  std::string text = "occusim2";
  for (const Word& w : words) {
    text += ' ';
    const bool plain = !w.text.empty() && w.text.find_first_not_of(
                                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"
                                              "QRSTUVWXYZ0123456789._=+-:,/@") == std::string::npos;
    if (plain) {
      text += w.text;
      continue;
    }
    text += '\'';
    for (char c : w.text) {
      if (c == '\'') {
        text += "'\\''";
      } else {
        text += c;
      }
    }
    text += '\'';
  }
  return text;
}

}  // namespace fuzz
