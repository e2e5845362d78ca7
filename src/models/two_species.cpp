// Two-species history tree over base-4 history codes (two bits per occasion).
#include "models/two_species.h"

#include <cstdio>

#include "draws/draws.h"
#include "models/forward.h"
#include "output/leaf_table.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Returns this occasion's entry in a block of nper values that starts at pa[offset]; for example,
// offset 2*T at occasion 3 reads pa[2*T + 2]. A negative offset stands for a block of zeros, so
// that outcome is never drawn.
double block_value(int offset, int occasion) {
  return offset >= 0 ? pa[offset + occasion - 1] : 0.0;
}

}  // namespace

void caphis2(int code, double sites, int occasion, int offset_a, int offset_b_after_a,
             int offset_b_without_a) {
  // A zero group draws nothing and adds nothing in stochastic mode.
  if (determ == 0 && sites == 0.0) return;
  const double p_a = block_value(offset_a, occasion);
  const double p_b_after_a = block_value(offset_b_after_a, occasion);
  const double p_b_without_a = block_value(offset_b_without_a, occasion);
  // The two species are split in sequence: first A's detection, then B's detection with its own
  // chance in the A-detected and A-undetected parts. Each remainder comes by subtraction, so the
  // four outcomes always add up to 'sites'.
  const double detected_a = binoml(sites, p_a);
  const double undetected_a = sites - detected_a;
  const double both = binoml(detected_a, p_b_after_a);
  const double a_only = detected_a - both;
  const double b_only = binoml(undetected_a, p_b_without_a);
  const double none = undetected_a - b_only;
  if (occasion < nper) {
    // This occasion's two-bit digit sits s bits up, with occasion 1 highest; with nper 3, occasion
    // 1 shifts by 4, so digit 3 adds 48.
    const int s = 2 * (nper - occasion);
    caphis2(code | (1 << s), a_only, occasion + 1, offset_a, offset_b_after_a, offset_b_without_a);
    caphis2(code | (2 << s), b_only, occasion + 1, offset_a, offset_b_after_a, offset_b_without_a);
    caphis2(code | (3 << s), both, occasion + 1, offset_a, offset_b_after_a, offset_b_without_a);
    caphis2(code, none, occasion + 1, offset_a, offset_b_after_a, offset_b_without_a);
  } else {
    // At the last occasion the shift is 0, so the digits are ORed straight into the code.
    add_leaf(code, none);
    add_leaf(code | 1, a_only);
    add_leaf(code | 2, b_only);
    add_leaf(code | 3, both);
  }
}

void two_species_branch(double N, double psiA, double psiB1, double psiB2) {
  const int T = nper;
  const double a = binoml(N, psiA);
  const double not_a = N - a;
  const double both = binoml(a, psiB1);
  const double a_only = a - both;
  const double b_only = binoml(not_a, psiB2);
  const double neither = not_a - b_only;
  // Sites where neither species occurs can never be detected, so they go straight to the all-zero
  // history.
  set_first_leaf(0, neither);
  std::printf("psiA,psiB,psiB2:%f %f %f\n", psiA, psiB1, psiB2);
  std::printf("nAonly,nBonly,nAB,neither:%f %f %f %f\n", a_only, b_only, both, neither);
  // A deterministic run draws nothing, so its walks may go breadth-first.
  auto walk = [](double sites, int offset_a, int offset_b_after_a, int offset_b_without_a) {
    if (determ != 0) {
      forward_two_species(sites, offset_a, offset_b_after_a, offset_b_without_a);
    } else {
      caphis2(0, sites, 1, offset_a, offset_b_after_a, offset_b_without_a);
    }
  };
  // pa holds five blocks of T values. A only uses block 0 and never detects B. B only uses the
  // block at T as B's chance without A. Both uses the blocks at 2T, 3T and 4T.
  walk(a_only, 0, -1, -1);
  std::printf("---------------\n");
  walk(b_only, -1, -1, T);
  std::printf("---------------\n");
  walk(both, 2 * T, 3 * T, 4 * T);
}

}  // namespace occusim
