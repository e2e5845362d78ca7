// Covariate tables as real files come: a header line, then rows of comma-separated cells;
// quoted fields (with "" for a quote, commas and line ends inside), CRLF or LF line ends, an
// optional UTF-8 byte-order mark; an empty cell or NA is a missing value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace occusim::study {

struct CsvTable {
  std::string path;                             // as given, for messages
  std::vector<std::string> columns;             // header cells
  std::vector<std::vector<std::string>> cells;  // one vector per row, columns.size() long
  std::vector<std::vector<bool>> missing;       // cell is empty or NA
  std::vector<int> lines;                       // line of the file each row starts on
  int header_line = 1;

  // Index of column 'name', or -1.
  int column(const std::string& name) const;
};

// Reads the table at 'path'. Throws StudyError (FILE:LINE) when the file cannot be read, has
// no header, repeats a column name, has a row with more or fewer cells than the header, or an
// unterminated quote.
CsvTable read_csv(const std::string& path);
// The same from text in memory; 'path' names it in messages.
CsvTable parse_csv(const std::string& text, const std::string& path);

// A number in a cell: decimal or exponent form, surrounding blanks allowed; nullopt for
// anything else (including inf and nan).
std::optional<double> parse_number(const std::string& text);

}  // namespace occusim::study
