// The true-state file occusim.truth: rows are built in one buffer and written in large blocks.
#include "output/truth.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "output/output.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Buffered rows are written once they pass this size.
constexpr size_t kFlushBytes = 1 << 16;

// With 'all' false, rows are written only once the buffer holds at least kFlushBytes; with 'all'
// true, whatever is left is written. The buffer is cleared either way, even with no open file.
void write_rows(bool all) {
  if (!all && truth_rows.size() < kFlushBytes) return;
  if (ftruth != nullptr && !truth_rows.empty()) {
    write_bytes(ftruth, truth_rows.data(), truth_rows.size());
  }
  truth_rows.clear();
}

// Appends the decimal text of 'number' to the buffer.
void append_number(long long number) {
  // 24 characters cover the 20 of the lowest long long.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, number).ptr;
  truth_rows.append(text, end);
}

// For example, "occupied" over 3 occasions appends "\toccupied1\toccupied2\toccupied3".
void append_columns(const char* name, int occasions) {
  for (int k = 1; k <= occasions; ++k) {
    truth_rows += '\t';
    truth_rows += name;
    append_number(k);
  }
}

}  // namespace

int check_truth(double lambda) {
  if (TRUTH == 0) return 0;
  if (MS2 != 0 || MULTISTATE != 0) {
    return refuse(
        "TRUTH needs a site-by-site (SIMTYPE) or count (LAMBDA=) run of one species; the "
        "multistate models write no true states");
  }
  // A positive lambda is a count run, which follows single sites.
  if (lambda > 0) return 0;
  const char* tree = "occupancy tree";
  if (TWOSP != 0) {
    tree = "two-species tree";
  } else if (SIMTYPE == 2) {
    return 0;
  } else if (SSOCC != 0) {
    tree = "correlated tree";
  }
  return refuse(
      "TRUTH needs a site-by-site (SIMTYPE) or count (LAMBDA=) run; the %s follows groups of "
      "sites, not sites",
      tree);
}

void open_truth(int occasions, bool counts) {
  ftruth = open_output("occusim.truth");
  // The header stays in the buffer and goes out with the first block of rows.
  truth_rows = "site";
  if (counts) {
    truth_rows += "\tabundance\n";
    return;
  }
  append_columns("occupied", occasions);
  if (SSOCC != 0) append_columns("available", occasions);
  truth_rows += '\n';
  // One "\t0" per column and the line feed; the hooks set the digits in place.
  const size_t columns = static_cast<size_t>(occasions) * (SSOCC != 0 ? 2 : 1);
  // For example, 2 occasions with SSOCC give 4 columns: "\t0\t0\t0\t0\n", 9 characters.
  truth_row.assign(2 * columns + 1, '0');
  for (size_t c = 0; c < columns; ++c) truth_row[2 * c] = '\t';
  truth_row.back() = '\n';
}

void truth_occasion(int occasion, int occupied, int available) {
  // Occasion 1 gives index 1, the digit after the first tab. With a 9-character row, its
  // availability digit is at 9/2 + 1 = 5, the third column.
  const size_t slot = 2 * static_cast<size_t>(occasion) - 1;
  truth_row[slot] = static_cast<char>('0' + occupied);
  if (SSOCC != 0) truth_row[truth_row.size() / 2 + slot] = static_cast<char>('0' + available);
}

void truth_site(int site) {
  append_number(site);
  // truth_row keeps its digits from one site to the next; only the occasion hooks overwrite them.
  truth_rows += truth_row;
  write_rows(false);
}

void truth_abundance(const std::vector<int>& abundance, int sites) {
  for (int i = 0; i < sites; ++i) {
    append_number(i + 1);
    truth_rows += '\t';
    append_number(abundance[i]);
    truth_rows += '\n';
    write_rows(false);
  }
}

bool finish_truth() {
  if (TRUTH == 0) return true;
  write_rows(true);
  return close_output(ftruth, "occusim.truth");
}

}  // namespace occusim
