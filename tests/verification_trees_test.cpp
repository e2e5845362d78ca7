// Stochastic runs of every tree model against the independent calculator, at fixed seeds.
//
// Two samples per model: the pooled histories of many runs of 250 sites, where every split is
// a set of Bernoulli trials and the counts are exactly multinomial, and one run of 100000
// sites, whose large groups take the normal approximation (about 1/12 of extra variance per
// split from the rounding, nothing measurable in the mean). Both must pass Pearson's
// chi-square at the level kLevel. The same counts must reject, by a wide margin, the model
// with a typical fault (occasions in reverse bit order, two parameters swapped, a detection
// block read with the wrong offsets), which shows that the test can see such faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "history_probabilities.h"

namespace v = occusim::verify;
using Counts = std::map<std::string, double>;
using Model = std::map<std::string, double>;

namespace {

constexpr double kLevel = 1e-3;       // a correct program passes above this p-value
constexpr double kFaultLevel = 1e-9;  // a faulty model is rejected below this one
constexpr int kRuns = 60;             // pooled runs of kSmall sites, seeds 1 to kRuns
constexpr double kSmall = 250;
constexpr double kLarge = 100000;
constexpr int kSpreadRuns = 200;  // single runs whose statistics are summed

// History counts of seeded stochastic runs, summed over seeds 1 to 'runs'.
Counts seeded_counts(const std::string& command, int runs, bool semicolon) {
  Counts counts;
  for (int seed = 1; seed <= runs; ++seed) {
    const auto r = v::run_muted(command + " STOCH QUIET SEED=" + std::to_string(seed));
    EXPECT_EQ(r.status, 0) << command << " SEED=" << seed;
    for (const auto& line : v::read_list(r.file("occusim.inp"), semicolon)) {
      counts[line.text] += line.count;
    }
  }
  return counts;
}

Model by_code(const v::Row& probabilities, int positions, bool base4 = false) {
  Model model;
  for (long long code = 0; code < static_cast<long long>(probabilities.size()); ++code) {
    model[base4 ? v::base4_text(code, positions) : v::binary_text(code, positions)] =
        probabilities[code];
  }
  return model;
}

// The model with every history read backwards (occasion or position order reversed).
Model reversed(const Model& model) {
  Model result;
  for (const auto& [text, p] : model) result[std::string(text.rbegin(), text.rend())] = p;
  return result;
}

// The counts of N sites fit the model; 'label' names the model, its parameters and the runs.
void expect_fit(const std::string& label, const Model& model, const Counts& counts, double N) {
  const auto cells = v::cells_of(model, counts, N);
  const auto impossible = v::impossible_cells(cells);
  EXPECT_TRUE(impossible.empty()) << label
                                  << ": history of probability 0 observed: " << impossible.front();
  const v::Fit fit = v::pearson(cells);
  v::report(label, fit.describe());
  EXPECT_GT(fit.p_value, kLevel) << label << ": " << fit.describe();
}

// The same counts reject the model with a fault.
void expect_rejected(const std::string& label, const Model& faulty, const Counts& counts,
                     double N) {
  const auto cells = v::cells_of(faulty, counts, N);
  const auto impossible = v::impossible_cells(cells);
  if (!impossible.empty()) {
    v::report(label, "observed histories of probability 0, e.g. " + impossible.front());
    return;
  }
  const v::Fit fit = v::pearson(cells);
  v::report(label, fit.describe());
  EXPECT_LT(fit.p_value, kFaultLevel) << label << " is not rejected: " << fit.describe();
}

double total(const Counts& counts) {
  double sum = 0;
  for (const auto& [text, count] : counts) sum += count;
  return sum;
}

// Pooled small runs and one large run of 'command_of(N)' against 'model', then the faults.
template <typename CommandOf>
void check_model(const std::string& name, CommandOf command_of, const Model& model,
                 const std::vector<std::pair<std::string, Model>>& faults, bool semicolon = true) {
  const std::string small = command_of(kSmall);
  const Counts pooled = seeded_counts(small, kRuns, semicolon);
  EXPECT_EQ(total(pooled), kRuns * kSmall) << name;
  expect_fit(name + ", " + std::to_string(kRuns) + " runs x 250 sites: occusim2 " + small, model,
             pooled, kRuns * kSmall);
  const std::string large = command_of(kLarge);
  const Counts one = seeded_counts(large, 1, semicolon);
  expect_fit(name + ", one run of 100000 sites: occusim2 " + large, model, one, kLarge);
  for (const auto& [fault, faulty] : faults) {
    expect_rejected(name + " against the fault '" + fault + "'", faulty, pooled, kRuns * kSmall);
  }
}

}  // namespace

