// A study's design (its sites, their covariate values and the visits made: drawn once from the
// seed, or read from its tables) and the rows of each block's design matrix built from it, site
// by site, with the coefficients stacked in the order of the study file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/model.h"
#include "study/study.h"

namespace occusim::study {

// Values of the covariates as the tables write them (raw, before standardizing), and which
// visits are made. A categorical value is its level index; NaN is a missing value.
struct Design {
  int sites = 0, seasons = 1, visits = 1;
  std::vector<std::string> site_ids;  // as the sites file writes them, else "1".."N"
  // values[c] for covariate c of the study: sites long (site scope), sites * seasons long
  // (season scope, site-major), or sites * seasons * visits long (visit scope, site-major).
  std::vector<std::vector<double>> values;
  std::vector<unsigned char> made;  // sites * seasons * visits, site-major
  // Row of the visits table behind each visit, and of the seasons table behind each
  // site-season (-1 where none, or no such table), for writing their cells as given.
  std::vector<int> visit_row, season_row;
  // Centre and scale of each covariate (0 and 1 unless standardized): the rows use
  // (value - centre) / scale.
  std::vector<double> centre, scale;

  std::size_t visit_index(int site, int season, int visit) const {
    return (static_cast<std::size_t>(site) * static_cast<std::size_t>(seasons) +
            static_cast<std::size_t>(season)) *
               static_cast<std::size_t>(visits) +
           static_cast<std::size_t>(visit);
  }
};

// What every site shares.
Shape shape_of(const Study& study);

// The coefficients in stacked order: per block, the intercept then each term of the file.
Coefficients coefficients_of(const Study& study);

// The design: the tables' values and visits, or (for what the study draws) draws from stream
// 0 of 'seed'. The same study and seed give the same design everywhere. Throws StudyError
// naming the table, line, site and column of a used covariate with a missing value.
Design draw_design(const Study& study, std::uint64_t seed);

// Site 'site's rows (0-based) into 'rows', reusing its storage.
void site_rows(const Study& study, const Design& design, int site, SiteRows& rows);
// Every site's rows.
std::vector<SiteRows> all_site_rows(const Study& study, const Design& design);

}  // namespace occusim::study
