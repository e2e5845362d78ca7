// occusim2-study design: the options, their checks, and the tables written from the expected
// information of the study engine.
#include "study/design_cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "study/error.h"
#include "study/expectation.h"
#include "study/rows.h"
#include "study/study.h"

namespace occusim::study {

namespace {

// The name under which the trend is listed in tables and matched by --for and --target-se.
const char* const trend_name = "trend:psi_last-psi_first";

// Appends the shortest text that reads back as 'x'.
void put(std::string& row, double x) {
  // 32 bytes hold the shortest round-trip form of any double, so to_chars has room here.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, x);
  row.append(text, result.ptr);
}

void put(std::string& row, long n) {
  row += std::to_string(n);
}

// Shortest form of a number, for use in messages.
std::string number_text(double x) {
  std::string s;
  put(s, x);
  return s;
}

// Unlike parse_number, this allows no blanks and no leading '+'. Out-of-range values, inf and nan
// are refused.
std::optional<double> parse_double(const std::string& text) {
  double x = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, x);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(x)) return std::nullopt;
  return x;
}

// Besides digits only a leading '-' is read. A value outside long fails through the error code,
// and trailing text fails the pointer check.
std::optional<long> parse_whole(const std::string& text) {
  long x = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, x);
  if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return x;
}

// One quantity whose standard error and power are reported: a coefficient (a unit vector) or
// the trend of a dynamic study (the gradient of psi_last - psi_first).
struct Quantity {
  std::string name;
  double value = 0;
  Eigen::VectorXd gradient;
};

// Coefficients come first, in their order, each with a unit gradient, so gradient'·C·gradient is
// that coefficient's diagonal variance. A dynamic study adds the trend, whose gradient is the
// difference of the two psi gradients.
std::vector<Quantity> quantities(const StudyInformation& s) {
  std::vector<Quantity> out;
  const int K = static_cast<int>(s.coefficients.theta.size());
  for (int k = 0; k < K; ++k) {
    out.push_back({s.coefficients.names[k], s.coefficients.theta[k], Eigen::VectorXd::Unit(K, k)});
  }
  if (s.shape.model == Model::dynamic) {
    out.push_back(
        {trend_name, s.psi_last - s.psi_first, s.psi_last_gradient - s.psi_first_gradient});
  }
  return out;
}

// The information of one site at 'visits' visits per season, inverted; an empty string or the
// refusal.
struct Planned {
  StudyInformation info;
  // Inverse of the mean information, filled by invert_information.
  Eigen::MatrixXd covariance;
  std::vector<Quantity> quantities;
  std::vector<double> se1;  // standard error of each quantity for one site
};

// On a refusal, p.info is new but quantities and se1 are left from before, so callers stop on a
// non-empty result.
std::string plan(const Study& study, int visits, Planned& p) {
  p.info = study_information(study, visits);
  const std::string why =
      invert_information(p.info.information.mean, p.info.coefficients.names, p.covariance);
  if (!why.empty()) return why;
  p.quantities = quantities(p.info);
  p.se1.clear();
  for (const Quantity& q : p.quantities) {
    // se1 = sqrt(g'·C·g) for one site. Callers divide it by sqrt(n) for n sites, so an se1 of 2
    // gives 0.2 at 100 sites.
    p.se1.push_back(std::sqrt(q.gradient.dot(p.covariance * q.gradient)));
  }
  return std::string();
}

// Linear search that returns the first match, or -1.
int find(const std::vector<Quantity>& qs, const std::string& name) {
  for (size_t k = 0; k < qs.size(); ++k) {
    if (qs[k].name == name) return static_cast<int>(k);
  }
  return -1;
}

std::string names_of(const std::vector<Quantity>& qs) {
  std::string out;
  for (const Quantity& q : qs) out += (out.empty() ? "" : ", ") + q.name;
  return out;
}