TEST(VerifyStochasticTree, SingleSeason) {
  const v::Occupancy m{0.65, {0.3, 0.5, 0.7, 0.45}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  const Model model = by_code(v::occupancy_probabilities(m), 4);
  v::Occupancy swapped = m;
  std::swap(swapped.p[0], swapped.p[1]);
  check_model("single season", [&](double N) { return v::occupancy_command(N, m); }, model,
              {{"reverse bit order", reversed(model)},
               {"p1 and p2 swapped", by_code(v::occupancy_probabilities(swapped), 4)}});
}

TEST(VerifyStochasticTree, MultiSeason) {
  const v::Occupancy m{0.45, {0.5, 0.35, 0.65}, {0, 0.2, 0.35}, {0, 0.15, 0.3}};
  v::Occupancy swapped = m;
  std::swap(swapped.eps, swapped.gam);
  const Model model = by_code(v::occupancy_probabilities(m), 3);
  check_model("multi-season", [&](double N) { return v::occupancy_command(N, m); }, model,
              {{"reverse bit order", reversed(model)},
               {"eps and gam swapped", by_code(v::occupancy_probabilities(swapped), 3)}});
}

TEST(VerifyStochasticTree, MultiMethod) {
  const v::MultiMethod m{0.7, {0.75, 0.5}, {{0.3, 0.55, 0.7}, {0.6, 0.25, 0.45}}};
  // Detection values read occasion by occasion from the method-by-method argument list.
  v::MultiMethod offsets = m;
  v::Row arguments;
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 2; ++j) arguments.push_back(m.p[j][k]);
  }
  for (int j = 0; j < 2; ++j) {
    for (int k = 0; k < 3; ++k) offsets.p[j][k] = arguments[j * 3 + k];
  }
  v::MultiMethod theta = m;
  std::swap(theta.theta[0], theta.theta[1]);
  check_model(
      "multi-method T=2 M=3", [&](double N) { return v::multimethod_command(N, m); },
      by_code(v::multimethod_probabilities(m), 6),
      {{"detection block read with occasion-major offsets",
        by_code(v::multimethod_probabilities(offsets), 6)},
       {"theta of occasions 1 and 2 swapped", by_code(v::multimethod_probabilities(theta), 6)}});
}

TEST(VerifyStochasticTree, Correlated) {
  const v::Correlated m{0.7, 0.35, 0.8, {0.6, 0.45, 0.75, 0.5}};
  v::Correlated swapped = m;
  std::swap(swapped.ss1, swapped.ss2);
  const Model model = by_code(v::correlated_probabilities(m), 4);
  check_model("correlated (SSOCC)", [&](double N) { return v::correlated_command(N, m); }, model,
              {{"reverse bit order", reversed(model)},
               {"ssPsi1 and ssPsi2 swapped", by_code(v::correlated_probabilities(swapped), 4)}});
}

