// The study engine's random numbers and the portable exp and log they rely on.
#include "study/rng.h"

#include <cmath>
#include <cstring>
#include <random>

namespace occusim::study {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr double kLn2Hi = 6.93147180369123816490e-01;  // high bits of log 2, exact times k
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kLn2 = 0.69314718055994530942;

}  // namespace

namespace {

// exp by its Taylor series, summed from the smallest term: slow, for building the table below.
double series_exp(double r) {
  double terms[25];
  terms[0] = 1.0;
  for (int n = 1; n <= 24; ++n) terms[n] = terms[n - 1] * r / n;
  double sum = 0.0;
  for (int n = 24; n >= 0; --n) sum += terms[n];
  return sum;
}

// 2^(j/64) for j = 0..63, worked out once by the series (the same bits everywhere).
struct PowersOfTwo {
  double value[64];
  PowersOfTwo() {
    for (int j = 0; j < 64; ++j) value[j] = series_exp(j * (kLn2 / 64));
  }
};
const PowersOfTwo kPowers;

}  // namespace

double portable_exp(double x) {
  if (x != x) return x;
  if (x > 709.0) return HUGE_VAL;
  if (x < -745.0) return 0.0;
  // x = (64 m + j) log(2) / 64 + r with |r| <= log(2) / 128; exp(r) by seven terms of its
  // series (the eighth is below 1e-20), times 2^(j/64) from the table, times 2^m.
  const double kd = x * (64 / kLn2);
  const int k = static_cast<int>(kd < 0 ? kd - 0.5 : kd + 0.5);
  const double r = (x - k * (kLn2Hi / 64)) - k * (kLn2Lo / 64);
  const double p =
      1.0 +
      r * (1.0 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720))))));
  const int j = k & 63;
  const int m = (k - j) / 64;
  const double scaled = kPowers.value[j] * p;
  if (m < -1021 || m > 1022) return std::ldexp(scaled, m);
  // 2^m built from its bits: the product is exact, as ldexp's would be, and faster.
  const std::uint64_t bits = static_cast<std::uint64_t>(m + 1023) << 52;
  double power;
  std::memcpy(&power, &bits, sizeof power);
  return scaled * power;
}

double portable_log(double x) {
  if (!(x > 0)) return x == 0 ? -HUGE_VAL : NAN;
  if (x == HUGE_VAL) return x;
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2;
    --e;
  }
  // log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716.
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double power = s, sum = 0;
  for (int n = 1; n <= 41; n += 2) {
    sum += power / n;
    power *= s2;
  }
  return 2 * sum + e * kLn2Lo + e * kLn2Hi;
}

double inverse_logit(double eta) {
  return 1.0 / (1.0 + portable_exp(-eta));
}

Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t state = seed;
  // The stream number enters through its own splitmix64 step, so (seed, stream) pairs that
  // differ anywhere give unrelated states.
  std::uint64_t mix = stream ^ 0xD1B54A32D192ED03ULL;
  state ^= splitmix64(mix);
  for (std::uint64_t* word : {&words_.a, &words_.b, &words_.c, &words_.d})
    *word = splitmix64(state);
  if ((words_.a | words_.b | words_.c | words_.d) == 0) words_.a = 1;
}

double Rng::normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    u = 2 * uniform() - 1;
    v = 2 * uniform() - 1;
    s = u * u + v * v;
  } while (s >= 1 || s == 0);
  const double f = std::sqrt(-2 * portable_log(s) / s);
  spare_ = v * f;
  has_spare_ = true;
  return u * f;
}

int Rng::binomial(int n, double p) {
  const std::uint64_t t = threshold(p);
  int k = 0;
  for (int i = 0; i < n; ++i) k += below(t);
  return k;
}

int Rng::poisson(double mean) {
  int total = 0;
  while (mean > 0) {
    const double piece = mean > 16 ? 16 : mean;
    mean -= piece;
    // Inversion: walk the cumulative probabilities until they pass a uniform.
    double p = portable_exp(-piece);
    double cumulative = p;
    const double u = uniform();
    int k = 0;
    while (u >= cumulative && k < 1000) {
      ++k;
      p = p * piece / k;
      cumulative += p;
      if (p == 0) break;
    }
    total += k;
  }
  return total;
}

std::uint64_t entropy_seed() {
  std::random_device device;
  std::uint64_t seed = device();
  seed = (seed << 32) ^ device();
  return seed % 1000000000000ULL;  // short enough to read back and type
}

}  // namespace occusim::study
