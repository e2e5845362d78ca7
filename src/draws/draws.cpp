// Random stream and binomial split. The stream is the 32-bit Mersenne Twister of
// std::mt19937 (same seeding, same outputs) whose outputs are cut to 15 bits, so a seed gives
// the same data on every platform. A whole block of 624 outputs is twisted and tempered at
// once, without branches, so that a draw is a load from the block.
#include "draws/draws.h"

#include <cmath>
#include <stdexcept>

#include "settings/settings.h"

namespace occusim {

namespace stream_detail {

int block[kBlock];
int block_next = 0;
int block_end = 0;

}  // namespace stream_detail

namespace {

using stream_detail::block;
using stream_detail::block_end;
using stream_detail::block_next;
using stream_detail::kBlock;

constexpr int kShift = 397;
constexpr uint32_t kMatrix = 0x9908b0dfU;
constexpr uint32_t kDefaultSeed = 5489U;

uint32_t state[kBlock];
// Draws served before the current block (or scripted draws).
long long drawn_before = 0;
std::vector<int> scripted;
size_t scripted_next = 0;
bool scripting = false;

void seed_state(uint32_t seed) {
  state[0] = seed;
  for (uint32_t i = 1; i < kBlock; ++i) {
    state[i] = 1812433253U * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
  }
}

inline uint32_t twisted(uint32_t upper, uint32_t lower, uint32_t far) {
  const uint32_t y = (upper & 0x80000000U) | (lower & 0x7fffffffU);
  return far ^ (y >> 1) ^ ((0U - (y & 1U)) & kMatrix);
}

// The block's loops are vector code; on x86-64 the processor's widest vectors are used where
// it has them (the function is compiled twice and picked when the program loads).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void fill_block() {
  // The next 624 words of the state, in three runs so that no index wraps inside a loop.
  int i = 0;
  for (; i < kBlock - kShift; ++i) state[i] = twisted(state[i], state[i + 1], state[i + kShift]);
  for (; i < kBlock - 1; ++i) {
    state[i] = twisted(state[i], state[i + 1], state[i + kShift - kBlock]);
  }
  state[kBlock - 1] = twisted(state[kBlock - 1], state[0], state[kShift - 1]);
  // Tempering, and the top 15 bits.
  for (i = 0; i < kBlock; ++i) {
    uint32_t y = state[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    block[i] = static_cast<int>(y >> 17);
  }
}

// The engine's default state holds from the start, as a default-constructed engine's does.
[[maybe_unused]] const bool default_seeded = (seed_state(kDefaultSeed), true);

// Forgets the rest of the current block; the next draw twists a new one.
void drop_block() {
  drawn_before += block_next;
  block_next = 0;
  block_end = 0;
}

}  // namespace

int stream_detail::next_block() {
  drop_block();
  if (scripting) {
    ++drawn_before;
    if (scripted_next >= scripted.size()) throw std::out_of_range("scripted stream exhausted");
    return scripted[scripted_next++];
  }
  fill_block();
  block_end = kBlock;
  return block[block_next++];
}

void seed_stream(long seed) {
  drop_block();
  seed_state(static_cast<uint32_t>(seed));
}

void reset_stream() {
  seed_state(kDefaultSeed);
  block_next = 0;
  block_end = 0;
  drawn_before = 0;
  scripted.clear();
  scripted_next = 0;
  scripting = false;
}

long long draws_made() {
  return drawn_before + block_next;
}

void script_stream(std::vector<int> values) {
  drop_block();
  scripted = std::move(values);
  scripted_next = 0;
  scripting = true;
}

int count_below(double p) {
  // Binary search for the first integer whose uniform is not below p.
  int low = 0;
  int high = 32768;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (middle / 32767.0 < p) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

int first_above(double p) {
  int low = 0;
  int high = 32768;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (middle / 32767.0 > p) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

double rand_norm() {
  double sum = -6.0;
  for (int i = 0; i < 12; ++i) sum = unif() + sum;
  return sum;
}

double binoml(double n, double p) {
  if (determ != 0 || p == 1.0 || p == 0.0) return n * p;
  if (p <= 0.0) return 0.0;
  if (n <= 300.0) {
    double successes = 0.0;
    for (int i = 1; i <= n; ++i) {
      if (unif() <= p) successes += 1.0;
    }
    return successes;
  }
  if (p >= 0.05 && p <= 0.95) {
    const double z = rand_norm();
    return std::floor(n * p + z * std::sqrt((1.0 - p) * n * p) + 0.5);
  }
  // Waiting-time count: the number of exponential gaps (sums of ln u) that fit into n*q.
  const double q = p > 0.9 ? 1.0 - p : p;
  const double limit = -n * q;
  double sum = 0.0;
  double count = 0.0;
  while (sum >= limit) {
    sum += std::log(unif());
    count += 1.0;
  }
  return p > 0.9 ? n - count : count;
}

}  // namespace occusim
