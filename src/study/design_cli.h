// occusim2-study design: standard errors and power of every coefficient of a study at its
// design, the sites a power or a standard error needs, a grid of designs, and the design of
// least standard error for a budget (or the cheapest for a power).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "study/cli.h"

namespace occusim::study {

struct DesignOptions {
  std::string study;
  double alpha = 0.05;
  std::optional<double> power;
  std::vector<std::pair<std::string, double>> target_se;  // NAME, X
  std::optional<long> sites;                              // in place of the study's own
  // --grid: sites from..to by step, visits from..to; a side not given stays at the study's.
  bool grid = false;
  std::optional<long> sites_from, sites_to, sites_step;
  std::optional<int> visits_from, visits_to;
  // --budget / --cost / --for.
  std::optional<double> budget;
  bool costs = false;
  double cost_site = 0, cost_visit = 0, cost_first = 0;
  std::string for_name;
};

// The most visits per season the budget and cheapest-design searches try.
inline constexpr int most_visits_searched = 30;

// Runs the design computation: the CSV table into 'out', the summary into 'err' (or one
// refusal line there); returns the exit status.
int run_design(const DesignOptions& options, std::string& out, std::string& err);

// Registers "design" on 'app'; sets 'action' when it is the subcommand given.
void add_design_command(CLI::App& app, Action& action);

}  // namespace occusim::study
