// Hostile generators: numbers of every form the program's conversions accept in full, in
// part or not at all, option words, junk, lines of random words (soup), and the mutations
// that break a layout line.
//
// Magnitudes. A run the user asked to be huge is a legitimate run that is merely slow, so
// such lines are kept out of the round, while every hostile number is still tried in every
// field where it is refused or cheap. The cost of a run is driven by a few fields only:
//   - T (argument 1): a deterministic tree visits every node, 3^T (3^(M*T) multi-method),
//     4^T for 2SP, 9^T for MULTISTATE, S^(2T) for NSTATES=S. A T-field value is used only
//     when |T| <= 4, 25 <= |T| <= 31 (refused by every tree limit, cheap site by site), or
//     |T| > 10^7 (refused everywhere). Layout lines that pick T up to 12 themselves never
//     receive options that change the model.
//   - N (argument 2): site-by-site and count runs work per site (SIMTYPE with NCOVS fills
//     N values per covariate before writing a row; the count model allocates N counters),
//     and stochastic splits in the tails draw about N*p times. An N-field value is used
//     only when it is at most 1000, at least 2^31 (refused wherever N becomes a count, and
//     free in deterministic trees) or not finite (refused). So 2147483647 sites, which is
//     allowed, is never tried.
//   - METH=M: M <= 3 or M >= 25 (refused), so M*T stays within 12 when |T| <= 4.
//   - LAMBDA=x: the count model places N*x individuals before writing a byte: x <= 10, or
//     x >= 2^31 (refused for any N >= 1), or not finite, or <= 0 (no count model).
//   - NOBS, NSTATES, NCOVS, SEED and every probability take any value: NOBS rows are
//     written as they go (the file-size limit ends a huge run with SIGXFSZ, an accepted
//     end), NSTATES and NCOVS are bounded by the 40 words a line has, and probabilities
#pragma once

#include <string>

#include "fuzz/line.h"

namespace fuzz {

// A hostile number for a field of this kind.
std::string hostile(Rng& rng, Field kind);

// 0 to 40 words drawn at random.
Line soup(Rng& rng);

// Mutations of a layout line: a hostile number in one field, values dropped (a short
// layout), option words inserted or repeated. T and N (words 1 and 2) keep their place.
void mutate(Rng& rng, Line& line);

// Makes a tree line deterministic for good (no STOCH, T not negative) and gives it an N from
// the whole hostile table: a deterministic tree costs the same whatever N is.
void make_deterministic_tree(Rng& rng, Line& line);

}  // namespace fuzz
