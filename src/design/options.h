// occusim2-design's own options, the words before "--" of its command line.
#pragma once

#include <string>
#include <vector>

namespace occusim {

// Visits a budget table may ask for (the tree of K visits has 3^K / 2 nodes).
constexpr int kMaxBudgetVisits = 16;

// A parameter named in an option, with its value: "VALUE" (psi) or "NAME=VALUE".
struct Named {
  std::string name = "psi";
  double value = 0;
  bool given = false;
};

// The tool's own options, before "--".
struct Options {
  std::vector<std::string> constant;
  Named target;
  Named null;
  double alpha = 0.05;
  bool alpha_given = false;
  double budget = 0;
  bool budget_given = false;
  double first_cost = 1.0;
  bool first_cost_given = false;
  int visits_from = 2;
  int visits_to = 10;
  bool visits_given = false;
};

// Reads the options; returns 0, or prints the refusal and returns 1.
int parse_options(const std::vector<std::string>& args, Options& o);

}  // namespace occusim
