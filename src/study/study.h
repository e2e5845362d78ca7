// A study as its file describes it: the model, the sites and their covariates (drawn or from a
// table), the visits and seasons (a number, or a table of those made), and the coefficients of
// each block. read_study checks everything once, before any draw or file.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "study/csv.h"
#include "study/model.h"

namespace occusim::study {

// How a drawn covariate is drawn: normal(mean, sd), uniform(low, high), or
// categorical(level = share, ...).
struct Distribution {
  enum class Kind { normal, uniform, categorical };
  Kind kind = Kind::normal;
  double a = 0, b = 0;              // mean and sd, or low and high
  std::vector<std::string> levels;  // categorical: the first is the reference
  std::vector<double> shares;       // categorical: one per level, summing to 1
  std::string text;                 // as written
};

// Where a covariate's values are: one per site, per site and season, or per visit.
enum class Scope { site, season, visit };

struct Covariate {
  std::string name;
  Scope scope = Scope::site;
  bool categorical = false;
  std::vector<std::string> levels;   // categorical: reference first
  std::optional<Distribution> draw;  // drawn covariates; none for a table's columns
  int table_column = -1;             // column in the scope's table, when read from one
  bool standardize = false;          // centred and scaled before use
  bool used = false;                 // some coefficient refers to it
  int line = 0;                      // line in the study file (drawn) or the table header
};

// One coefficient of a block: the intercept (covariate -1), a numeric covariate, or one level
// of a categorical covariate.
struct Term {
  std::string key;     // as the study file writes it: "intercept", "forest", "habitat=wet"
  int covariate = -1;  // index into Study::covariates, -1 for the intercept
  int level = -1;      // level index for a categorical covariate
  double value = 0;
  int line = 0;
};

struct BlockTerms {
  bool present = false;
  std::vector<Term> terms;  // the intercept first, then in the order of the file
  int line = 0;             // line of the table's header ([detection])
};

struct Study {
  std::string path;  // the study file, as given
  Model model = Model::occupancy;
  int model_line = 0;

  // Sites: a number to draw, or a table (site_table) with one row per site.
  int sites = 0;
  std::optional<CsvTable> site_table;
  std::string sites_file;   // as the study file writes it, empty for a number
  int site_id_column = -1;  // the table's "site" column, or -1 (sites are 1..N)

  // Visits per season, and the table of visits made when visits names one.
  int visits = 0;
  std::optional<CsvTable> visit_table;
  std::string visits_file;
  double missing_visits = 0;  // share not made, with visits a number

  int seasons = 1;
  std::optional<CsvTable> season_table;
  std::string seasons_file;

  std::vector<std::string> standardize;  // names, as given
  int standardize_line = 0;
  std::vector<Covariate> covariates;  // site, then season, then visit covariates
  std::array<BlockTerms, block_count> blocks;

  bool false_positives() const { return blocks[static_cast<int>(Block::false_positives)].present; }
  const BlockTerms& block(Block b) const { return blocks[static_cast<int>(b)]; }
};

// The name of each block in the study file; 'state' is "occupancy", or "abundance" for counts.
const char* block_name(Block block, Model model);
const char* model_name(Model model);

// Reads and checks the study at 'path' with the tables it names (relative to the study file's
// folder). Throws StudyError with the file and line of the first mistake.
Study read_study(const std::string& path);
// The same from text in memory; tables are found relative to 'folder'.
Study parse_study(const std::string& text, const std::string& path, const std::string& folder);
// The same with the tables in memory too: their texts by the names the study gives them.
using TableTexts = std::map<std::string, std::string>;
Study parse_study(const std::string& text, const std::string& path, const TableTexts& tables);

}  // namespace occusim::study
