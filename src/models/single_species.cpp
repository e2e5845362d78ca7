// Occupancy tree, correlated tree and site-by-site simulation of one species.
#include "models/single_species.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "draws/draws.h"
#include "output/leaf_table.h"
#include "output/numbers.h"
#include "output/output.h"
#include "output/truth.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Bit of history position 'occasion' in a code of nper positions (none past the last one,
// which only a run of zero positions reaches).
int position_bit(int occasion) {
  return occasion <= nper ? 1 << (nper - occasion) : 0;
}

// Appends " <nobs>;\n", the end of a site's list line.
void append_tail(std::string& line, int nobs) {
  line += ' ';
  append_int(line, nobs);
  line += ";\n";
}

}  // namespace

void caphis(int code, double sites, int occasion, int prior) {
  // In stochastic mode a group of exactly zero sites draws nothing and adds nothing, so its
  // subtree can be skipped without changing the output.
  if (determ == 0 && sites == 0.0) return;
  const int detected_code = code | position_bit(occasion);
  double present;
  if (METH >= 2) {
    if (occasion % METH == 1) {
      present = binoml(sites, eps[(occasion - 1) / METH]);
    } else {
      present = prior * sites;
    }
  } else if (prior == 0) {
    present = binoml(sites, gam[occasion - 1]);
  } else {
    present = binoml(sites, 1.0 - eps[occasion - 1]);
  }
  const double absent = sites - present;
  const double detected = binoml(present, pa[occasion - 1]);
  const double undetected = present - detected;
  if (occasion < nper) {
    caphis(detected_code, detected, occasion + 1, 1);
    caphis(code, undetected, occasion + 1, 1);
    caphis(code, absent, occasion + 1, 0);
  } else {
    add_leaf(code, absent + undetected);
    add_leaf(detected_code, detected);
  }
}

void caphis_scorr(int code, double sites, int occasion, int carry, int prev) {
  if (determ == 0 && sites == 0.0 && occasion > 1) return;
  const int detected_code = code | position_bit(occasion);
  double occupied;
  if (occasion == 1) {
    occupied = binoml(sites, gam[0]);
    set_first_leaf(0, sites - occupied);
  } else {
    occupied = carry * sites;
  }
  const double available = binoml(occupied, gam[1 + prev]);
  const double unavailable = occupied - available;
  const double detected = binoml(available, pa[occasion - 1]);
  const double undetected = available - detected;
  if (occasion < nper) {
    caphis_scorr(detected_code, detected, occasion + 1, 1, 1);
    caphis_scorr(code, undetected, occasion + 1, 1, 1);
    caphis_scorr(code, unavailable, occasion + 1, 1, 0);
  } else {
    add_leaf(code, unavailable + undetected);
    add_leaf(detected_code, detected);
  }
}

double get_occ_with_covs(int site) {
  if (ncovs < 1) return gam[0];
  double x = coef[0];
  for (int k = 1; k <= ncovs; ++k) x = x + coef[k] * cov[k - 1][site];
  return 1.0 / (1.0 + std::exp(-x));
}

int reserve_covariates(double sites) {
  const int n = static_cast<int>(sites);
  try {
    cov.assign(static_cast<size_t>(ncovs), std::vector<double>());
    for (auto& row : cov) row.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  } catch (const std::bad_alloc&) {
    std::vector<std::vector<double>>().swap(cov);
    return refuse("cannot allocate the covariate table of %d covariates for %d sites", ncovs, n);
  }
  return 0;
}

