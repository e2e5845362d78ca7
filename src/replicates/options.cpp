// Options of occusim2-replicates. Numbers are decimal only: 010 is ten and 08 is eight, and
// 0x10, 1e3, +5 or a blank are refused, as a shell or a C library would read them otherwise.
#include "replicates/options.h"

#include <climits>

namespace occusim {

bool read_decimal(const std::string& word, bool sign, long long& value) {
  size_t k = 0;
  bool negative = false;
  // A leading minus is taken only when 'sign' allows it; a lone "-" or an empty word is then
  // refused by the next check.
  if (sign && !word.empty() && word[0] == '-') {
    negative = true;
    k = 1;
  }
  if (k >= word.size()) return false;
  // Every character after the sign must be a digit; nothing is trimmed.
  for (size_t j = k; j < word.size(); ++j) {
    if (word[j] < '0' || word[j] > '9') return false;
  }
  while (k + 1 < word.size() && word[k] == '0') ++k;
  // Leading zeros are skipped down to the last digit ("000" keeps one 0); more than 18 digits left
  // is refused, which keeps value * 10 + digit below the long long limit.
  if (word.size() - k > 18) return false;
  value = 0;
  for (; k < word.size(); ++k) value = value * 10 + (word[k] - '0');
  // "-007" gives -7 and "-0" gives 0.
  if (negative) value = -value;
  return true;
}

namespace {

// The value of option 'name' as a decimal number, with the line that names a mistake.
bool number(const std::string& name, const std::string& word, bool sign, long long& value,
            std::string& error) {
  // On failure the message tells an overlong run of digits apart from a word that is not a number.
  if (read_decimal(word, sign, value)) return true;
  std::string digits = word;
  if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  // A minus counts as part of a number only when 'sign' allows it, so with 'sign' false "-5" is
  // called not a decimal number rather than too large.
  if (all_digits && (sign || word[0] != '-')) {
    error = name + " '" + word + "' is too large";
  } else {
    error = name + " needs a decimal whole number, not '" + word + "'";
  }
  return false;
}

}  // namespace

bool read_replicates_options(int argc, char** argv, ReplicatesOptions& options,
                             std::string& error) {
  // Options are read until "--"; everything after it, or nothing when "--" is absent, becomes
  // 'args'. A repeated option keeps its last value, and --index or --task, whichever comes last,
  // sets the mode.
  int k = 1;
  for (; k < argc; ++k) {
    const std::string option = argv[k];
    if (option == "--") {
      options.have_args = true;
      ++k;
      break;
    }
    // --help and --version return at once without reading further, so mistakes after them go
    // unreported.
    if (option == "-h" || option == "--help") {
      options.mode = ReplicatesMode::kHelp;
      return true;
    }
    if (option == "--version") {
      options.mode = ReplicatesMode::kVersion;
      return true;
    }
    if (option == "--index") {
      options.mode = ReplicatesMode::kIndex;
      continue;
    }
    if (option == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (option == "--resume") {
      options.resume = true;
      continue;
    }
    if (option != "-n" && option != "-s" && option != "-o" && option != "-j" &&
        option != "--occusim2" && option != "--task") {
      error = "unknown option '" + option + "'; give the occusim2 command line after --" +
              " (see occusim2-replicates --help)";
      return false;
    }
    // Every option from here on takes the next word as its value.
    if (k + 1 >= argc) {
      error = option + " needs a value";
      return false;
    }
    const std::string value = argv[++k];
    long long n = 0;
    if (option == "-n") {
      if (!number(option, value, true, n, error)) return false;
      if (n < 1) {
        error = "-n needs a number of replicates of 1 or more, not '" + value + "'";
        return false;
      }
      if (n > 1000000000LL) {
        error = "-n " + value + " is more than 1000000000 replicates";
        return false;
      }
      options.count = n;
    } else if (option == "-s") {
      if (!number(option, value, true, n, error)) return false;
      options.base = n;
    } else if (option == "-j") {
      if (!number(option, value, true, n, error)) return false;
      if (n < 1 || n > 4096) {
        error = "-j needs 1 to 4096 jobs, not '" + value + "'";
        return false;
      }
      options.jobs = n;
    } else if (option == "-o") {
      if (value.empty()) {
        error = "-o needs a directory, not ''";
        return false;
      }
      options.out = value;
    } else if (option == "--occusim2") {
      if (value.empty()) {
        error = "--occusim2 needs a program, not ''";
        return false;
      }
      options.program = value;
    } else {
      // Without a dash head and tail are the whole word, so "7" means 7-7 and "3-9" means 3 to 9.
      // Neither part may carry a sign, so "-5" is refused.
      const size_t dash = value.find('-');
      long long first = 0;
      long long last = 0;
      const std::string head = value.substr(0, dash);
      const std::string tail = dash == std::string::npos ? head : value.substr(dash + 1);
      if (!read_decimal(head, false, first) || !read_decimal(tail, false, last) || first > last) {
        error = "--task needs a replicate number I or a range I-J with I <= J, not '" + value + "'";
        return false;
      }
      options.mode = ReplicatesMode::kTask;
      options.first = first;
      options.last = last;
    }
  }
  options.args.assign(argv + k, argv + argc);
  return true;
}

}  // namespace occusim
