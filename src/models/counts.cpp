// N-mixture counts. Draws come straight from the stream: m placement draws, then one
// counting draw per individual, occasion and site, in site order.
#include "models/counts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "draws/draws.h"
#include "output/numbers.h"
#include "output/output.h"
#include "output/truth.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Number of sites: halves go down (10.5 gives 10, 10.6 gives 11).
double site_count(double N) {
  return std::trunc(N + 0.4999);
}

}  // namespace

int check_royle(double N, double lambda) {
  const double n = site_count(N);
  if (!(std::fabs(n) <= kMaxCount)) {
    return refuse("the count model's %.0f sites exceed the limit of 2147483647", n);
  }
  const double m = std::trunc(n * lambda);
  // An infinite lambda gives no number at all (0 sites times it is a NaN, whose printed sign
  // differs between machines): say so rather than print it.
  if (!std::isfinite(m)) {
    return refuse("the count model's number of individuals is not finite (n=%.0f, lambda=%g)", n,
                  lambda);
  }
  if (!(std::fabs(m) <= kMaxCount)) {
    return refuse("the count model's %.0f individuals exceed the limit of 2147483647", m);
  }
  return 0;
}

int do_royle(double N, int T, double lambda, double p, long ix) {
  const int n = static_cast<int>(site_count(N));
  std::printf("n=%d t=%d lam=%f p=%f ix=%ld\n", n, T, lambda, p, ix);
  std::vector<int> abundance;
  try {
    // Counter n is the spare one, for a placement draw of exactly 32767.
    abundance.assign(n > 0 ? static_cast<size_t>(n) + 1 : 1, 0);
  } catch (const std::bad_alloc&) {
    return refuse("cannot allocate the abundance table for %d sites", n);
  }
  const int m = static_cast<int>(std::trunc(static_cast<double>(n) * lambda));
  // Draws come a piece of the stream at a time (kSpareDraws at most), in stream order.
  constexpr int kSpareDraws = 624;
  int spare[kSpareDraws];
  for (int i = 0; i < m;) {
    const int piece = std::min(m - i, kSpareDraws);
    const int* r = take_draws(piece, spare);
    for (int j = 0; j < piece; ++j) {
      const double u = r[j] / 32767.0;
      const int k = static_cast<int>(n * u);
      ++abundance[k];
    }
    i += piece;
  }
  if (TRUTH != 0) truth_abundance(abundance, n);
  // p > u exactly when the integer drawn is below this threshold (draws.h).
  const int seen_below = count_below(p);
  RowBuffer data(fp2);
  for (int i = 0; i < n; ++i) {
    for (int t = 1; t <= T; ++t) {
      int c = 0;
      const int individuals = abundance[i];
      if (individuals <= kSpareDraws) {
        const int* r = take_draws(individuals, spare);
        for (int j = 0; j < individuals; ++j) c += r[j] < seen_below ? 1 : 0;
      } else {
        for (int j = 0; j < individuals; ++j) c += rand15() < seen_below ? 1 : 0;
      }
      char* at = put_int(data.claim(kIntMax + 1), c);
      *at++ = '\t';
      data.end_at(at);
    }
    *data.claim(1) = '\n';
  }
  data.flush();
  return 0;
}

}  // namespace occusim
