// occusim2-design: reading the tool's own options.
#include "design/options.h"

#include <cstdio>
#include <set>
#include <string>

#include "design/design.h"
#include "output/output.h"

namespace occusim {

namespace {

// Reads "VALUE" or "NAME=VALUE", splitting at the first '='. Without an '=', the name keeps
// whatever 'out' already held, which is "psi" for a fresh Named. An empty name, as in "=0.3", or a
// number that parse_number rejects is refused. 'given' is set only on success.
int parse_named(const char* option, const std::string& word, Named& out) {
  const size_t eq = word.find('=');
  std::string number = word;
  if (eq != std::string::npos) {
    out.name = word.substr(0, eq);
    number = word.substr(eq + 1);
  }
  if (!parse_number(number, out.value) || out.name.empty()) {
    return refuse("%s '%s': expected VALUE or NAME=VALUE with a number", option, word.c_str());
  }
  out.given = true;
  return 0;
}

// "A-B" with A and B whole numbers of at most three digits.
bool parse_range(const std::string& text, int& from, int& to) {
  // Splits at the first dash, so "2-10" gives 2 and 10, while "2-3-4" fails because its second
  // part holds a dash, not a digit. At most three digits per side keep std::stoi far from
  // overflow. Signs, spaces and empty sides are refused.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  const std::string parts[2] = {text.substr(0, dash), text.substr(dash + 1)};
  int* out[2] = {&from, &to};
  for (int k = 0; k < 2; ++k) {
    if (parts[k].empty() || parts[k].size() > 3) return false;
    for (char c : parts[k]) {
      if (c < '0' || c > '9') return false;
    }
    *out[k] = std::stoi(parts[k]);
  }
  return true;
}

}  // namespace

// Each option takes the next word as its value, whatever that word looks like. Every option but
// --constant may appear only once. --constant may repeat, and its names accumulate in order.
// Checks that tie options together wait until every word is read, so the order of options on the
// command line does not matter.
int parse_options(const std::vector<std::string>& args, Options& o) {
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option.rfind("--", 0) != 0) {
      return refuse("'%s' is no option; the occusim2 command line goes after '--'", option.c_str());
    }
    const bool known = option == "--constant" || option == "--target-se" || option == "--null" ||
                       option == "--alpha" || option == "--budget" ||
                       option == "--first-visit-cost" || option == "--visits";
    if (!known) return refuse("unknown option '%s' (see --help)", option.c_str());
    if (i + 1 >= args.size()) return refuse("%s needs a value", option.c_str());
    const std::string& value = args[++i];
    if (option != "--constant" && !seen.insert(option).second) {
      return refuse("%s is given twice", option.c_str());
    }
    double number = 0;
    if (option == "--constant") {
      size_t start = 0;
      // Splits at commas, so "p,eps" gives p and eps, while a leading, trailing or doubled comma
      // leaves an empty name and is refused. For the last name 'comma' is npos, and substr takes
      // the rest of the word.
      while (true) {
        const size_t comma = value.find(',', start);
        const std::string name = value.substr(start, comma - start);
        if (name.empty()) return refuse("--constant '%s': an empty block name", value.c_str());
        o.constant.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (option == "--target-se") {
      if (parse_named("--target-se", value, o.target) != 0) return 1;
      if (!(o.target.value > 0)) {
        return refuse("--target-se %s: the standard error must be above 0", value.c_str());
      }
    } else if (option == "--null") {
      if (parse_named("--null", value, o.null) != 0) return 1;
      if (!(o.null.value >= 0.0 && o.null.value <= 1.0)) {
        return refuse(
            "--null %s: the value under test must lie between 0 and 1 (every parameter is a "
            "probability)",
            value.c_str());
      }
    } else if (option == "--alpha") {
      if (!parse_number(value, number) || !(number > 0 && number < 1)) {
        return refuse("--alpha '%s': expected a level between 0 and 1", value.c_str());
      }
      o.alpha = number;
      o.alpha_given = true;
    } else if (option == "--budget") {
      if (!parse_number(value, number) || !(number > 0)) {
        return refuse("--budget '%s': expected a number of visits above 0", value.c_str());
      }
      o.budget = number;
      o.budget_given = true;
    } else if (option == "--first-visit-cost") {
      if (!parse_number(value, number) || !(number > 0)) {
        return refuse("--first-visit-cost '%s': expected a cost above 0 (in visits)",
                      value.c_str());
      }
      o.first_cost = number;
      o.first_cost_given = true;
    } else {
      int from = 0;
      int to = 0;
      // Accepts only 2 <= A <= B <= kMaxBudgetVisits, so "1-5", "5-3" and "2-20" are all refused.
      if (!parse_range(value, from, to) || from < 2 || to < from || to > kMaxBudgetVisits) {
        return refuse(
            "--visits '%s': expected A-B with 2 <= A <= B <= %d (one visit cannot separate psi "
            "from p)",
            value.c_str(), kMaxBudgetVisits);
      }
      o.visits_from = from;
      o.visits_to = to;
      o.visits_given = true;
    }
  }
  // An option that only modifies another is refused on its own. --alpha sets the level of the
  // --null test. --visits shapes the --budget or --target-se table. The first-visit cost enters
  // the budget table, or the target table, which also needs --visits.
  if (o.alpha_given && !o.null.given) return refuse("--alpha needs --null");
  if (o.visits_given && !o.budget_given && !o.target.given) {
    return refuse("--visits needs --budget or --target-se");
  }
  if (o.first_cost_given && !o.budget_given && !(o.target.given && o.visits_given)) {
    return refuse("--first-visit-cost needs --budget, or --target-se with --visits");
  }
  return 0;
}

}  // namespace occusim
