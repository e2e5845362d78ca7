// Forward passes of the deterministic trees over the groups of one occasion at a time. The
// groups of a level live in place in one array; level k is written from level k - 1 walking
// the prefixes downwards, so no value is overwritten before it is read.
#include "forward.h"

#include <algorithm>
#include <vector>

#include "leaf_table.h"
#include "settings.h"
#include "single_species.h"
#include "two_species.h"

namespace occusim {

namespace {

// Splits of one group at occasion k, as one node of the recursive tree makes them.
struct Split {
  double detected;
  double undetected;
  double absent;
};

// The two-state pass shared by the occupancy and correlated trees. A group is the sites with
// one history prefix of k - 1 positions that were present (available) at the previous
// position, or were not; only prefixes ending in 0 (and the root) have the second kind.
// present(sites, state, k) is the part of a group of state 'state' present at occasion k.
template <class Present>
void forward_pass(double root, Present present) {
  const int T = nper;
  const size_t seen_size = T >= 2 ? size_t{1} << (T - 1) : 1;
  const size_t unseen_size = T >= 3 ? size_t{1} << (T - 2) : 1;
  std::vector<double> seen(seen_size, 0.0);      // state 1, by prefix
  std::vector<double> unseen(unseen_size, 0.0);  // state 0, by prefix / 2 (even prefixes)
  unseen[0] = root;
  auto split = [&](double sites, int state, int k) {
    const double p = present(sites, state, k);
    const double detected = p * pa[k - 1];
    return Split{detected, p - detected, sites - p};
  };
  for (int k = 1; k <= T; ++k) {
    const bool last = k == T;
    for (long long i = (1LL << (k - 1)) - 1; i >= 0; --i) {
      double detected = 0.0;
      double undetected = 0.0;
      double absent = 0.0;
      // Groups present at the previous position exist from occasion 2 on.
      for (int state = k > 1 ? 1 : 0; state >= 0; --state) {
        if (state == 0 && (i & 1) != 0) continue;
        const double sites = state == 1 ? seen[i] : unseen[i >> 1];
        const Split s = split(sites, state, k);
        if (last) {
          add_leaf(2 * i, s.absent + s.undetected);
          add_leaf(2 * i + 1, s.detected);
        } else {
          detected += s.detected;
          undetected += s.undetected;
          absent += s.absent;
        }
      }
      if (!last) {
        seen[2 * i + 1] = detected;
        seen[2 * i] = undetected;
        unseen[i] = absent;
      }
    }
  }
}

double block_value(int offset, int occasion) {
  return offset >= 0 ? pa[offset + occasion - 1] : 0.0;
}

}  // namespace

void forward_caphis(double sites) {
  if (nper < 1) {
    caphis(0, sites, 1, 0);
    return;
  }
  forward_pass(sites, [](double n, int prior, int k) {
    if (METH >= 2) return k % METH == 1 ? n * eps[(k - 1) / METH] : prior * n;
    return prior == 0 ? n * gam[k - 1] : n * (1.0 - eps[k - 1]);
  });
}

void forward_caphis_scorr(double sites) {
  if (nper < 1) {
    caphis_scorr(0, sites, 1, 0, 0);
    return;
  }
  const double occupied = sites * gam[0];
  set_first_leaf(0, sites - occupied);
  forward_pass(occupied, [](double n, int previous, int) { return n * gam[1 + previous]; });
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
