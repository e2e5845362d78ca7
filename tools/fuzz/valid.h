// Generators of valid lines: each model's positional layout with ordinary values, the options
// every model reads, and the fix-ups that keep a line one the program must run.
#pragma once

#include "fuzz/line.h"

namespace fuzz {

// A line of one model's layout, the model drawn at random. Half the layout lines hold ordinary
// values only (the line is then marked valid); the others take a hostile number here and there.
Line layout(Rng& rng);

// A stochastic tree splits whole sites: an ordinary N of a stochastic tree line loses its
// fraction, so the line stays valid.
void whole_sites_if_stochastic(Line& line);

// A tree model's line (no SIMTYPE), whose cost its T decides.
bool tree_family(const Line& line);

}  // namespace fuzz