// The Monte Carlo error line of the summary, when the expectation or histories were sampled.
std::string error_line(const Planned& p) {
  // Only sampled information has parts; with none there is no error to report.
  if (p.info.information.parts.empty()) return std::string();
  std::string line = "relative Monte Carlo error of each se:";
  char text[64];
  for (const Quantity& q : p.quantities) {
    std::snprintf(text, sizeof text, " %s %.2g", q.name.c_str(),
                  relative_error(p.info.information, p.covariance, q.gradient));
    line += text;
    // Names are distinct, so comparing with the last name puts a comma after every quantity but
    // the last.
    line += q.name == p.quantities.back().name ? "" : ",";
  }
  return line + "\n";
}

// Example: site 10, first visit 5, other visits 3; two seasons of 4 visits cost 10 + 2 * (5 + 3 *
// 3) = 38.
double site_cost(const DesignOptions& o, int seasons, int visits) {
  return o.cost_site + seasons * (o.cost_first + (visits - 1) * o.cost_visit);
}

}  // namespace

// Writes the CSV table to out and a summary or a refusal to err. Returns 0 on success and 1 on a
// refusal. Every StudyError from reading or planning is turned into a refusal.
int run_design(const DesignOptions& o, std::string& out, std::string& err) {
  auto refuse = [&err](const std::string& message) {
    err = "occusim2-study: " + message + "\n";
    return 1;
  };
  try {
    const Study study = read_study(o.study);
    const bool visits_table = study.visit_table.has_value();
    // These searches choose the number of visits: a grid over visits, a budget, or costs with a
    // power. A study whose visits come from a table cannot take part in them.
    if ((o.grid && o.visits_from) || (o.budget || (o.costs && o.power))) {
      if (visits_table) {
        return refuse(std::string(o.grid ? "--grid visits" : "--cost") +
                      ": the study lists its visits in " + study.visits_file +
                      ", so the number of visits is not the design's to choose; give visits as a "
                      "number to search over it");
      }
    }
    // Option combinations are checked before any planning, so a wrong combination fails before any
    // search starts.
    if (o.budget && !(o.costs && !o.for_name.empty())) {
      return refuse("--budget needs --cost site=C0,visit=C1,first-visit=C2 and --for NAME");
    }
    if (o.costs && !o.budget && !o.power) {
      return refuse(
          "--cost needs --budget E (the least se for a budget) or --power P (the "
          "cheapest design for a power)");
    }
    if (o.costs && o.for_name.empty()) return refuse("--cost needs --for NAME");
    if (!o.for_name.empty() && !o.costs)
      return refuse("--for needs --cost and --budget or --power");
    if (o.grid && o.costs) return refuse("--grid and --cost are two different searches: give one");
    if (o.budget) {
      // The cheapest design, one site visited once per season, must fit the budget, or no search
      // could succeed.
      const double one = site_cost(o, study.seasons, 1);
      if (*o.budget < one) {
        return refuse("--budget " + number_text(*o.budget) +
                      ": one site with one visit per season costs " + number_text(one) +
                      ", more than the budget");
      }
    }

    Planned p;
    const int own_visits = study.visits;
    // --sites, when given, replaces the study's own site count in the default table and as the
    // grid's default sites range.
    const long N = o.sites ? *o.sites : study.sites;
    if (o.grid || o.costs) {
      // Names are checked against the coefficients before any long search.
      const auto names = quantities([&] {
        StudyInformation s;
        s.shape = shape_of(study);
        s.coefficients = coefficients_of(study);
        return s;
      }());
      if (!o.for_name.empty() && find(names, o.for_name) < 0) {
        return refuse("--for " + o.for_name + ": not a coefficient of the study (one of " +
                      names_of(names) + ")");
      }
    }

    char line[256];
    if (o.grid) {
      // A missing sites range collapses to N sites, and a missing visits range to the study's own
      // visits.
      const long s_from = o.sites_from.value_or(N), s_to = o.sites_to.value_or(N);
      const long s_step = o.sites_step.value_or(1);
      const int v_from = o.visits_from.value_or(own_visits);
      const int v_to = o.visits_to.value_or(own_visits);
      out = "sites,visits,parameter,se,power\n";
      double worst = 0;
      // Each visit count is planned once. The sites loop below only rescales se1, since se falls
      // as 1/sqrt(n).
      for (int v = v_from; v <= v_to; ++v) {
        const std::string why = plan(study, v, p);
        if (!why.empty()) return refuse("at " + std::to_string(v) + " visits, " + why);
        for (const Quantity& q : p.quantities) {
          // The largest relative error over all visit counts and quantities is reported once, in
          // the summary.
          worst = std::max(worst, relative_error(p.info.information, p.covariance, q.gradient));
        }
        for (long n = s_from; n <= s_to; n += s_step) {
          for (size_t k = 0; k < p.quantities.size(); ++k) {
            const double se = p.se1[k] / std::sqrt(static_cast<double>(n));
            put(out, n);
            out += ',';
            out += std::to_string(v);
            out += ',' + p.quantities[k].name + ',';
            put(out, se);
            out += ',';
            put(out, wald_power(p.quantities[k].value, se, o.alpha));
            out += '\n';
          }
        }
      }
      std::snprintf(line, sizeof line, "occusim2-study design: %s, a grid of visits %d to %d",
                    study.path.c_str(), v_from, v_to);
      // The method named is the one from the last visit count planned.
      err = std::string(line) + "; information " + p.info.method + "\n";
      if (worst > 0) {
        std::snprintf(line, sizeof line, "largest relative Monte Carlo error of an se: %.2g\n",
                      worst);
        err += line;
      }
      return 0;
    }

    if (o.costs) {
      // Over visits per season 1..most_visits_searched (as many as one site can afford within
      // a budget): the least se(NAME) for the budget, or the cheapest design with the power.
      bool found = false;
      long best_sites = 0;
      int best_visits = 0;
      double best_se = 0, best_cost = 0, best_power = 0;
      std::string method;
      double error = 0;
      // Visits run upward, and every parsed cost is above 0, so the cost per site grows with v.
      // The first v over the budget therefore ends the search.
      for (int v = 1; v <= most_visits_searched; ++v) {
        const double per_site = site_cost(o, study.seasons, v);
        if (o.budget && per_site > *o.budget) break;
        Planned q;
        if (!plan(study, v, q).empty()) continue;  // too few visits to separate the coefficients
        const int k = find(q.quantities, o.for_name);
        const Quantity& quantity = q.quantities[k];
        long n = 0;
        if (o.budget) {
          // The most sites the budget buys: a budget of 1000 at 38 per site gives 26 sites costing
          // 988.
          n = static_cast<long>(std::floor(*o.budget / per_site));
        } else {
          // A negative count means this power cannot be reached for the quantity, so this v is
          // skipped.
          n = sites_for_power(quantity.value, q.se1[k], o.alpha, *o.power);
          if (n < 0) continue;
        }
        const double se = q.se1[k] / std::sqrt(static_cast<double>(n));
        const double cost = n * per_site;
        // Budget mode keeps the least se and power mode the least cost. The strict < keeps the
        // smaller v on a tie.
        const bool better = o.budget ? (!found || se < best_se) : (!found || cost < best_cost);
        if (better) {
          found = true;
          best_sites = n;
          best_visits = v;
          best_se = se;
          best_cost = cost;
          best_power = wald_power(quantity.value, se, o.alpha);
          method = q.info.method;
          // The Monte Carlo error of the kept design's se, printed only when above 0.
          error = relative_error(q.info.information, q.covariance, quantity.gradient);
        }
      }
      if (!found) {
        return refuse("--for " + o.for_name +
                      (o.budget ? ": no design within the budget separates the coefficients"
                                : ": no design reaches the power (its value is 0)"));
      }
      out = "sites,visits,cost,parameter,se,power\n";
      put(out, best_sites);
      out += ',' + std::to_string(best_visits) + ',';
      put(out, best_cost);
      out += ',' + o.for_name + ',';
      put(out, best_se);
      out += ',';
      put(out, best_power);
      out += '\n';
      std::snprintf(line, sizeof line,
                    "occusim2-study design: %s, %s %s for %s: ", study.path.c_str(),
                    o.budget ? "the least se within a budget of" : "the cheapest design with power",
                    number_text(o.budget ? *o.budget : *o.power).c_str(), o.for_name.c_str());
      err = std::string(line) + std::to_string(best_sites) + " sites of " +
            std::to_string(best_visits) + " visits, cost " + number_text(best_cost) +
            "; information " + method + "\n";
      if (error > 0) {
        std::snprintf(line, sizeof line, "relative Monte Carlo error of its se: %.2g\n", error);
        err += line;
      }
      return 0;
    }

    const std::string why = plan(study, 0, p);
    if (!why.empty()) return refuse(why);
    // Each --target-se name must be a quantity, so a misspelt name is refused instead of producing
    // no target columns.
    for (const auto& [name, x] : o.target_se) {
      if (find(p.quantities, name) < 0) {
        return refuse("--target-se " + name + "=" + number_text(x) +
                      ": not a coefficient of the study (one of " + names_of(p.quantities) + ")");
      }
    }
    out = "parameter,value,se,z,power";
    if (o.power) out += ",sites_needed";
    if (!o.target_se.empty()) out += ",target_se,sites_for_target_se";
    out += '\n';
    for (size_t k = 0; k < p.quantities.size(); ++k) {
      const Quantity& q = p.quantities[k];
      const double se = p.se1[k] / std::sqrt(static_cast<double>(N));
      out += q.name + ',';
      put(out, q.value);
      out += ',';
      put(out, se);
      out += ',';
      // z is the estimate divided by its se, the Wald statistic.
      put(out, q.value / se);
      out += ',';
      put(out, wald_power(q.value, se, o.alpha));
      if (o.power) {
        // Uses the one-site se. A negative count, meaning the power is unreachable, is written as
        // NA.
        const long n = sites_for_power(q.value, p.se1[k], o.alpha, *o.power);
        out += ',';
        if (n < 0) {
          out += "NA";
        } else {
          put(out, n);
        }
      }
      if (!o.target_se.empty()) {
        out += ',';
        // Only the first --target-se given for a name is used.
        for (const auto& [name, x] : o.target_se) {
          if (name != q.name) continue;
          put(out, x);
          out += ',';
          put(out, sites_for_se(p.se1[k], x));
          break;
        }
        // For an untargeted quantity, out still ends in the comma just added. One more comma gives
        // two empty cells, matching the two target columns of the header; a targeted row ends in a
        // number and skips this.
        if (out.back() == ',' && find(p.quantities, q.name) >= 0) {
          bool targeted = false;
          for (const auto& t : o.target_se) targeted = targeted || t.first == q.name;
          if (!targeted) out += ',';
        }
      }
      out += '\n';
    }
    std::snprintf(line, sizeof line, "occusim2-study design: %s, %ld sites, %d visits",
                  study.path.c_str(), N, study.visits);
    err = line;
    // The seasons appear only for studies with more than one season.
    if (study.seasons > 1) err += " x " + std::to_string(study.seasons) + " seasons";
    err += "; two-sided Wald tests at alpha " + number_text(o.alpha) + "; information " +
           p.info.method + "\n" + error_line(p);
    return 0;
  } catch (const StudyError& e) {
    // Any partial table is dropped; the action writes out only when the status is 0.
    out.clear();
    return refuse(e.what());
  }
}

