// Reading a study file: the TOML keys, the distributions of drawn covariates, the tables it
// names and the coefficients of each block, each mistake refused with its file and line.
#include "study/study.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "study/error.h"

namespace occusim::study {

namespace {

// The only keys a study file may have at its top level; read() refuses any other key and suggests
// the nearest of these.
constexpr const char* kTopKeys[] = {
    "model",       "sites",           "visits",           "seasons",           "missing_visits",
    "standardize", "site_covariates", "visit_covariates", "season_covariates", "occupancy",
    "abundance",   "detection",       "colonization",     "extinction",        "false_positives"};

// Levenshtein distance kept in a single row of b.size() + 1 counts. After pass i, row[j] is the
// distance from the first i characters of a to the first j of b. 'diagonal' keeps the previous
// pass's row[j - 1] before it is overwritten. Example: "sitse" against "sites" gives 2, from two
// substitutions, since a swap of neighbours is not one step here.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three ways in are a deletion (the old row[j] + 1), an insertion (the new row[j - 1] +
      // 1), and a substitution or a match (diagonal, + 1 only when the characters differ).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean \"x\"?)" for the nearest of 'names' to 'word', when one is near enough.
std::string suggestion(const std::string& word, const std::vector<std::string>& names) {
  // An empty 'best' marks that nothing has been seen yet. With an empty 'names' the result is "",
  // and on equal distances the first name in 'names' wins.
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    const std::size_t d = edit_distance(word, name);
    if (best.empty() || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  // The allowed distance is 2 for words under 9 characters and a third of the length beyond that.
  // Example: "ocupancy" (8 characters) against "occupancy" is 1, at most max(2, 2), so it is
  // suggested.
  if (best.empty() || best_distance > std::max<std::size_t>(2, word.size() / 3)) return "";
  return " (did you mean \"" + best + "\"?)";
}

std::string in_quotes(const std::string& text) {
  return "\"" + text + "\"";
}

std::string list_of(const std::vector<std::string>& names) {
  std::string out;
  // Separates the names with ", ", with no separator before the first.
  for (std::size_t k = 0; k < names.size(); ++k) out += (k ? ", " : "") + names[k];
  return out;
}

// Uses 17 significant digits, so a sum that is only slightly off 1 is shown with its differing
// digits instead of being rounded to "1" in the message.
std::string format_number(double x) {
  std::ostringstream out;
  out.precision(17);
  out << x;
  return out.str();
}

// The casts to unsigned char keep std::isspace defined for bytes above 127. An all-space text
// gives "".
std::string trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Covariate and level names: one character or more, each a letter, a digit, '_' or '.'.
bool is_name(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  return true;
}

// The line where toml++ recorded the node's source as beginning; messages cite it.
int line_of(const toml::node& node) {
  return static_cast<int>(node.source().begin.line);
}

// A table's entries in the order the file writes them (toml++ keeps them sorted by key).
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& table) {
  // Pointers into 'table' stay valid only as long as the parsed root does; here that is root_,
  // which lives as long as the Reader.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(std::string(key.str()), &value);
  // Ordering by line, then column, puts keys in the file's order. As a result, covariates are
  // numbered, and the first bad key is reported, in the order the user wrote them.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& x = a.second->source().begin;
    const auto& y = b.second->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return entries;
}

// One read of one study file: read() parses the text into root_ and fills study_ step by step.
// Later steps rely on earlier ones. Blocks look up covariates by index, standardize needs the
// categorical flags that blocks settle, and check_tables needs both.
class Reader {
 public:
  Reader(std::string path, std::string folder, const TableTexts* tables)
      : path_(std::move(path)), folder_(std::move(folder)), tables_(tables) {}

  [[noreturn]] void fail(int line, const std::string& message) const {
    throw StudyError(path_, line, message);
  }

  Study read(const std::string& text);

 private:
  std::string path_;
  std::string folder_;
  const TableTexts* tables_;  // the tables' texts by name, or null to read files
  toml::table root_;
  Study study_;

