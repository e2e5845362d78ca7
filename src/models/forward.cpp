// Forward passes of the deterministic trees over the groups of one occasion at a time. The
// groups of a level live in place in one array; level k is written from level k - 1 walking
// the prefixes downwards, so no value is overwritten before it is read.
#include "models/forward.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "models/single_species.h"
#include "models/two_species.h"
#include "output/leaf_table.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Twice the unit roundoff of a double: a bound on the relative rounding error of one
// operation, with a factor of two to spare.
constexpr double kUnit = 0x1p-52;

// One group's sites and a bound on how far they may lie from the exact sum of its paths.
struct Group {
  double sites;
  double bound;
};

// Splits of one group at occasion k, as one node of the recursive tree makes them, each with
// its bound.
struct Split {
  Group detected;
  Group undetected;
  Group absent;
};

// Whether the recursive tree's sum for a history, which lies within 'bound' of the exact sum as
// the pass's 'x' does, surely prints as x does ("%f", and whether it is above 0): no rounding
// point of the sixth decimal, and not 0, lies within twice the bound of x.
bool settled(double x, double bound) {
  if (bound == 0.0) return true;
  const double reach = 2.0 * bound;
  if (!(x - reach > 0.0)) return false;
  const double micro = x * 1e6;
  if (!(micro < 0x1p50)) return false;
  const double fraction = micro - std::floor(micro);
  return std::fabs(fraction - 0.5) > reach * 1e6 + 4.0 * kUnit * micro;
}

// The recursive tree's sum for history 'code' alone: its nodes on the way to the code, in the
// tree's order, added to 'sum' (the table's value before the tree). The group of 'sites' in
// state 'state' is at occasion k.
template <class Factor>
double tree_sum(long long code, double sites, int state, int k, double sum, Factor& factor) {
  const double p = sites * factor(state, k);
  const double absent = sites - p;
  const double detected = p * pa[k - 1];
  const double undetected = p - detected;
  const bool seen = ((code >> (nper - k)) & 1) != 0;
  if (k == nper) return sum + (seen ? detected : absent + undetected);
  if (seen) return tree_sum(code, detected, 1, k + 1, sum, factor);
  sum = tree_sum(code, undetected, 1, k + 1, sum, factor);
  return tree_sum(code, absent, 0, k + 1, sum, factor);
}

// The two-state pass shared by the occupancy and correlated trees. A group is the sites with
// one history prefix of k - 1 positions that were present (available) at the previous
// position, or were not; only prefixes ending in 0 (and the root) have the second kind.
// factor(state, k) is the chance, between 0 and 1 (the caller checked every probability),
// that a site of a group in state 'state' is present at occasion k: the group's present
// sites are its sites times that chance, as in the recursive tree.
//
// Merged groups add in another order than the recursive tree's leaves, so a sum may differ
// from the tree's in its last bits. Each group carries a bound on its distance from the exact
// sum (which also bounds the tree's); a history whose "%f" text the bound cannot vouch for
// is summed again the tree's way, so every text is the tree's.
template <class Factor>
void forward_pass(double root, Factor factor) {
  const int T = nper;
  const size_t seen_size = T >= 2 ? size_t{1} << (T - 1) : 1;
  const size_t unseen_size = T >= 3 ? size_t{1} << (T - 2) : 1;
  std::vector<Group> seen(seen_size, Group{0.0, 0.0});      // state 1, by prefix
  std::vector<Group> unseen(unseen_size, Group{0.0, 0.0});  // state 0, by prefix / 2
  unseen[0] = Group{root, 0.0};
  // A split's error is the group's error shared out by the chances (first order) plus the
  // rounding of each operation.
  auto split = [&](Group g, int state, int k) {
    const double q = factor(state, k);
    const double r = pa[k - 1];
    const double p = g.sites * q;
    const double detected = p * r;
    const double undetected = p - detected;
    const double absent = g.sites - p;
    const double p_bound = q * g.bound + kUnit * p;
    const double detected_bound = r * p_bound + kUnit * detected;
    return Split{{detected, detected_bound},
                 {undetected, (1.0 - r + kUnit) * p_bound + kUnit * (detected + undetected)},
                 {absent, (1.0 - q + kUnit) * g.bound + kUnit * (p + absent)}};
  };
  auto merge = [](Group& into, Group g) {
    into.sites += g.sites;
    into.bound += g.bound + kUnit * into.sites;
  };
  // Histories to sum again, with the table's value before the pass.
  std::vector<std::pair<long long, double>> unsure;
  for (int k = 1; k <= T; ++k) {
    const bool last = k == T;
    for (long long i = (1LL << (k - 1)) - 1; i >= 0; --i) {
      Group detected{0.0, 0.0};
      Group undetected{0.0, 0.0};
      Group absent{0.0, 0.0};
      const double before_missed = last ? nx[2 * i] : 0.0;
      const double before_seen = last ? nx[2 * i + 1] : 0.0;
      Group missed{before_missed, 0.0};
      Group caught{before_seen, 0.0};
      // Groups present at the previous position exist from occasion 2 on.
      for (int state = k > 1 ? 1 : 0; state >= 0; --state) {
        if (state == 0 && (i & 1) != 0) continue;
        const Split s = split(state == 1 ? seen[i] : unseen[i >> 1], state, k);
        if (last) {
          Group leaf{s.absent.sites + s.undetected.sites, 0.0};
          leaf.bound = s.absent.bound + s.undetected.bound + kUnit * leaf.sites;
          merge(missed, leaf);
          merge(caught, s.detected);
        } else {
          merge(detected, s.detected);
          merge(undetected, s.undetected);
          merge(absent, s.absent);
        }
      }
      if (last) {
        nx[2 * i] = missed.sites;
        nx[2 * i + 1] = caught.sites;
        if (!settled(missed.sites, missed.bound)) unsure.push_back({2 * i, before_missed});
        if (!settled(caught.sites, caught.bound)) unsure.push_back({2 * i + 1, before_seen});
      } else {
        seen[2 * i + 1] = detected;
        seen[2 * i] = undetected;
        unseen[i] = absent;
      }
    }
  }
  for (const auto& [code, before] : unsure) nx[code] = tree_sum(code, root, 0, 1, before, factor);
}