namespace {

// "A:B:STEP" or "A:B" as whole numbers; false when it is not that form.
bool parse_range(const std::string& text, bool with_step, long& a, long& b, long& step) {
  // Splits on every colon. The last substr, with npos, takes the rest of the text.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // With a step, two or three parts are accepted and a missing step is 1; without a step, exactly
  // two parts are accepted. Example: "5:50:5" gives 5, 50, 5, and "5:50" gives step 1.
  if (parts.size() != (with_step ? 3u : 2u) && !(with_step && parts.size() == 2)) return false;
  // An empty part, as in "5:", fails parse_whole.
  const auto x = parse_whole(parts[0]), y = parse_whole(parts[1]);
  if (!x || !y) return false;
  a = *x;
  b = *y;
  step = 1;
  if (parts.size() == 3) {
    const auto z = parse_whole(parts[2]);
    if (!z) return false;
    step = *z;
  }
  return true;
}

}  // namespace

// Values are kept as text and parsed in the callback, so each message quotes what was typed. The
// shared Given outlives this function for the callback's sake.
void add_design_command(CLI::App& app, Action& action) {
  struct Given {
    std::string study, alpha, power, sites, budget, cost, for_name;
    std::vector<std::string> target_se, grid;
  };
  auto given = std::make_shared<Given>();
  CLI::App* sub = app.add_subcommand(
      "design",
      "Standard errors and power of every coefficient of a study from its expected information; "
      "the sites a power or standard error needs, a grid of designs, the best design for a budget");
  sub->add_option("study", given->study, "The study file (TOML)")->required();
  CLI::Option* alpha =
      sub->add_option("--alpha", given->alpha, "Level of the two-sided Wald tests (default 0.05)");
  CLI::Option* power = sub->add_option(
      "--power", given->power,
      "Add sites_needed, the fewest sites for this power; with --cost, the cheapest design");
  // Each occurrence takes one NAME=X, and take_all keeps every occurrence rather than only the
  // last.
  sub->add_option("--target-se", given->target_se,
                  "NAME=X: the fewest sites for a standard error of X (repeatable)")
      ->expected(1)
      ->take_all();
  CLI::Option* sites =
      sub->add_option("--sites", given->sites, "Number of sites in place of the study's own");
  // One or two values: a sites range, a visits range, or both.
  CLI::Option* grid = sub->add_option("--grid", given->grid,
                                      "sites=A:B:STEP and/or visits=A:B: one row per design point "
                                      "and coefficient")
                          ->expected(1, 2);
  CLI::Option* budget =
      sub->add_option("--budget", given->budget, "With --cost and --for: the design of least se");
  CLI::Option* cost = sub->add_option(
      "--cost", given->cost,
      "site=C0,visit=C1,first-visit=C2: a site costs C0, its first visit of a season C2 "
      "(default C1) and every other visit C1");
  sub->add_option("--for", given->for_name, "NAME: the coefficient --budget or --power is for");
  sub->callback([&action, given, alpha, power, sites, grid, budget, cost] {
    DesignOptions o;
    o.study = given->study;
    auto bad = [](const std::string& option, const std::string& value, const std::string& what) {
      return CLI::ValidationError(option + " '" + value + "'", what);
    };
    // --alpha is read before --power because the power must exceed it.
    if (alpha->count() > 0) {
      const auto x = parse_double(given->alpha);
      if (!x || !(*x > 0 && *x < 1))
        throw bad("--alpha", given->alpha, "expected a number in (0, 1)");
      o.alpha = *x;
    }
    if (power->count() > 0) {
      const auto x = parse_double(given->power);
      if (!x || !(*x > 0 && *x < 1))
        throw bad("--power", given->power, "expected a number in (0, 1)");
      if (!(*x > o.alpha)) {
        throw bad("--power", given->power,
                  "expected a power above --alpha " + number_text(o.alpha) +
                      " (a test has that power at any design)");
      }
      o.power = *x;
    }
    for (const std::string& t : given->target_se) {
      // The name is everything before the last '=', so "psi=0.1" targets psi with 0.1. An empty
      // name (eq of 0) is refused.
      const size_t eq = t.rfind('=');
      const auto x = eq == std::string::npos ? std::nullopt : parse_double(t.substr(eq + 1));
      if (!x || eq == 0 || !(*x > 0)) throw bad("--target-se", t, "expected NAME=X with X above 0");
      o.target_se.emplace_back(t.substr(0, eq), *x);
    }
    if (sites->count() > 0) {
      const auto n = parse_whole(given->sites);
      if (!n || *n < 1 || *n > 100000000) {
        throw bad("--sites", given->sites, "expected a whole number of sites from 1 to 100000000");
      }
      o.sites = *n;
    }
    if (grid->count() > 0) {
      o.grid = true;
      for (const std::string& g : given->grid) {
        long a = 0, b = 0, step = 1;
        // rfind(prefix, 0) == 0 tests for a prefix. A second sites= or visits= item finds its
        // field already set and falls through to the refusal.
        if (g.rfind("sites=", 0) == 0 && !o.sites_from) {
          if (!parse_range(g.substr(6), true, a, b, step) || a < 1 || b < a || step < 1 ||
              b > 100000000) {
            throw bad("--grid", g,
                      "expected sites=A:B:STEP with whole numbers 1 <= A <= B and STEP >= 1");
          }
          o.sites_from = a;
          o.sites_to = b;
          o.sites_step = step;
        } else if (g.rfind("visits=", 0) == 0 && !o.visits_from) {
          if (!parse_range(g.substr(7), false, a, b, step) || a < 1 || b < a || b > 1000) {
            throw bad("--grid", g, "expected visits=A:B with whole numbers 1 <= A <= B <= 1000");
          }
          o.visits_from = static_cast<int>(a);
          o.visits_to = static_cast<int>(b);
        } else {
          throw bad("--grid", g, "expected sites=A:B:STEP or visits=A:B, each at most once");
        }
      }
      // Checked after the ranges, so a malformed range is reported first.
      if (!given->target_se.empty() || power->count() > 0) {
        throw CLI::ValidationError("--grid",
                                   "writes se and power per design point; --power and "
                                   "--target-se belong to the default table");
      }
    }
    if (budget->count() > 0) {
      const auto x = parse_double(given->budget);
      if (!x || !(*x > 0)) throw bad("--budget", given->budget, "expected a number above 0");
      o.budget = *x;
    }
    if (cost->count() > 0) {
      o.costs = true;
      bool first_given = false, visit_given = false;
      size_t start = 0;
      // Splits on commas. Each item must be key=value with a known key and a value above 0. A
      // repeated key overwrites the earlier value.
      for (;;) {
        const size_t comma = given->cost.find(',', start);
        const std::string item = given->cost.substr(start, comma - start);
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const auto x = eq == std::string::npos ? std::nullopt : parse_double(item.substr(eq + 1));
        if (!x || !(*x > 0) || (key != "site" && key != "visit" && key != "first-visit")) {
          throw bad("--cost", given->cost,
                    "expected site=C0,visit=C1,first-visit=C2 with costs above 0 (visit needed)");
        }
        (key == "site" ? o.cost_site : key == "visit" ? o.cost_visit : o.cost_first) = *x;
        first_given = first_given || key == "first-visit";
        visit_given = visit_given || key == "visit";
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (!visit_given) {
        throw bad("--cost", given->cost, "expected visit=C1 among site=C0,visit=C1,first-visit=C2");
      }
      // Without first-visit, a season's first visit costs the same as any other: "site=10,visit=3"
      // gives a first visit of 3.
      if (!first_given) o.cost_first = o.cost_visit;
    }
    // Whether the name is a coefficient is checked in run_design, once the study has been read.
    o.for_name = given->for_name;
    // --power with --budget but without --cost is refused later, by run_design.
    if (o.power && o.costs && o.budget) {
      throw CLI::ValidationError("--power",
                                 "with --budget: give --budget for the least se or --power "
                                 "for the cheapest design, not both");
    }
    action = [o] {
      std::string out, err;
      const int status = run_design(o, out, err);
      // The table goes to stdout only on success. err, holding a summary or the refusal, always
      // goes to stderr.
      if (status == 0) std::fwrite(out.data(), 1, out.size(), stdout);
      std::fwrite(err.data(), 1, err.size(), stderr);
      // A failed flush turns a success into status 1, so an unwritten table, as on a full disk, is
      // not reported as success.
      if (std::fflush(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "occusim2-study: the standard output could not be written\n");
        return 1;
      }
      return status;
    };
  });
}

}  // namespace occusim::study
