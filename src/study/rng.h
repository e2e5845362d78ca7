// The study engine's random numbers: xoshiro256** streams seeded through splitmix64 from a
// (seed, stream) pair, and uniform, normal, Bernoulli, binomial and Poisson draws built only
// from integer arithmetic, + - * / and sqrt, so one seed gives the same draws, bit for bit, on
// every platform. Stream 0 draws a study's design; stream r >= 1 draws replicate r.
#pragma once

#include <cstdint>

namespace occusim::study {

// exp and log from + - * / alone (correct to a few units in the last place), so that
// probabilities and draws do not depend on the platform's mathematical library.
double portable_exp(double x);
double portable_log(double x);
// 1 / (1 + exp(-eta)), and exp(eta) for the log link.
double inverse_logit(double eta);

// xoshiro256**'s four words, apart from the rest of a stream so that a loop can take a copy
// the compiler keeps in registers and hand it back after.
struct Words {
  std::uint64_t a, b, c, d;
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t next() {
    const std::uint64_t result = rotl(b * 5, 7) * 9;
    const std::uint64_t t = b << 17;
    c ^= a;
    d ^= b;
    b ^= c;
    a ^= d;
    c ^= t;
    d = rotl(d, 45);
    return result;
  }
  // uniform() < p for a threshold made by threshold(p) (below).
  bool below(std::uint64_t threshold) { return (next() >> 11) < threshold; }
};

class Rng {
 public:
  Rng(std::uint64_t seed, std::uint64_t stream);

  std::uint64_t next() { return words_.next(); }
  // Uniform on [0, 1): the top 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // True with probability p.
  bool bernoulli(double p) { return uniform() < p; }
  // The same draw as bernoulli(p) against a threshold made by threshold(p): one integer
  // comparison, no conversion.
  bool below(std::uint64_t threshold) { return words_.below(threshold); }
  // The generator's words, for a loop to copy and hand back.
  Words& words() { return words_; }
  // Standard normal (Marsaglia's polar method).
  double normal();
  // Binomial(n, p) as the sum of n Bernoulli trials.
  int binomial(int n, double p);
  // Poisson(mean) by inversion, in pieces of mean at most 16 added together.
  int poisson(double mean);

 private:
  Words words_;
  double spare_ = 0;
  bool has_spare_ = false;
};

// The least k with k 2^-53 >= p, capped at 2^53: the top 53 bits of a draw are below it
// exactly when uniform() < p, for every p (0, or NaN, gives 0 and never; 1 or more gives 2^53
// and always). p 2^53 is exact, as a power of two only moves the exponent, so rounding it up
// to a whole number is too.
inline std::uint64_t threshold(double p) {
  if (!(p > 0)) return 0;
  if (p >= 1) return std::uint64_t{1} << 53;
  const double scaled = p * 0x1.0p53;
  std::uint64_t t = static_cast<std::uint64_t>(scaled);
  if (static_cast<double>(t) < scaled) ++t;
  return t;
}

// A fresh seed from the operating system's entropy.
std::uint64_t entropy_seed();

}  // namespace occusim::study