// Whether 'values' from 'first' up to (not including) 'last' all lie between 0 and 1.
bool probabilities(const std::vector<double>& values, size_t first, size_t last) {
  last = std::min(last, values.size());
  for (size_t i = first; i < last; ++i) {
    if (!(values[i] >= 0.0 && values[i] <= 1.0)) return false;
  }
  return true;
}

double block_value(int offset, int occasion) {
  return offset >= 0 ? pa[offset + occasion - 1] : 0.0;
}

}  // namespace

void forward_caphis(double sites) {
  // The pass needs every chance between 0 and 1 and a number of sites that is a number; other
  // runs take the recursive tree itself.
  const size_t positions = static_cast<size_t>(std::max(nper, 0));
  const bool chances = METH >= 2
                           ? probabilities(eps, 0, positions / METH)
                           : probabilities(gam, 0, positions) && probabilities(eps, 1, positions);
  if (nper < 1 || !(sites >= 0.0 && sites <= 0x1p1000) || !chances ||
      !probabilities(pa, 0, positions)) {
    caphis(0, sites, 1, 0);
    return;
  }
  // caphis's chances: with methods, theta at an occasion's first method and then the state
  // itself; else colonization for an absent group and survival for a present one.
  forward_pass(sites, [](int prior, int k) {
    if (METH >= 2) return k % METH == 1 ? eps[(k - 1) / METH] : static_cast<double>(prior);
    return prior == 0 ? gam[k - 1] : 1.0 - eps[k - 1];
  });
}

void forward_caphis_scorr(double sites) {
  const size_t positions = static_cast<size_t>(std::max(nper, 0));
  if (nper < 1 || !(sites >= 0.0 && sites <= 0x1p1000) || !probabilities(gam, 0, 3) ||
      !probabilities(pa, 0, positions)) {
    caphis_scorr(0, sites, 1, 0, 0);
    return;
  }
  const double occupied = sites * gam[0];
  set_first_leaf(0, sites - occupied);
  forward_pass(occupied, [](int previous, int) { return gam[1 + previous]; });
}

void forward_two_species(double sites, int offset_a, int offset_b_after_a, int offset_b_without_a) {
  const int T = nper;
  if (T < 1) {
    caphis2(0, sites, 1, offset_a, offset_b_after_a, offset_b_without_a);
    return;
  }
  std::vector<double> level(T >= 2 ? size_t{1} << (2 * (T - 1)) : 1, 0.0);
  level[0] = sites;
  for (int k = 1; k <= T; ++k) {
    const double p_a = block_value(offset_a, k);
    const double p_b_after_a = block_value(offset_b_after_a, k);
    const double p_b_without_a = block_value(offset_b_without_a, k);
    const bool last = k == T;
    for (long long i = (1LL << (2 * (k - 1))) - 1; i >= 0; --i) {
      const double n = level[i];
      const double detected_a = n * p_a;
      const double undetected_a = n - detected_a;
      const double both = detected_a * p_b_after_a;
      const double a_only = detected_a - both;
      const double b_only = undetected_a * p_b_without_a;
      const double none = undetected_a - b_only;
      if (last) {
        add_leaf(4 * i, none);
        add_leaf(4 * i + 1, a_only);
        add_leaf(4 * i + 2, b_only);
        add_leaf(4 * i + 3, both);
      } else {
        level[4 * i + 1] = a_only;
        level[4 * i + 2] = b_only;
        level[4 * i + 3] = both;
        level[4 * i] = none;
      }
    }
  }
}

}  // namespace occusim
