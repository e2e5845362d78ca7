// occusim2-study simulate: new states and detections for each replicate over a study's fixed
// design, written as long tables (sites, visits, detections, truth) and study.json into one
// folder, all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/rng.h"
#include "study/rows.h"
#include "study/study.h"

namespace occusim::study {

// The probabilities of every site, season and visit, worked out once from the rows and the
// coefficients, for all replicates.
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

  const Shape& shape() const { return shape_; }
  int sites() const { return sites_; }

  // For tests: the probabilities of site i.
  double state(int i) const { return state_[static_cast<std::size_t>(i)]; }
  double detection(int i, int season, int visit) const { return p_[index(i, season, visit)]; }
  double false_positive(int i, int season, int visit) const {
    return p10_.empty() ? 0.0 : p10_[index(i, season, visit)];
  }
  double colonization(int i, int t) const { return gamma_[transition(i, t)]; }
  double extinction(int i, int t) const { return eps_[transition(i, t)]; }

 private:
  std::size_t index(int i, int s, int j) const {
    return (static_cast<std::size_t>(i) * static_cast<std::size_t>(shape_.seasons) +
            static_cast<std::size_t>(s)) *
               static_cast<std::size_t>(shape_.visits) +
           static_cast<std::size_t>(j);
  }
  std::size_t transition(int i, int t) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(shape_.seasons - 1) +
           static_cast<std::size_t>(t);
  }
  Shape shape_;
  int sites_ = 0;
  std::vector<double> state_;        // psi, or lambda for counts
  std::vector<double> gamma_, eps_;  // sites * (seasons - 1)
  std::vector<double> p_, p10_;      // sites * seasons * visits; p10 empty without false positives
  std::vector<unsigned char> made_;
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
