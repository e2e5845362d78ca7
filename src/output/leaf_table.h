// Leaf counts of the tree models. A run whose table nx is sized (deterministic runs, and any
// caller that sizes it) adds into nx by history code; a stochastic run leaves nx empty and
// collects (code, count) pairs in 'leaves' as its tree reaches them, so its memory and time
// follow the sites it simulates, not the 2^T (or 4^T) possible histories.
#pragma once

#include "settings/settings.h"

namespace occusim {

// Adds 'count' sites to the leaf of history 'code'.
inline void add_leaf(long long code, double count) {
  if (!nx.empty()) {
    nx[code] += count;
  } else if (count != 0.0) {
    leaves.push_back({code, count});
  }
}

// Sets the leaf of history 'code' to 'count': only before any other leaf of that code is
// reached (the sites split off as unoccupied before a tree starts).
inline void set_first_leaf(long long code, double count) {
  if (!nx.empty()) {
    nx[code] = count;
  } else if (count != 0.0) {
    leaves.push_back({code, count});
  }
}

// Sorts 'leaves' by code and sums each code's counts in the order they were reached, so each
// sum is the one a dense table would hold. Returns the merged list.
const std::vector<LeafCount>& merged_leaves();

// Calls visit(code, count) for each history code below 'codes' in ascending order: every code
// of a sized table, or the codes a stochastic run reached (the others hold 0).
template <class Visit>
void for_each_leaf(long long codes, Visit visit) {
  if (!nx.empty()) {
    for (long long code = 0; code < codes; ++code) visit(code, nx[code]);
    return;
  }
  for (const LeafCount& leaf : merged_leaves()) {
    if (leaf.code < codes) visit(leaf.code, leaf.count);
  }
}

}  // namespace occusim