TEST(VerifyStochasticTree, TwoSpecies) {
  const v::TwoSpecies m{0.6,
                        0.35,
                        0.55,
                        {0.3, 0.6, 0.45},
                        {0.25, 0.5, 0.7},
                        {0.8, 0.4, 0.55},
                        {0.65, 0.2, 0.9},
                        {0.15, 0.35, 0.05}};
  v::TwoSpecies swapped = m;
  std::swap(swapped.rB1, swapped.rB2);
  const Model model = by_code(v::two_species_probabilities(m), 3, true);
  Model species;  // digits 1 and 2 exchanged: the bits of A and B in the wrong order
  for (const auto& [text, p] : model) {
    std::string other = text;
    for (char& c : other) c = c == '1' ? '2' : c == '2' ? '1' : c;
    species[other] = p;
  }
  check_model(
      "two species T=3", [&](double N) { return v::two_species_command(N, m); }, model,
      {{"rB1 and rB2 swapped", by_code(v::two_species_probabilities(swapped), 3, true)},
       {"bits of A and B exchanged", species}},
      false);
}

TEST(VerifyStochasticTree, BreedingMultistate) {
  v::Breeding m = v::breeding_single_season(0.55, 0.35, {0.4, 0.7}, {0.5, 0.3}, {0.6, 0.9});
  m.psi[0][1] = 0.3;
  m.psi[1][1] = 0.8;
  m.psi[2][1] = 0.6;
  m.R[0][1] = 0.2;
  m.R[1][1] = 0.5;
  m.R[2][1] = 0.7;
  v::Breeding swapped = m;
  std::swap(swapped.p[1], swapped.p[2]);
  check_model("breeding multistate T=2 MULTISEASON",
              [&](double N) { return v::breeding_command(N, m, true); },
              v::merge_leaves(v::breeding_leaves(m)),
              {{"p1 and p2 swapped", v::merge_leaves(v::breeding_leaves(swapped))},
               {"young looked for at every breeding site (the site-by-site digit)",
                v::breeding_site_probabilities(m)}});
}

// Two states: each node makes one binomial split, so the counts are multinomial.
TEST(VerifyStochasticTree, GeneralMultistateTwoStates) {
  v::General m = v::general_model(2, 3);
  m.psi[0][1][0] = 0.4;
  m.psi[0][1][1] = 0.3;
  m.psi[0][1][2] = 0.45;
  m.psi[1][1][1] = 0.75;
  m.psi[1][1][2] = 0.6;
  const double seen[3] = {0.5, 0.35, 0.7};
  for (int t = 0; t < 3; ++t) {
    m.p[1][0][t] = 0.05;
    m.p[1][1][t] = seen[t];
  }
  v::General swapped = m;
  for (int t = 1; t < 3; ++t) std::swap(swapped.psi[0][1][t], swapped.psi[1][1][t]);
  const Model model = v::merge_leaves(v::general_leaves(m));
  check_model(
      "general multistate S=2 T=3", [&](double N) { return v::general_command(N, m); }, model,
      {{"reverse bit order", reversed(model)},
       {"transitions out of states 0 and 1 swapped", v::merge_leaves(v::general_leaves(swapped))}});
}

