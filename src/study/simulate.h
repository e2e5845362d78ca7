// occusim2-study simulate: new states and detections for each replicate over a study's fixed
// design, written as long tables (sites, visits, detections, truth) and study.json into one
// folder, all or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/rng.h"
#include "study/rows.h"
#include "study/study.h"

namespace occusim::study {

// The probabilities of every site, season and visit, worked out once from the rows and the
// coefficients for all replicates, and kept as the draws' integer thresholds.
class Simulator {
 public:
  // Throws StudyError when false positives are at least as likely as true detections at a
  // visit made (naming the site and visit), or an abundance is too large to draw.
  Simulator(const Study& study, const Design& design);

  // Replicate 'replicate''s stream: new states and detections for each site in turn.
  Rng stream(std::uint64_t seed, long replicate) const {
    return Rng(seed, static_cast<std::uint64_t>(replicate));
  }
  // Draws site i's states into z (seasons values: 0/1, or N for counts) and its observations
  // into y (seasons * visits values; a visit not made gets -1 and takes no draw).
  void draw_site(Rng& rng, int i, int* z, int* y) const;
  // Draws a whole replicate, site after site, in the column-major layout of a sites-row
  // matrix: z[s * sites + i] and y[k * sites + i] for cell k = season * visits + visit,
  // 'missing' where a visit is not made. The same draws as draw_site over every site.
  void draw_replicate(Rng& rng, int* z, int* y, int missing) const;

  const Shape& shape() const { return shape_; }
  int sites() const { return sites_; }

 private:
  template <bool kFalsePositives, bool kColumns>
  void draw_sites(Words& rng, int from, int to, int* z, int* y, int missing) const;
  // Site i's count and its counts at each visit, 'ys' values apart (counts have one season).
  void draw_counts(Rng& rng, int i, int* z, int* y, std::ptrdiff_t ys, int missing) const;
  // The threshold of a visit not made: above every threshold(p).
  static constexpr std::uint64_t kNotMade = ~std::uint64_t{0};
  Shape shape_;
  int sites_ = 0;
  std::vector<double> lambda_;              // counts: the abundance of each site
  std::vector<std::uint64_t> psi_;          // psi of each site as a threshold
  std::vector<std::uint64_t> gamma_, eps_;  // sites * (seasons - 1)
  // sites * seasons * visits: detection of an occupied site (kNotMade where the visit is not
  // made), and of an unoccupied one (empty without false positives).
  std::vector<std::uint64_t> p_, p10_;
};

struct SimulateOptions {
  std::string study;
  std::string output;
  std::optional<std::uint64_t> seed;
  long replicates = 1;
  long first = 1, last = 1;  // the replicates written (--task I-J)
  bool progress = false;     // a progress line on the standard error
};

// Runs the whole command: reads the study, draws the design, writes the folder. Prints a
// mistake as one line "occusim2-study: ..." and returns 1; returns 0 after the summary.
int simulate(const SimulateOptions& options);

}  // namespace occusim::study
