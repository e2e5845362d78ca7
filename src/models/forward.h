// Deterministic trees as a forward pass. A deterministic run draws nothing, so every group of
// sites with the same history so far and the same state has the same future: the pass merges
// them occasion by occasion and costs about 2^(T+1) group updates instead of the (3^T - 1) / 2
// nodes of the recursive tree, whose expected frequencies it reproduces: where its merged
// sums could print otherwise than the tree's, it sums that history again the tree's way.
// Stochastic runs keep the recursive trees, whose order of draws is part of their output.
#pragma once

namespace occusim {

// The expected frequencies of caphis(0, sites, 1, 0), added into nx (single season,
// multi-season and multi-method trees). A run with a chance outside [0, 1] or a number of
// sites that is negative or not finite takes caphis itself.
void forward_caphis(double sites);

// The expected frequencies of caphis_scorr(0, sites, 1, 0, 0): nx[0] set to the unoccupied
// sites first, then every history added into nx (as above, or caphis_scorr itself).
void forward_caphis_scorr(double sites);

// The expected frequencies of caphis2(0, sites, 1, offset_a, offset_b_after_a,
// offset_b_without_a), added into nx. Each history has one path in this tree, so the pass
// makes the same operations as the recursion, breadth first.
void forward_two_species(double sites, int offset_a, int offset_b_after_a, int offset_b_without_a);

}  // namespace occusim
