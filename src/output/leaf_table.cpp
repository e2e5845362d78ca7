// Merging of the leaf counts a stochastic tree collected.
#include "output/leaf_table.h"

#include <algorithm>

namespace occusim {

const std::vector<LeafCount>& merged_leaves() {
  // Stable, so each code's counts stay in the order they were reached and add up as a dense
  // table's would.
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const LeafCount& a, const LeafCount& b) { return a.code < b.code; });
  size_t out = 0;
  for (size_t i = 0; i < leaves.size();) {
    const long long code = leaves[i].code;
    double sum = 0.0;
    for (; i < leaves.size() && leaves[i].code == code; ++i) sum += leaves[i].count;
    // out never passes i, so this write lands only on an entry already summed.
    leaves[out++] = {code, sum};
  }
  leaves.resize(out);
  return leaves;
}

}  // namespace occusim
