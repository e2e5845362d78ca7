// The true states behind the data (option TRUTH): occusim.truth, a header line naming the
// columns, then one tab-separated line per site: its number (from 1) and, in a site-by-site
// run, its true occupancy state at each occasion (with SSOCC also its availability), or, in a
// count run, its abundance. Only runs that follow single sites have such states to write.
#pragma once

#include <vector>

namespace occusim {

// Refuses (returns 1, message printed) TRUTH in a run that follows groups of sites (the trees)
// or in a multistate run; 'lambda' is the count model's mean abundance (0 or below: none).
// Returns 0 without TRUTH, or when the run writes true states.
int check_truth(double lambda);

// Opens occusim.truth (open_output) and starts its rows with the header line: the occupancy
// (and, with SSOCC, availability) columns of 'occasions' occasions, or the abundance column
// of a count run ('counts').
void open_truth(int occasions, bool counts);

// Per-site hooks of the site-by-site run: the state of the current site at 'occasion' (1..T)
// before its change draw, then the end of that site's row, 'site' numbered from 1.
void truth_occasion(int occasion, int occupied, int available);
void truth_site(int site);

// Count run: the abundance of each of the first 'sites' sites, one row per site.
void truth_abundance(const std::vector<int>& abundance, int sites);

// Writes the rows still buffered and closes occusim.truth (close_output); nothing without
// TRUTH. Returns false when the file could not be written or closed.
bool finish_truth();

}  // namespace occusim
