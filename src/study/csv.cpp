// Covariate tables: the reader of comma-separated files.
#include "study/csv.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "study/error.h"

namespace occusim::study {

// Linear search that returns the first match. Header names are checked to be distinct, so there is
// at most one.
int CsvTable::column(const std::string& name) const {
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (columns[k] == name) return static_cast<int>(k);
  return -1;
}

// Only spaces and tabs are trimmed. Example: " +1.5e3 " trims to "+1.5e3", the '+' is skipped
// because from_chars does not accept it, and 1500 is returned.
std::optional<double> parse_number(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (begin == end) return std::nullopt;
  if (text[begin] == '+') ++begin;
  double value = 0;
  const auto [at, error] = std::from_chars(text.data() + begin, text.data() + end, value);
  // The whole trimmed text must be read, so "1.5x" fails. An out-of-range value fails through the
  // error code, and inf or nan fail the finiteness check.
  if (error != std::errc() || at != text.data() + end || !std::isfinite(value)) return std::nullopt;
  return value;
}

CsvTable parse_csv(const std::string& text, const std::string& path) {
  CsvTable table;
  table.path = path;
  std::size_t at = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  int line = 1;
  std::vector<std::string> row;
  std::vector<bool> row_missing;
  std::string cell;
  bool quoted = false;  // the current cell was quoted
  // The line on which the current row began, used in messages and stored in lines, because quoted
  // fields can carry a row over several lines.
  int row_line = 1;
  bool header_done = false;

  // An unquoted empty cell or NA is missing, and so is a quoted "NA". A quoted empty cell "" stays
  // an empty string that is not missing.
  auto finish_cell = [&] {
    row_missing.push_back(!quoted && (cell.empty() || cell == "NA"));
    if (quoted && cell == "NA") row_missing.back() = true;
    row.push_back(std::move(cell));
    cell.clear();
    quoted = false;
  };
  auto finish_row = [&] {
    // A blank line (one empty unquoted cell) is skipped.
    if (row.size() == 1 && row[0].empty() && row_missing[0]) {
      row.clear();
      row_missing.clear();
      return;
    }
    // The first row that is not blank is the header. Each name must be non-empty and differ from
    // every earlier one, checked pairwise.
    if (!header_done) {
      table.columns = row;
      table.header_line = row_line;
      for (std::size_t k = 0; k < row.size(); ++k) {
        if (row[k].empty())
          throw StudyError(path, row_line,
                           "column " + std::to_string(k + 1) + " of the header has no name");
        for (std::size_t m = 0; m < k; ++m)
          if (row[m] == row[k])
            throw StudyError(path, row_line,
                             "column \"" + row[k] + "\" appears twice in the header");
      }
      header_done = true;
    } else {
      // Every data row must have exactly as many cells as the header; blank lines are already
      // skipped.
      if (row.size() != table.columns.size())
        throw StudyError(path, row_line,
                         "row has " + std::to_string(row.size()) + " cells; the header has " +
                             std::to_string(table.columns.size()));
      table.cells.push_back(std::move(row));
      table.missing.push_back(std::move(row_missing));
      table.lines.push_back(row_line);
    }
    row.clear();
    row_missing.clear();
  };

  const std::size_t n = text.size();
  bool cell_started = false;  // anything read since the last row end
  while (at < n) {
    const char c = text[at];
    // A quote opens a quoted field only at the very start of a cell. Inside an unquoted cell it is
    // kept as text, so ab"c is read as it stands.
    if (c == '"' && cell.empty() && !quoted) {
      // A quoted field: up to the closing quote; "" is one quote.
      quoted = true;
      cell_started = true;
      // Kept so that an unclosed quote is reported at the line where it opened, not at the end of
      // the file.
      const int open_line = line;
      ++at;
      for (;;) {
        if (at >= n) throw StudyError(path, open_line, "a quoted field is not closed");
        const char q = text[at];
        if (q == '"') {
          if (at + 1 < n && text[at + 1] == '"') {
            cell += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        // Line ends inside the field are counted so that later messages still name the right line.
        if (q == '\n') ++line;
        cell += q;
        ++at;
      }
      // Blanks may follow the closing quote; anything else is a mistake.
      while (at < n && (text[at] == ' ' || text[at] == '\t')) ++at;
      if (at < n && text[at] != ',' && text[at] != '\n' && text[at] != '\r')
        throw StudyError(path, line, "text follows the closing quote of a field");
      // quoted stays true until finish_cell, which uses it to decide whether the cell is missing.
      continue;
    }
    if (c == ',') {
      finish_cell();
      cell_started = true;
      ++at;
      continue;
    }
    if (c == '\r' || c == '\n') {
      finish_cell();
      finish_row();
      cell_started = false;
      // CRLF counts as one line end; a lone CR or LF also ends a row.
      if (c == '\r' && at + 1 < n && text[at + 1] == '\n') ++at;
      ++at;
      ++line;
      row_line = line;
      continue;
    }
    if (quoted) throw StudyError(path, line, "text follows the closing quote of a field");
    cell += c;
    cell_started = true;
    ++at;
  }
  // Finishes a last row that has no line end. cell_started makes "a," at the end give two cells,
  // while text ending in a line end adds no empty row.
  if (cell_started || !cell.empty() || !row.empty()) {
    finish_cell();
    finish_row();
  }
  // No header means the text was empty or held only blank lines.
  if (!header_done) throw StudyError(path, 1, "the table is empty; a header line is expected");
  return table;
}

CsvTable read_csv(const std::string& path) {
  // Binary mode hands CR bytes to the parser unchanged. The whole file is read into memory before
  // parsing.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StudyError(path, 0, "cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw StudyError(path, 0, "cannot be read");
  return parse_csv(text.str(), path);
}

}  // namespace occusim::study
