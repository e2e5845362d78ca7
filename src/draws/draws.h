// The one random stream of the program, its uniform and normal draws, and the binomial
// split that turns a (possibly fractional) number of sites into those passing a chance event.
#pragma once

#include <cstdint>
#include <vector>

namespace occusim {

namespace stream_detail {

// Outputs of one Mersenne Twister block, already cut to 15 bits, and the read position in it.
// 'block_end' is 0 when the block is used up or the stream is scripted: rand15 then takes the
// slow path through next_block.
constexpr int kBlock = 624;
extern int block[kBlock];
extern int block_next;
extern int block_end;
// Refills the block (or serves the next scripted value) and returns the next integer.
int next_block();

}  // namespace stream_detail

// Next integer of the stream, 0 to 32767: the top 15 bits of a std::mt19937 output.
inline int rand15() {
  using namespace stream_detail;
  if (block_next < block_end) return block[block_next++];
  return next_block();
}
// The next 'count' integers of the stream, in the order rand15 would give them: a pointer into
// the block when it holds them all, else into 'spare', which has room for 'count' values.
inline const int* take_draws(int count, int* spare) {
  using namespace stream_detail;
  if (block_end - block_next >= count) {
    const int* at = block + block_next;
    block_next += count;
    return at;
  }
  for (int i = 0; i < count; ++i) spare[i] = rand15();
  return spare;
}
// Seeds the stream (stochastic mode only): the same integers as std::mt19937 seeded with
// static_cast<uint32_t>(seed).
void seed_stream(long seed);
// Back to the engine's default (unseeded) state; forgets any scripted values.
void reset_stream();
// Number of integers drawn since the last reset.
long long draws_made();
// Test seam: the next draws return these integers, in order, before the engine resumes.
// A scripted run that asks for more values than given fails loudly (std::out_of_range).
void script_stream(std::vector<int> values);

// The next integer divided by 32767.0: a double in [0, 1], both ends included.
inline double unif() {
  return rand15() / 32767.0;
}
// Integer thresholds of a probability, for comparing draws without dividing them. As unif()
// increases with the integer drawn, unif() < p exactly when rand15() < count_below(p), and
// unif() > p exactly when rand15() >= first_above(p) (a NaN p: never either).
int count_below(double p);
int first_above(double p);
// -6 plus twelve uniforms: approximately standard normal, within [-6, 6].
double rand_norm();
// Number of the n sites that pass an event of probability p: n*p in deterministic mode,
// a random count in stochastic mode (trials up to 300 sites, then a normal approximation
// for 0.05 <= p <= 0.95 or a waiting-time count in the tails).
double binoml(double n, double p);

}  // namespace occusim
