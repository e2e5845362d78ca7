// The fuzzer's command lines: the words of a line, the kinds of number a field holds, the
// output faults a run may be given, and the random stream every line is drawn from.
//
// The grammar. A line is either "soup" (0 to 40 words drawn at random: numbers of every
// form strtod/strtoll accept or half-accept, option keywords with and without values,
// keywords inside other words, junk, repeats) or follows one model's positional layout
// (single season, multi-season, multi-method, SSOCC, SIMTYPE, 2SP, MULTISTATE, NSTATES=,
// LAMBDA=) with ordinary values, so that the models themselves are reached; a third of the
// layout lines is then mutated (one field replaced by a hostile number, values dropped,
// option words inserted or repeated). Half the layout lines hold ordinary values only; such a
// line left unmutated is a valid line: it must run (status 0, or status 1 over its output
// fault), never be refused. One line in twenty runs with an output fault set up in its
// directory (occusim.sdh, .inp or .tmp a link to /dev/full, or a directory): it must then not
// end with status 0 after a failed-file line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

constexpr size_t kMaxWords = 40;

// ---------------------------------------------------------------------------------------
// Random source: splitmix64, exact on every platform.

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 to n - 1 (n > 0).
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // lo to hi, both included.
  int between(int lo, int hi) {
    return lo + static_cast<int>(below(static_cast<size_t>(hi - lo + 1)));
  }
  bool percent(int p) { return below(100) < static_cast<size_t>(p); }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

// Kinds of field; each has its filter of cheap-or-refused values (see the magnitudes in
// fuzz/hostile.h). TreeOccasions and TreeSites are T and N of a deterministic tree line, which
// stays one.
enum class Field {
  Occasions,
  Sites,
  TreeOccasions,
  TreeSites,
  Prob,
  Methods,
  Count,
  States,
  Lambda,
  Seed,
  Covs,
  Text
};

// ---------------------------------------------------------------------------------------
// Words and lines.

struct Word {
  std::string text;
  Field kind = Field::Text;  // kind of the number the word holds (Text: none)
  std::string prefix;        // text before the number (an option's keyword and separator)
  bool option = false;       // an option word (never dropped by a mutation)
};

struct Line {
  std::string family;
  std::vector<Word> words;          // arguments 1 and up
  int occasions = 0;                // T the layout was built for (soup: 0)
  int fault = -1;                   // index into kFaults of the output fault set up for the run
  bool deterministic_tree = false;  // never made stochastic, so any N is cheap
  bool valid = false;               // a complete layout of ordinary values: must not be refused
};

// Output faults set up in the run's directory before it starts: a file name taken by a link
// to a full device or by a directory.
struct OutputFault {
  const char* name;
  bool full_device;  // else a directory
  const char* shell;
};
inline constexpr OutputFault kFaults[] = {{"occusim.sdh", true, "ln -s /dev/full occusim.sdh"},
                                          {"occusim.inp", true, "ln -s /dev/full occusim.inp"},
                                          {"occusim.tmp", true, "ln -s /dev/full occusim.tmp"},
                                          {"occusim.sdh", false, "mkdir occusim.sdh"},
                                          {"occusim.inp", false, "mkdir occusim.inp"},
                                          {"occusim.tmp", false, "mkdir occusim.tmp"}};

// What the program reads from a word: strtoll saturated to int, or strtod.
long long as_int(const std::string& word);
double as_real(const std::string& word);

// The line of this seed and index: the same on every platform and with any number of jobs.
Line generate(uint64_t seed, uint64_t index);

// The line as a shell command, for the report.
std::string shell_quoted(const std::vector<Word>& words);

}  // namespace fuzz