int caphis3(double sites) {
  // Only the whole part of 'sites' is simulated: the header counts it, and so must the rows.
  const int n = static_cast<int>(sites);
  const int T = nper;
  header_line(fp2, static_cast<long long>(n) * NOBS, T);
  if (cov.size() != static_cast<size_t>(ncovs) && reserve_covariates(sites) != 0) return 1;
  for (auto& row : cov) {
    for (int j = 0; j < n; ++j) row.push_back(rand_norm());
  }
  // A site's data row: each history character followed by a tab, then a newline; its list
  // line: the history, then " NOBS;".
  const size_t row_size = 2 * static_cast<size_t>(T) + 1;
  const bool with_rows = NOBS >= 1;
  std::string tail;
  append_tail(tail, NOBS);
  std::string repeated;
  RowBuffer list(fp);
  RowBuffer data(fp2);
  // Integer thresholds of each occasion's chances (draws.h): detection, the change of
  // occupancy from an unoccupied and from an occupied site, and availability after an
  // unavailable and an available occasion.
  std::vector<int> detect(static_cast<size_t>(T) + 1);
  std::vector<int> change_unoccupied(detect.size());
  std::vector<int> change_occupied(detect.size());
  // Each occasion's history characters for not seen and seen: '.' for both with P0MISS when
  // the occasion is not surveyed (its draws are made all the same).
  std::vector<std::array<char, 2>> marks(detect.size(), {'0', '1'});
  for (int k = 1; k <= T; ++k) {
    if (P0MISS != 0 && pa[k - 1] <= 0.0) marks[k] = {'.', '.'};
    detect[k] = count_below(pa[k - 1]);
    change_unoccupied[k] = count_below(SSOCC == 0 ? gam[k] : eps[k]);
    change_occupied[k] = count_below(eps[k]);
  }
  // Without covariates every site has the occupancy probability psi.
  const bool with_covariates = ncovs >= 1;
  const int unoccupied_from = first_above(gam[0]);
  int unavailable_from[2] = {0, 0};
  if (SSOCC != 0) {
    unavailable_from[0] = first_above(gam[1]);
    unavailable_from[1] = first_above(gam[2]);
  }
  // Each site draws its occupancy, then per occasion its availability (SSOCC), detection
  // and change of occupancy: the site's draws come in one piece of the stream (its
  // threshold tables and spare room for the draws grow with T, as pa, eps and gam do).
  const bool correlated = SSOCC != 0;
  const int per_occasion = correlated ? 3 : 2;
  const int per_site = 1 + per_occasion * T;
  std::vector<int> spare(static_cast<size_t>(per_site));
  // The loop over sites, made twice: the run without TRUTH has no hook in it at all (a call
  // that is never taken still slows the loop over occasions by a sixth).
  auto simulate_sites = [&](auto with_truth) {
    for (int j = 0; j < n; ++j) {
      const int* r = take_draws(per_site, spare.data());
      // The site's rows are written in place in the blocks of both files.
      char* line = list.claim(static_cast<size_t>(T) + tail.size());
      char* row = data.claim(with_rows ? row_size : 0);
      int occupied = 1;
      int previous = 0;
      const int occupancy_draw = *r++;
      if (with_covariates ? occupancy_draw / 32767.0 > get_occ_with_covs(j)
                          : occupancy_draw >= unoccupied_from) {
        occupied = 0;
      }
      for (int k = 1; k <= T; ++k) {
        int available = 1;
        if (correlated) {
          available = *r++ < unavailable_from[previous] ? 1 : 0;
          previous = available;
        }
        const int seen = *r++ < detect[k] ? 1 : 0;
        const char history = marks[k][seen & occupied & available];
        if constexpr (decltype(with_truth)::value) truth_occasion(k, occupied, available);
        // Both chances of a change are compared before the state picks one, so that the
        // state's dependency chain stays short.
        const int change = *r++;
        const int if_unoccupied = change < change_unoccupied[k] ? 1 : 0;
        const int if_occupied = change < change_occupied[k] ? 1 : 0;
        occupied ^= if_unoccupied ^ ((if_unoccupied ^ if_occupied) & occupied);
        line[k - 1] = history;
        if (with_rows) {
          const char cell[2] = {history, '\t'};
          std::memcpy(row + 2 * static_cast<size_t>(k - 1), cell, 2);
        }
      }
      std::memcpy(line + T, tail.data(), tail.size());
      if (with_rows) {
        row[row_size - 1] = '\n';
        // The copies come from a string: a claim may flush the block that holds the first row.
        if (NOBS > 1) {
          repeated.assign(row, row_size);
          data.repeat_row(repeated, NOBS - 1);
        }
      }
      if constexpr (decltype(with_truth)::value) truth_site(j + 1);
    }
  };
  if (TRUTH != 0) {
    simulate_sites(std::true_type{});
  } else {
    simulate_sites(std::false_type{});
  }
  std::string block;
  append_int(block, ncovs);
  block += '\n';
  data.append(block);
  for (int k = 1; k <= ncovs; ++k) {
    block = "cov";
    append_int(block, k);
    block += '\n';
    data.append(block);
    for (int j = 0; j < n; ++j) {
      char* at = put_fixed6(data.claim(kFixed6Max + 1), cov[k - 1][j]);
      *at++ = '\n';
      data.end_at(at);
    }
    std::vector<double>().swap(cov[k - 1]);
  }
  std::vector<std::vector<double>>().swap(cov);
  data.append("0\n");
  data.flush();
  return 0;
}

}  // namespace occusim