  // A relative table name is resolved against the study file's folder. An absolute name, or one
  // read with no folder, is kept as written.
  std::string table_path(const std::string& name) const {
    namespace fs = std::filesystem;
    const fs::path p(name);
    if (p.is_absolute() || folder_.empty()) return name;
    return (fs::path(folder_) / p).string();
  }
  int whole_number(const toml::node& node, const char* key, int low, int high) const;
  int number_or_table(const char* key, int low, int high, std::optional<CsvTable>& table,
                      std::string& file, bool required, int fallback);
  void read_model();
  void read_covariate_draws(const char* key, Scope scope);
  void read_table_covariates(const CsvTable& table, Scope scope,
                             const std::vector<std::string>& key_columns);
  void read_block(Block block, const char* name);
  void read_standardize();
  void check_tables();
  Distribution parse_distribution(const std::string& text, const std::string& key, int line) const;
};

// Takes an integer, or a float with no fraction, within low..high inclusive. Example: 3.0 gives 3,
// while 3.5 or 0 (when low is 1) fails at the node's line. Because the range is checked before the
// cast, the cast to int cannot overflow.
int Reader::whole_number(const toml::node& node, const char* key, int low, int high) const {
  const int line = line_of(node);
  std::optional<double> value;
  // The is_integer test keeps floats out of this branch, so a float is always read as a double and
  // its fraction checked.
  if (auto i = node.value<int64_t>(); i && node.is_integer())
    value = static_cast<double>(*i);
  else if (node.is_floating_point())
    value = *node.value<double>();
  if (!value || *value != std::floor(*value) || *value < low || *value > high)
    fail(line, std::string(key) + " must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high));
  return static_cast<int>(*value);
}

// A key that holds either a whole number or the name of a CSV table.
int Reader::number_or_table(const char* key, int low, int high, std::optional<CsvTable>& table,
                            std::string& file, bool required, int fallback) {
  const toml::node* node = root_.get(key);
  if (node == nullptr) {
    if (required)
      fail(1, std::string(key) +
                  " is missing: a whole number, or the name of a CSV table, is expected");
    return fallback;
  }
  if (node->is_string()) {
    file = *node->value<std::string>();
    if (file.empty()) fail(line_of(*node), std::string(key) + " names no file");
    // With texts given by name, the table is looked up among them and the disk is never touched.
    if (tables_ != nullptr) {
      const auto found = tables_->find(file);
      if (found == tables_->end())
        fail(line_of(*node),
             std::string(key) + " = " + in_quotes(file) + ": the file cannot be read");
      table = parse_csv(found->second, file);
      return 0;
    }
    const std::string where = table_path(file);
    {
      std::ifstream probe(where);
      if (!probe)
        fail(line_of(*node),
             std::string(key) + " = " + in_quotes(file) + ": the file cannot be read");
    }
    table = read_csv(where);
    return 0;
  }
  if (!node->is_integer() && !node->is_floating_point())
    fail(line_of(*node),
         std::string(key) + " must be a whole number or the name of a CSV table in quotes");
  return whole_number(*node, key, low, high);
}

void Reader::read_model() {
  const toml::node* node = root_.get("model");
  if (node == nullptr) {
    study_.model = Model::occupancy;
    study_.model_line = 1;
    return;
  }
  study_.model_line = line_of(*node);
  const auto value = node->value<std::string>();
  if (!node->is_string() || !value)
    fail(study_.model_line, "model must be \"occupancy\", \"dynamic\" or \"counts\"");
  if (*value == "occupancy")
    study_.model = Model::occupancy;
  else if (*value == "dynamic")
    study_.model = Model::dynamic;
  else if (*value == "counts")
    study_.model = Model::counts;
  else
    fail(study_.model_line, "model = " + in_quotes(*value) +
                                ": \"occupancy\", \"dynamic\" or \"counts\" is expected" +
                                suggestion(*value, {"occupancy", "dynamic", "counts"}));
}

// Splits at the first '(' and the last ')', allows only spaces after the ')', and splits the
// inside at every comma, trimming each piece. Example: "normal(0, 1)" gives kind "normal" and
// parts "0" and "1". "normal()" gives one empty part and fails the count of two.
Distribution Reader::parse_distribution(const std::string& text, const std::string& key,
                                        int line) const {
  Distribution d;
  d.text = text;
  const std::string form =
      "normal(mean, sd), uniform(low, high) or categorical(level = share, ...)";
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  // close < open refuses a text such as ")x(".
  if (open == std::string::npos || close == std::string::npos || close < open ||
      !trim(text.substr(close + 1)).empty())
    fail(line, key + " = " + in_quotes(text) + ": " + form + " is expected");
  const std::string kind = trim(text.substr(0, open));
  std::vector<std::string> parts;
  {
    const std::string inside = text.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = inside.find(',', start);
      parts.push_back(trim(
          inside.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (kind == "normal" || kind == "uniform") {
    d.kind = kind == "normal" ? Distribution::Kind::normal : Distribution::Kind::uniform;
    const std::string args = kind == "normal" ? "(mean, sd)" : "(low, high)";
    // Exactly two arguments are needed, for example "uniform(0, 1, 2)" fails here.
    if (parts.size() != 2)
      fail(line, key + " = " + in_quotes(text) + ": " + kind + args + " takes two numbers");
    const auto a = parse_number(parts[0]);
    const auto b = parse_number(parts[1]);
    if (!a || !b)
      fail(line, key + " = " + in_quotes(text) + ": " + kind + args + " takes two numbers");
    d.a = *a;
    d.b = *b;
    // The negated comparisons also refuse a NaN sd or bound, which would make every ordinary
    // comparison false.
    if (d.kind == Distribution::Kind::normal && !(d.b > 0))
      fail(line, key + " = " + in_quotes(text) + ": the sd must be above 0");
    if (d.kind == Distribution::Kind::uniform && !(d.a < d.b))
      fail(line, key + " = " + in_quotes(text) + ": low must be below high");
    return d;
  }
  if (kind == "categorical") {
    d.kind = Distribution::Kind::categorical;
    double total = 0;
    // Each part is level = share, as in "categorical(dry = 0.4, wet = 0.6)". The levels keep the
    // written order, so the first written becomes the reference level in read_block.
    for (const std::string& part : parts) {
      const std::size_t eq = part.find('=');
      const std::string level = eq == std::string::npos ? part : trim(part.substr(0, eq));
      const auto share = eq == std::string::npos ? std::nullopt : parse_number(part.substr(eq + 1));
      if (eq == std::string::npos || !is_name(level) || !share)
        fail(line,
             key + " = " + in_quotes(text) + ": each level is written level = share, as dry = 0.5");
      if (!(*share > 0 && *share <= 1))
        fail(line, key + " = " + in_quotes(text) + ": the share of " + level +
                       " must be above 0 and at most 1");
      if (std::find(d.levels.begin(), d.levels.end(), level) != d.levels.end())
        fail(line, key + " = " + in_quotes(text) + ": level " + level + " appears twice");
      d.levels.push_back(level);
      d.shares.push_back(*share);
      total += *share;
    }
    if (d.levels.size() < 2)
      fail(line,
           key + " = " + in_quotes(text) + ": a categorical covariate needs two levels or more");
    // The 1e-9 tolerance accepts shares whose floating-point sum misses 1 only in the last bits,
    // as 0.3 + 0.3 + 0.4 may.
    if (std::fabs(total - 1) > 1e-9)
      fail(line, key + " = " + in_quotes(text) + ": the shares sum to " + format_number(total) +
                     ", not 1");
    return d;
  }
  // fail never returns, so no value follows.
  fail(line, key + " = " + in_quotes(text) + ": " + form + " is expected" +
                 suggestion(kind, {"normal", "uniform", "categorical"}));
}

// An absent key adds nothing. An empty table is accepted even where a CSV table supplies that
// scope's columns, or where seasons are not taken.
void Reader::read_covariate_draws(const char* key, Scope scope) {
  const toml::node* node = root_.get(key);
  if (node == nullptr) return;
  const toml::table* table = node->as_table();
  if (table == nullptr)
    fail(line_of(*node), std::string("[") + key + "] must be a table of name = \"distribution\"");
  const char* instead = scope == Scope::site ? "sites names a table, which gives its own columns"
                        : scope == Scope::visit
                            ? "visits names a table, which gives its own columns"
                            : "seasons names a table, which gives its own columns";
  const bool from_table = scope == Scope::site    ? study_.site_table.has_value()
                          : scope == Scope::visit ? study_.visit_table.has_value()
                                                  : study_.season_table.has_value();
  if (from_table && !table->empty())
    fail(line_of(*node), std::string("[") + key + "] is not taken: " + instead);
  if (scope == Scope::season && study_.model != Model::dynamic && !table->empty())
    fail(line_of(*node),
         std::string("[") + key + "] is not taken: only model = \"dynamic\" has seasons");
  // Covariates are appended in file order. Their index in study_.covariates is what a Term's
  // 'covariate' refers to, so entries are only ever appended.
  for (const auto& [name, node] : in_file_order(*table)) {
    const toml::node& value = *node;
    const int line = line_of(value);
    const std::string full = std::string(key) + "." + name;
    if (!is_name(name)) fail(line, full + ": a covariate name is letters, digits, _ and . only");
    if (name == "intercept" || name == "site" || name == "season" || name == "visit" ||
        name == "replicate" || name == "y" || name == "z" || name == "N")
      fail(line, full + ": " + in_quotes(name) + " is a reserved name; choose another");
    const auto text = value.value<std::string>();
    if (!value.is_string() || !text)
      fail(line, full + " must be a distribution in quotes, as \"normal(0, 1)\"");
    Covariate c;
    c.name = name;
    c.scope = scope;
    c.draw = parse_distribution(*text, full, line);
    c.categorical = c.draw->kind == Distribution::Kind::categorical;
    c.levels = c.draw->levels;
    c.line = line;
    // Names are checked across every scope, including the table columns read before, so a name
    // stays unique in the whole study.
    for (const Covariate& other : study_.covariates)
      if (other.name == name) fail(line, full + ": covariate " + name + " is defined twice");
    study_.covariates.push_back(std::move(c));
  }
}

// Every column other than the key columns becomes a covariate with no draw and its column index.
// Whether it is categorical, and its levels, stay open until read_block sees its first use.
void Reader::read_table_covariates(const CsvTable& table, Scope scope,
                                   const std::vector<std::string>& key_columns) {
  for (std::size_t k = 0; k < table.columns.size(); ++k) {
    const std::string& name = table.columns[k];
    if (std::find(key_columns.begin(), key_columns.end(), name) != key_columns.end()) continue;
    if (!is_name(name))
      throw StudyError(
          table.path, table.header_line,
          "column " + in_quotes(name) + ": a covariate name is letters, digits, _ and . only");
    // A column name already taken by an earlier table or draw fails at this table's header line.
    for (const Covariate& other : study_.covariates)
      if (other.name == name)
        throw StudyError(table.path, table.header_line,
                         "column " + name + " is also a covariate of another table");
    Covariate c;
    c.name = name;
    c.scope = scope;
    c.table_column = static_cast<int>(k);
    c.line = table.header_line;
    study_.covariates.push_back(std::move(c));
  }
}

void Reader::read_block(Block block, const char* name) {
  const toml::node* node = root_.get(name);
  if (node == nullptr) return;
  BlockTerms& entry = study_.blocks[static_cast<int>(block)];
  const toml::table* table = node->as_table();
  entry.line = line_of(*node);
  if (table == nullptr)
    fail(entry.line, std::string("[") + name + "] must be a table of coefficients");
  entry.present = true;
  // The covariates a block may use.
  auto allowed = [&](Scope scope) {
    switch (block) {
      case Block::state:
        return scope == Scope::site;
      case Block::colonization:
      case Block::extinction:
        return scope != Scope::visit;
      default:
        return true;
    }
  };
  bool has_intercept = false;
  for (const auto& [key, node] : in_file_order(*table)) {
    const toml::node& value = *node;
    const int line = line_of(value);
    const std::string full = std::string(name) + "." + key;
    if (!value.is_integer() && !value.is_floating_point())
      fail(line, full + " must be a number (a coefficient on the link scale)");
    Term term;
    term.key = key;
    term.value = *value.value<double>();
    term.line = line;
    if (!std::isfinite(term.value)) fail(line, full + " must be a finite number");
    // The intercept is put first in terms, whichever line it is on. TOML keys are unique, so there
    // is at most one.
    if (key == "intercept") {
      has_intercept = true;
      entry.terms.insert(entry.terms.begin(), term);
      continue;
    }
    // A key such as "habitat=wet" (quoted in TOML) names level wet of covariate habitat. A key
    // with no '=' names a numeric covariate.
    const std::size_t eq = key.find('=');
    const std::string covariate = eq == std::string::npos ? key : key.substr(0, eq);
    const std::string level = eq == std::string::npos ? "" : key.substr(eq + 1);
    int index = -1;
    // 'names' collects only the covariates this block may use, with intercept, for the suggestion
    // and the list in the message.
    std::vector<std::string> names{"intercept"};
    for (std::size_t k = 0; k < study_.covariates.size(); ++k) {
      const Covariate& c = study_.covariates[k];
      if (!allowed(c.scope)) continue;
      if (c.name == covariate) index = static_cast<int>(k);
      names.push_back(c.name);
    }
    // Tells a covariate that exists in a scope this block cannot use apart from a name that does
    // not exist at all.
    if (index < 0) {
      for (const Covariate& c : study_.covariates)
        if (c.name == covariate)
          fail(line, full + ": " + covariate + " is a " +
                         (c.scope == Scope::visit ? "visit" : "season") + " covariate, which [" +
                         name + "] cannot use");
      fail(line, full + ": there is no covariate " + in_quotes(covariate) +
                     suggestion(covariate, names) + "; known: " + list_of(names));
    }
    Covariate& c = study_.covariates[static_cast<std::size_t>(index)];
    term.covariate = index;
    // A table column's kind is settled by its first use in any block: with '=' it is categorical,
    // otherwise numeric. Example: if "habitat=wet" comes first, a later bare "habitat" fails below
    // as categorical with no level.
    if (c.table_column >= 0 && !c.used) c.categorical = eq != std::string::npos;
    if (c.table_column >= 0 && c.categorical && c.levels.empty()) {
      // Levels of a table's column: its distinct values in sorted order, as R's factor()
      // orders them; the first is the reference.
      const CsvTable& t = c.scope == Scope::site    ? *study_.site_table
                          : c.scope == Scope::visit ? *study_.visit_table
                                                    : *study_.season_table;
      // std::set orders the distinct values byte by byte, and missing cells give no level. Levels
      // are worked out once, at the column's first categorical use.
      std::set<std::string> seen;
      for (std::size_t r = 0; r < t.cells.size(); ++r)
        if (!t.missing[r][static_cast<std::size_t>(c.table_column)])
          seen.insert(t.cells[r][static_cast<std::size_t>(c.table_column)]);
      c.levels.assign(seen.begin(), seen.end());
    }
    c.used = true;
    if (c.categorical) {
      // The example given uses the second level, the first one that can take a coefficient.
      if (eq == std::string::npos)
        fail(line, full + ": " + covariate + " is categorical: name a level, as \"" + covariate +
                       "=" + (c.levels.size() > 1 ? c.levels[1] : std::string("level")) + "\"");
      const auto at = std::find(c.levels.begin(), c.levels.end(), level);
      if (at == c.levels.end())
        fail(line, full + ": " + covariate + " has no level " + in_quotes(level) +
                       suggestion(level, c.levels) + "; its levels are " + list_of(c.levels));
      // The first level is the reference, so a coefficient for it is refused.
      if (at == c.levels.begin())
        fail(line, full + ": " + level + " is the reference level of " + covariate +
                       ", which takes no coefficient (it is in the intercept)");
      term.level = static_cast<int>(at - c.levels.begin());
    } else if (eq != std::string::npos) {
      fail(line, full + ": " + covariate + " is a number, not categorical: write " + covariate +
                     " = coefficient");
    }
    // Two terms with the same covariate and level are refused, citing the key written first.
    for (const Term& other : entry.terms)
      if (other.covariate == term.covariate && other.level == term.level)
        fail(line, full + " repeats the coefficient of " + other.key);
    entry.terms.push_back(term);
  }
  // Checked after all keys, so the intercept may be written anywhere in the block.
  if (!has_intercept) fail(entry.line, std::string("[") + name + "] needs intercept = a number");
}

// Runs after the blocks, because a table column's categorical flag is only settled by its first
// use there. Every message cites the standardize line, since items carry no line of their own.
void Reader::read_standardize() {
  const toml::node* node = root_.get("standardize");
  if (node == nullptr) return;
  const int line = line_of(*node);
  study_.standardize_line = line;
  const toml::array* array = node->as_array();
  if (array == nullptr)
    fail(line, "standardize must be a list of covariate names, as [\"elevation\"]");
  for (const toml::node& item : *array) {
    const auto name = item.value<std::string>();
    if (!item.is_string() || !name)
      fail(line, "standardize must be a list of covariate names, as [\"elevation\"]");
    std::vector<std::string> names;
    Covariate* found = nullptr;
    for (Covariate& c : study_.covariates) {
      names.push_back(c.name);
      if (c.name == *name) found = &c;
    }
    if (found == nullptr)
      fail(line,
           "standardize: there is no covariate " + in_quotes(*name) + suggestion(*name, names));
    if (found->categorical)
      fail(line,
           "standardize: " + *name + " is categorical; only numeric covariates are standardized");
    if (found->standardize) fail(line, "standardize names " + *name + " twice");
    found->standardize = true;
    study_.standardize.push_back(*name);
  }
}

// Steps in order: parse the TOML; refuse unknown keys; read the model; read the sizes and check
// them against the model; read covariates by scope; read the blocks; read standardize; check the
// tables' key columns.
Study Reader::read(const std::string& text) {
  study_.path = path_;
  try {
    root_ = toml::parse(text, path_);
  } catch (const toml::parse_error& e) {
    // A TOML syntax error is reported at the line toml++ gives, with its own description.
    fail(static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  std::vector<std::string> known(std::begin(kTopKeys), std::end(kTopKeys));
  for (const auto& [name, node] : in_file_order(root_)) {
    const toml::node& value = *node;
    if (std::find(known.begin(), known.end(), name) == known.end())
      fail(line_of(value), "unknown key " + in_quotes(name) + suggestion(name, known));
  }
  read_model();
  const bool dynamic = study_.model == Model::dynamic;

  // A table name returns 0 here; check_tables replaces sites, seasons and visits with the counts
  // the tables give.
  study_.sites =
      number_or_table("sites", 1, 100000000, study_.site_table, study_.sites_file, true, 0);
  study_.visits =
      number_or_table("visits", 1, 10000, study_.visit_table, study_.visits_file, true, 0);
  study_.seasons =
      number_or_table("seasons", 1, 10000, study_.season_table, study_.seasons_file, false, 1);
  // missing_visits is a share from 0 up to, but not including, 1. It cannot be combined with a
  // visits table, whose rows already say which visits are made.
  if (const toml::node* m = root_.get("missing_visits")) {
    const int line = line_of(*m);
    if (!m->is_integer() && !m->is_floating_point())
      fail(line,
           "missing_visits must be a number from 0 to below 1 (the share of visits not made)");
    study_.missing_visits = *m->value<double>();
    if (!(study_.missing_visits >= 0 && study_.missing_visits < 1))
      fail(line,
           "missing_visits must be a number from 0 to below 1 (the share of visits not made)");
    if (study_.visit_table && study_.missing_visits > 0)
      fail(line, "missing_visits is not taken: visits names a table, which lists the visits made");
  }
  // Outside the dynamic model, seasons must be absent or 1 and cannot name a table. When this
  // fails, the seasons key must be present, so 's' is not null.
  if (!dynamic && (study_.season_table || study_.seasons != 1)) {
    const toml::node* s = root_.get("seasons");
    fail(line_of(*s), "seasons must be 1: only model = \"dynamic\" has more than one season");
  }
  // A dynamic model with a number of seasons needs at least 2. With a table, check_tables makes
  // the same demand of its largest season.
  if (dynamic && !study_.season_table && study_.seasons < 2)
    fail(root_.get("seasons") ? line_of(*root_.get("seasons")) : study_.model_line,
         "model = \"dynamic\" needs seasons = 2 or more");

  // Covariates: from the tables' columns, else drawn.
  if (study_.site_table) {
    // Each scope's table columns are read before its drawn covariates, and sites before seasons
    // before visits, so any repeat of a name fails on its later definition.
    study_.site_id_column = study_.site_table->column("site");
    read_table_covariates(*study_.site_table, Scope::site, {"site"});
  }
  read_covariate_draws("site_covariates", Scope::site);
  if (study_.season_table) {
    if (!dynamic)
      fail(line_of(*root_.get("seasons")),
           "seasons must be 1: only model = \"dynamic\" has seasons");
    read_table_covariates(*study_.season_table, Scope::season, {"site", "season"});
  }
  read_covariate_draws("season_covariates", Scope::season);
  if (study_.visit_table)
    read_table_covariates(*study_.visit_table, Scope::visit, {"site", "season", "visit"});
  read_covariate_draws("visit_covariates", Scope::visit);

  // Blocks, with those the model does not take refused.
  struct Named {
    const char* name;
    Block block;
    bool taken;
  };
  const bool counts = study_.model == Model::counts;
  // occupancy and abundance both fill Block::state; only the one the model takes may appear.
  const Named named[] = {{"occupancy", Block::state, !counts},
                         {"abundance", Block::state, counts},
                         {"detection", Block::detection, true},
                         {"colonization", Block::colonization, dynamic},
                         {"extinction", Block::extinction, dynamic},
                         {"false_positives", Block::false_positives, !counts}};
  for (const Named& n : named) {
    const toml::node* node = root_.get(n.name);
    if (node == nullptr) continue;
    // A block the model does not take is refused, with a hint when the other state block was
    // meant.
    if (!n.taken)
      fail(line_of(*node), std::string("[") + n.name + "] is not taken by model = \"" +
                               model_name(study_.model) + "\"" +
                               (std::string(n.name) == "occupancy"   ? "; counts use [abundance]"
                                : std::string(n.name) == "abundance" ? "; use [occupancy]"
                                                                     : ""));
    read_block(n.block, n.name);
  }
  // Every block the model takes is required except false_positives. Missing ones fail at the
  // model's line.
  for (const Named& n : named) {
    if (!n.taken || std::string(n.name) == "false_positives") continue;
    if (!study_.blocks[static_cast<int>(n.block)].present)
      fail(study_.model_line, std::string("model = \"") + model_name(study_.model) +
                                  "\" needs a [" + n.name + "] table of coefficients");
  }
  read_standardize();
  check_tables();
  return study_;
}

// The key columns of the tables: site ids unique, seasons and visits whole numbers in range,
// each visit listed once, used numeric columns numbers.
void Reader::check_tables() {
  // A cell that is a whole number of size at most 1e9, for example "2" or "2.0" but not "2.5".
  // Larger values are refused before the cast to long.
  auto whole = [](const std::string& cell) -> std::optional<long> {
    const auto v = parse_number(cell);
    if (!v || *v != std::floor(*v) || std::fabs(*v) > 1e9) return std::nullopt;
    return static_cast<long>(*v);
  };
  // The ids of a sites table and their rows, looked up by every row of the other tables.
  std::unordered_map<std::string_view, long> ids;
  // A sites table sets the number of sites to its row count, and an empty one is refused.
  if (study_.site_table) {
    const CsvTable& t = *study_.site_table;
    if (t.cells.empty()) throw StudyError(t.path, t.header_line, "the table lists no site");
    study_.sites = static_cast<int>(t.cells.size());
    if (study_.site_id_column >= 0) {
      const auto col = static_cast<std::size_t>(study_.site_id_column);
      ids.reserve(t.cells.size());
      // Each site id maps to its row. The keys are views into the table's cells, which live in
      // study_ for as long as 'ids' is used.
      for (std::size_t r = 0; r < t.cells.size(); ++r) {
        if (t.missing[r][col])
          throw StudyError(t.path, t.lines[r], "column site: the site id is missing");
        if (!ids.emplace(t.cells[r][col], static_cast<long>(r)).second)
          throw StudyError(t.path, t.lines[r],
                           "column site: site " + in_quotes(t.cells[r][col]) + " appears twice");
      }
    }
  }
  // A known site as a number: the row of its id, or its number when the sites are numbered.
  const bool named = study_.site_table && study_.site_id_column >= 0;
  // Works only on a cell that site_known has already accepted; otherwise find or whole would give
  // nothing to dereference. Each loop below calls site_known first.
  auto site_key = [&](const std::string& cell) -> std::uint64_t {
    return static_cast<std::uint64_t>(named ? ids.find(cell)->second : *whole(cell));
  };
  // Seasons and visits are at most 10000, so a site, season and visit pack into one number.
  auto pack = [](std::uint64_t site, long season, long visit) {
    // Season and visit are at most 10000, below the base 10001, so distinct triples give distinct
    // numbers. Example: site 3, season 2, visit 4 gives (3 * 10001 + 2) * 10001 + 4 = 300080009.
    return (site * 10001 + static_cast<std::uint64_t>(season)) * 10001 +
           static_cast<std::uint64_t>(visit);
  };
  // With ids, a site must be one of them; without, it must be a whole number from 1 to the number
  // of sites.
  auto site_known = [&](const CsvTable& t, std::size_t r, std::size_t col) {
    if (t.missing[r][col])
      throw StudyError(t.path, t.lines[r], "column site: the site id is missing");
    const std::string& id = t.cells[r][col];
    if (named) {
      if (ids.find(id) != ids.end()) return;
    } else {
      const auto n = whole(id);
      if (n && *n >= 1 && *n <= study_.sites) return;
    }
    throw StudyError(
        t.path, t.lines[r],
        "column site: there is no site " + in_quotes(id) +
            (study_.site_table ? " in " + study_.site_table->path
                               : " (sites are 1 to " + std::to_string(study_.sites) + ")"));
  };
  const bool dynamic = study_.model == Model::dynamic;
  if (study_.season_table) {
    const CsvTable& t = *study_.season_table;
    const int site = t.column("site"), season = t.column("season");
    if (site < 0 || season < 0)
      throw StudyError(t.path, t.header_line, "columns site and season are expected");
    long most = 0;
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(t.cells.size());
    for (std::size_t r = 0; r < t.cells.size(); ++r) {
      site_known(t, r, static_cast<std::size_t>(site));
      const auto s = whole(t.cells[r][static_cast<std::size_t>(season)]);
      if (!s || *s < 1 || *s > 10000)
        throw StudyError(
            t.path, t.lines[r],
            "column season: " + in_quotes(t.cells[r][static_cast<std::size_t>(season)]) +
                " is not a whole number from 1");
      // Visit 0 in the packed number makes each site and season pair unique within the seasons
      // table.
      if (!seen.insert(pack(site_key(t.cells[r][static_cast<std::size_t>(site)]), *s, 0)).second)
        throw StudyError(t.path, t.lines[r],
                         "site " + in_quotes(t.cells[r][static_cast<std::size_t>(site)]) +
                             ", season " + std::to_string(*s) + " appears twice");
      most = std::max(most, *s);
    }
    // The largest season listed becomes the number of seasons, and it must be at least 2. Seasons
    // between need not all be listed.
    if (most < 2)
      throw StudyError(t.path, t.header_line, "model = \"dynamic\" needs seasons up to 2 or more");
    study_.seasons = static_cast<int>(most);
  }
  if (study_.visit_table) {
    const CsvTable& t = *study_.visit_table;
    const int site = t.column("site"), season = t.column("season"), visit = t.column("visit");
    // The season column is required only in the dynamic model. Without the column every visit is
    // in season 1; with it, seasons are checked against study_.seasons, which is 1 outside the
    // dynamic model.
    if (site < 0 || visit < 0 || (dynamic && season < 0))
      throw StudyError(t.path, t.header_line,
                       dynamic ? "columns site, season and visit are expected"
                               : "columns site and visit are expected");
    long most = 0;
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(t.cells.size());
    for (std::size_t r = 0; r < t.cells.size(); ++r) {
      site_known(t, r, static_cast<std::size_t>(site));
      long s = 1;
      if (season >= 0) {
        const std::string& cell = t.cells[r][static_cast<std::size_t>(season)];
        const auto v = whole(cell);
        if (!v || *v < 1 || *v > study_.seasons)
          throw StudyError(t.path, t.lines[r],
                           "column season: " + in_quotes(cell) + " is outside 1.." +
                               std::to_string(study_.seasons));
        s = *v;
      }
      const std::string& cell = t.cells[r][static_cast<std::size_t>(visit)];
      const auto v = whole(cell);
      if (!v || *v < 1 || *v > 10000)
        throw StudyError(t.path, t.lines[r],
                         "column visit: " + in_quotes(cell) +
                             " is outside 1..visits: a whole number from 1 is expected");
      if (!seen.insert(pack(site_key(t.cells[r][static_cast<std::size_t>(site)]), s, *v)).second)
        throw StudyError(t.path, t.lines[r],
                         "site " + in_quotes(t.cells[r][static_cast<std::size_t>(site)]) +
                             ", season " + std::to_string(s) + ", visit " + std::to_string(*v) +
                             " appears twice");
      most = std::max(most, *v);
    }
    // The largest visit listed becomes the number of visits. An empty table leaves 'most' at 0,
    // and max keeps the count at 1.
    study_.visits = static_cast<int>(std::max(most, 1L));
  }
  // Used numeric columns hold numbers wherever they are not missing.
  for (const Covariate& c : study_.covariates) {
    // Only numeric table columns used by some block are checked; unused columns may hold anything.
    if (c.table_column < 0 || !c.used || c.categorical) continue;
    const CsvTable& t = c.scope == Scope::site    ? *study_.site_table
                        : c.scope == Scope::visit ? *study_.visit_table
                                                  : *study_.season_table;
    const auto col = static_cast<std::size_t>(c.table_column);
    for (std::size_t r = 0; r < t.cells.size(); ++r)
      if (!t.missing[r][col] && !parse_number(t.cells[r][col]))
        throw StudyError(
            t.path, t.lines[r],
            "column " + c.name + ": " + in_quotes(t.cells[r][col]) + " is not a number");
  }
}

}  // namespace

const char* block_name(Block block, Model model) {
  switch (block) {
    case Block::state:
      // The state block is named after the model: abundance for counts, occupancy otherwise.
      return model == Model::counts ? "abundance" : "occupancy";
    case Block::colonization:
      return "colonization";
    case Block::extinction:
      return "extinction";
    case Block::detection:
      return "detection";
    case Block::false_positives:
      return "false_positives";
  }
  // Reached only for a value outside the enum.
  return "";
}

const char* model_name(Model model) {
  switch (model) {
    case Model::occupancy:
      return "occupancy";
    case Model::dynamic:
      return "dynamic";
    case Model::counts:
      return "counts";
  }
  return "";
}

// Tables named in the study are read from disk, resolved against 'folder'.
Study parse_study(const std::string& text, const std::string& path, const std::string& folder) {
  return Reader(path, folder, nullptr).read(text);
}

// Tables are taken from 'tables' by the name written in the study, and the disk is never read.
Study parse_study(const std::string& text, const std::string& path, const TableTexts& tables) {
  return Reader(path, "", &tables).read(text);
}

Study read_study(const std::string& path) {
  // The whole file is read as bytes. Its parent folder resolves table names, and a bare file name
  // has an empty parent, so table names are then kept as written.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StudyError(path, 0, "the study file cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_study(text.str(), path, std::filesystem::path(path).parent_path().string());
}

}  // namespace occusim::study