// Three states: every group is split over its states as one multinomial draw (conditional
// binomials), so the counts are multinomial and Pearson's statistic applies, as for the other
// models.
TEST(VerifyStochasticTree, GeneralMultistateThreeStates) {
  v::General m = v::general_model(3, 2);
  m.psi[0][1][0] = 0.35;
  m.psi[0][2][0] = 0.25;
  const double moves[3][2] = {{0.2, 0.3}, {0.5, 0.15}, {0.1, 0.6}};  // psi[r][1][1], psi[r][2][1]
  for (int r = 0; r < 3; ++r) {
    m.psi[r][1][1] = moves[r][0];
    m.psi[r][2][1] = moves[r][1];
  }
  const double seen[3][2] = {{0.05, 0.05}, {0.45, 0.15}, {0.2, 0.5}};  // p[1][s], p[2][s]
  for (int s = 0; s < 3; ++s) {
    for (int t = 0; t < 2; ++t) {
      m.p[1][s][t] = seen[s][0] + 0.05 * t;
      m.p[2][s][t] = seen[s][1];
    }
  }
  v::General swapped = m;
  std::swap(swapped.p[1], swapped.p[2]);
  const Model model = v::merge_leaves(v::general_leaves(m));
  check_model("general multistate S=3 T=2", [&](double N) { return v::general_command(N, m); },
              model,
              {{"reverse occasion order", reversed(model)},
               {"observed states 1 and 2 swapped", v::merge_leaves(v::general_leaves(swapped))}});

  // The spread of the counts, run by run: each run of 250 sites is one multinomial sample, so
  // the sum of the runs' statistics is chi-square with the sum of their degrees of freedom.
  // Splits that are not one multinomial draw (for instance an independent binomial of the
  // whole group per state) spread the counts more or less than that, which this sees from
  // either side.
  const std::string small = v::general_command(kSmall, m);
  std::vector<v::Fit> fits;
  for (int seed = 1; seed <= kSpreadRuns; ++seed) {
    const auto r = v::run_muted(small + " STOCH QUIET SEED=" + std::to_string(seed));
    Counts counts;
    for (const auto& line : v::read_list(r.file("occusim.inp"), true)) {
      counts[line.text] += line.count;
    }
    fits.push_back(v::pearson(v::cells_of(model, counts, kSmall)));
  }
  const v::Fit spread = v::combine(fits);
  v::report("general multistate S=3 T=2, " + std::to_string(kSpreadRuns) +
                " runs x 250 sites, the runs' statistics summed: occusim2 " + small,
            spread.describe());
  EXPECT_GT(spread.p_value, kLevel) << spread.describe();
  EXPECT_LT(spread.p_value, 1 - kLevel) << spread.describe();
}

// Every stochastic run writes exactly the sites it was given, however small its groups (where
// the split is made of Bernoulli trials) or large (normal approximation and waiting-time
// counts), and whatever share the probabilities leave to state 0.
TEST(VerifyStochasticTree, GeneralMultistateRunsKeepEverySite) {
  v::General m = v::general_model(3, 2);
  m.psi[0][1][0] = 0.45;
  m.psi[0][2][0] = 0.4;
  for (int r = 0; r < 3; ++r) {
    m.psi[r][1][1] = 0.45;
    m.psi[r][2][1] = r == 0 ? 0.55 : 0.4;  // state 0 keeps none of its sites
  }
  for (int s = 0; s < 3; ++s) {
    for (int t = 0; t < 2; ++t) {
      m.p[1][s][t] = 0.45;
      m.p[2][s][t] = s == 2 ? 0.02 : 0.4;  // 0.02 / 0.55: waiting-time counts in large groups
    }
  }
  const struct {
    double N;
    int seeds;
  } sizes[] = {{6, 40}, {250, 10}, {100000, 5}};
  for (const auto& size : sizes) {
    const std::string command = v::general_command(size.N, m);
    int kept = 0;
    for (int seed = 1; seed <= size.seeds; ++seed) {
      const auto r = v::run_muted(command + " STOCH QUIET SEED=" + std::to_string(seed));
      ASSERT_EQ(r.status, 0) << command << " SEED=" << seed;
      double sum = 0;
      for (const auto& line : v::read_list(r.file("occusim.inp"), true)) sum += line.count;
      const v::DataFile data = v::read_data(r.file("occusim.sdh"));
      EXPECT_EQ(sum, size.N) << command << " SEED=" << seed;
      EXPECT_EQ(data.rows, static_cast<long long>(size.N)) << command << " SEED=" << seed;
      EXPECT_EQ(data.tail, (std::vector<std::string>{"0", "0"})) << command << " SEED=" << seed;
      if (sum == size.N) ++kept;
    }
    v::report(
        "general multistate S=3 T=2, " + std::to_string(size.seeds) + " runs: occusim2 " + command,
        std::to_string(kept) + " runs wrote exactly their sites");
  }
}
