// The worked examples of README.md and of the guides under docs/ that show runs are real runs:
// each marked example block is run again in a fresh directory and must match, byte for byte,
// the status, both console streams and every file the page shows. The marking convention,
// described in docs/examples.md:
//
//   <!-- example: NAME -->        opens an example
//   ```sh                          the command block: one line "$ occusim2 ARGS..."
//   $ occusim2 2 100 0.5 0.4 0.6
//   ```
//   <!-- stdout -->                the next fenced block is the standard output
//   <!-- stderr -->                ... the standard error
//   <!-- file: occusim.sdh -->     ... the file's content (an empty block: an empty file)
//   <!-- status: 0 -->             the exit status
//   <!-- end example -->
//
// A stream that an example does not show must be empty, and a file that it does not show
// must not exist. The content of a block is its lines, each followed by a line end. Example
// names are unique across the pages.
//
// The same pages, and every other page under docs/, must have no broken relative link: each
// links to a file that exists and, after a '#', to one of that page's headings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using occusim::testing::Outcome;
using occusim::testing::read_file;
using occusim::testing::run_binary;
using occusim::testing::words;

const char* const kFiles[] = {"occusim.inp", "occusim.tmp", "occusim.sdh", "occusim.truth"};

// The pages whose examples are run, relative to the source directory.
const char* const kPages[] = {"README.md", "docs/guide.md", "docs/mistakes.md", "docs/limits.md"};

struct Example {
  std::string name;
  std::string page;  // the page that shows it, e.g. "docs/guide.md"
  int line = 0;      // line of the opening marker on that page
  bool has_command = false;
  std::vector<std::string> args;
  bool has_status = false;
  int status = 0;
  std::map<std::string, std::string> streams;  // "stdout", "stderr"
  std::map<std::string, std::string> files;    // file name -> content
};

struct Parsed {
  std::vector<Example> examples;
  std::vector<std::string> errors;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Reads the fenced block that starts at lines[i] (which must be a fence); leaves i on the
// closing fence. Returns false when the block is missing or unclosed.
bool read_block(const std::vector<std::string>& lines, size_t& i, std::string& content) {
  if (i >= lines.size() || !starts_with(lines[i], "```")) return false;
  content.clear();
  for (++i; i < lines.size(); ++i) {
    if (lines[i] == "```") return true;
    content += lines[i];
    content += '\n';
  }
  return false;
}

// Where an example stands, for messages: "docs/guide.md line 12".
std::string where(const std::string& page, size_t line) {
  return page + " line " + std::to_string(line);
}

// Adds the examples of one page to `parsed`; `seen` holds every name met so far on any page,
// with where it stands, so that a name used twice is reported even across pages.
void parse_page(const std::string& text, const std::string& page,
                std::map<std::string, std::string>& seen, Parsed& parsed) {
  const auto lines = split_lines(text);
  Example current;
  bool open = false;
  auto error = [&](size_t i, const std::string& message) {
    parsed.errors.push_back(where(page, i + 1) + ": " + message);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (starts_with(line, "<!-- example: ") && line.size() > 18 &&
        line.compare(line.size() - 4, 4, " -->") == 0) {
      if (open) error(i, "example '" + current.name + "' is not closed");
      current = Example();
      current.name = line.substr(14, line.size() - 18);
      current.page = page;
      current.line = static_cast<int>(i + 1);
      open = true;
      const auto [first, inserted] = seen.emplace(current.name, where(page, i + 1));
      if (!inserted) {
        error(i, "duplicate example '" + current.name + "' (first at " + first->second + ")");
      }
      continue;
    }
    if (!open) continue;
    if (line == "```sh" && !current.has_command) {
      std::string block;
      if (!read_block(lines, i, block)) {
        error(i, "unclosed command block");
        continue;
      }
      const auto command = split_lines(block);
      if (command.size() != 1 ||
          (command[0] != "$ occusim2" && !starts_with(command[0], "$ occusim2 "))) {
        error(i, "the command block must hold one line '$ occusim2 ARGS...'");
        continue;
      }
      current.args = words(command[0].substr(10));
      current.has_command = true;
    } else if (line == "<!-- stdout -->" || line == "<!-- stderr -->" ||
               starts_with(line, "<!-- file: ")) {
      std::string key;
      std::map<std::string, std::string>* target = &current.streams;
      if (starts_with(line, "<!-- file: ")) {
        key = line.substr(11, line.size() >= 15 ? line.size() - 15 : 0);
        target = &current.files;
        if (std::find(std::begin(kFiles), std::end(kFiles), key) == std::end(kFiles)) {
          error(i, "unknown file '" + key + "'");
        }
      } else {
        key = line.substr(5, 6);
      }
      ++i;
      std::string block;
      if (!read_block(lines, i, block)) {
        error(i, "the marker '" + line + "' must be followed by a closed fenced block");
        continue;
      }
      if (!target->emplace(key, block).second) error(i, "'" + key + "' is shown twice");
    } else if (starts_with(line, "<!-- status: ")) {
      current.status = std::atoi(line.c_str() + 13);
      current.has_status = true;
    } else if (line == "<!-- end example -->") {
      if (!current.has_command) error(i, "example '" + current.name + "' has no command block");
      if (!current.has_status) error(i, "example '" + current.name + "' has no status marker");
      parsed.examples.push_back(current);
      open = false;
    } else if (starts_with(line, "<!-- ")) {
      error(i, "unknown marker '" + line + "' inside example '" + current.name + "'");
    }
  }
  if (open) parsed.errors.push_back(page + ": example '" + current.name + "' is not closed");
}

// The examples of several pages, given as (page name, text).
Parsed parse_pages(const std::vector<std::pair<std::string, std::string>>& pages) {
  Parsed parsed;
  std::map<std::string, std::string> seen;
  for (const auto& [page, text] : pages) parse_page(text, page, seen, parsed);
  return parsed;
}

Parsed parse_examples(const std::string& text) {
  return parse_pages({{"README.md", text}});
}

// Every example of every checked page.
const Parsed& readme() {
  static const Parsed parsed = [] {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const char* page : kPages)
      pages.emplace_back(page, read_file(std::string(OCCUSIM2_SOURCE_DIR "/") + page));
    return parse_pages(pages);
  }();
  return parsed;
}

std::string first_difference(const std::string& expected, const std::string& actual) {
  const auto e = split_lines(expected);
  const auto a = split_lines(actual);
  for (size_t i = 0; i < std::max(e.size(), a.size()); ++i) {
    const std::string ei = i < e.size() ? e[i] : "<none>";
    const std::string ai = i < a.size() ? a[i] : "<none>";
    if (ei != ai) {
      return "line " + std::to_string(i + 1) + ": the page has '" + ei + "', the run gives '" + ai +
             "'";
    }
  }
  return "the line ends differ";
}

// Every way in which a fresh run differs from what the example shows.
std::vector<std::string> differences(const Example& example, const Outcome& run) {
  std::vector<std::string> found;
  if (run.status != example.status) {
    found.push_back("status: the page has " + std::to_string(example.status) + ", the run gives " +
                    std::to_string(run.status));
  }
  const std::pair<const char*, const std::string*> streams[] = {{"stdout", &run.out},
                                                                {"stderr", &run.err}};
  for (const auto& [key, actual] : streams) {
    const auto shown = example.streams.find(key);
    const std::string expected = shown == example.streams.end() ? "" : shown->second;
    if (expected != *actual)
      found.push_back(std::string(key) + ": " + first_difference(expected, *actual));
  }
  for (const char* name : kFiles) {
    const auto shown = example.files.find(name);
    const auto& produced = run.files.at(name);
    if (shown == example.files.end()) {
      if (produced.has_value()) found.push_back(std::string(name) + ": written but not shown");
    } else if (!produced.has_value()) {
      found.push_back(std::string(name) + ": shown but not written");
    } else if (shown->second != *produced) {
      found.push_back(std::string(name) + ": " + first_difference(shown->second, *produced));
    }
  }
  return found;
}

// The fresh run in the pages' own form, for updating an example that changed on purpose.
std::string as_readme_block(const Example& example, const Outcome& run) {
  std::ostringstream text;
  auto block = [&](const std::string& marker, const std::string& content) {
    text << marker << "\n```text\n" << content << "```\n";
  };
  if (!run.out.empty()) block("<!-- stdout -->", run.out);
  if (!run.err.empty()) block("<!-- stderr -->", run.err);
  for (const char* name : kFiles) {
    const auto& produced = run.files.at(name);
    if (produced.has_value()) block(std::string("<!-- file: ") + name + " -->", *produced);
  }
  text << "<!-- status: " << run.status << " -->\n";
  (void)example;
  return text.str();
}

bool draws_from_clock(const Example& example) {
  const auto& a = example.args;
  const bool stochastic = (!a.empty() && starts_with(a[0], "-")) ||
                          std::any_of(a.begin(), a.end(), [](const std::string& w) {
                            return w.find("STOCH") != std::string::npos;
                          });
  const bool counts = std::any_of(a.begin(), a.end(), [](const std::string& w) {
    return w.find("LAMBDA=") != std::string::npos;
  });
  const bool seeded = std::any_of(a.begin(), a.end(), [](const std::string& w) {
    return w.find("SEED") != std::string::npos || w.find("seed") != std::string::npos;
  });
  return (stochastic || counts) && !seeded;
}

// The anchor GitHub gives a heading: lower case, every character but letters, digits, '-', '_'
// and spaces dropped, spaces turned into '-'. Characters outside ASCII are kept as they are
// (GitHub keeps the letters among them and drops the symbols; the pages' headings are ASCII).
std::string slug(const std::string& heading) {
  std::string s;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80) {
      s += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      s += '-';
    }
  }
  return s;
}

bool is_fence(const std::string& line) {
  return starts_with(line, "```");
}

// The anchors of a page's headings (outside fenced blocks); a repeated heading gets "-1",
// "-2", ... as on GitHub.
std::set<std::string> anchors(const std::string& text) {
  std::set<std::string> found;
  std::map<std::string, int> uses;
  bool fenced = false;
  for (const auto& line : split_lines(text)) {
    if (is_fence(line)) fenced = !fenced;
    if (fenced) continue;
    const auto level = line.find_first_not_of('#');
    if (level == 0 || level > 6 || level == std::string::npos || line[level] != ' ') continue;
    const std::string base = slug(line.substr(level + 1));
    const int n = uses[base]++;
    found.insert(n == 0 ? base : base + "-" + std::to_string(n));
  }
  return found;
}

// Every relative link of the page `page` (a path under `root`) that leads nowhere: to a file
// that does not exist, or after a '#' to no heading of the page it names. Links in fenced
// blocks and in code spans are not links; links with a scheme (https:, mailto:) are not
// checked.
std::vector<std::string> broken_links(const std::filesystem::path& root, const std::string& page) {
  namespace fs = std::filesystem;
  std::vector<std::string> broken;
  const std::string text = read_file((root / page).string());
  const fs::path dir = fs::path(page).parent_path();
  const auto lines = split_lines(text);
  bool fenced = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_fence(lines[i])) fenced = !fenced;
    if (fenced) continue;
    // The line without its code spans.
    std::string line;
    bool code = false;
    for (const char c : lines[i]) {
      if (c == '`') code = !code;
      if (!code && c != '`') line += c;
    }
    for (auto at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      const auto end = line.find(')', at);
      if (end == std::string::npos) continue;
      const std::string link = line.substr(at + 2, end - at - 2);
      if (link.find(':') != std::string::npos) continue;
      const auto hash = link.find('#');
      const std::string file = link.substr(0, hash);
      const std::string target = file.empty() ? page : (dir / file).lexically_normal().string();
      auto report = [&](const std::string& why) {
        broken.push_back(where(page, i + 1) + ": (" + link + ") " + why);
      };
      if (!fs::exists(root / target)) {
        report("leads to no file");
      } else if (hash != std::string::npos &&
                 !anchors(read_file((root / target).string())).count(link.substr(hash + 1))) {
        report("names no heading of " + target);
      }
    }
  }
  return broken;
}

// Test names and failure messages show the example's name, not its bytes.
void PrintTo(const Example& example, std::ostream* os) {
  *os << "example '" << example.name << "' (" << where(example.page, example.line) << ")";
}

class ReadmeExample : public ::testing::TestWithParam<Example> {};

TEST_P(ReadmeExample, MatchesAFreshRun) {
  const Example& example = GetParam();
  ASSERT_FALSE(draws_from_clock(example))
      << "example '" << example.name << "' (" << where(example.page, example.line)
      << ") prints a clock seed, which changes at every run: give it SEED=n";
  const Outcome run = run_binary(example.args);
  const auto found = differences(example, run);
  std::string report;
  for (const auto& d : found) report += "  " + d + "\n";
  EXPECT_TRUE(found.empty()) << "example '" << example.name << "' ("
                             << where(example.page, example.line)
                             << ") has drifted from the program:\n"
                             << report << "A fresh run gives:\n"
                             << as_readme_block(example, run);
}

std::string example_name(const ::testing::TestParamInfo<Example>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeExample, ::testing::ValuesIn(readme().examples),
                         example_name);

TEST(Readme, ExamplesAreWellFormed) {
  std::string report;
  for (const auto& e : readme().errors) report += e + "\n";
  EXPECT_TRUE(readme().errors.empty()) << report;
}

// One worked example for every model, and for the console texts users meet first.
TEST(Readme, ShowsEveryModel) {
  const std::vector<std::string> required = {
      "typical",      "single-season", "stochastic",   "stochastic-quiet", "seasons",
      "multi-method", "correlated",    "site-by-site", "two-species",      "breeding",
      "multistate",   "counts",        "usage"};
  std::set<std::string> present;
  for (const auto& e : readme().examples) present.insert(e.name);
  for (const auto& name : required)
    EXPECT_TRUE(present.count(name)) << "no example '" << name << "'";
}

// The first run of the README is the typical run of the set-up command, scripts/example, which
// runs it in build/example/ so that its files never land in the source tree.
TEST(Readme, TypicalExampleIsTheSetUpCommand) {
  const std::string text = read_file(OCCUSIM2_SOURCE_DIR "/README.md");
  const std::string command = "occusim2 3 100 0.5 0.3 0.4 0.5 0.1 0.2 0.05 0.1";
  // The quick start is the script, alone in its command block.
  EXPECT_NE(text.find("```sh\n./scripts/example\n```\n"), std::string::npos);
  // The script builds the programs alone (no tests) and runs the typical example in
  // build/example/.
  const std::string script = read_file(OCCUSIM2_SOURCE_DIR "/scripts/example");
  EXPECT_NE(script.find("cmake --preset program"), std::string::npos);
  EXPECT_NE(script.find("cmake --build --preset program"), std::string::npos);
  EXPECT_NE(script.find("\ncd build/example && ../program/" + command + "\n"), std::string::npos);
  int found = 0;
  for (const auto& e : readme().examples) {
    if (e.name == "typical") {
      std::string line = "occusim2";
      for (const auto& a : e.args) line += " " + a;
      EXPECT_EQ(line, command);
      EXPECT_EQ(e.page, "README.md");
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
}

// The README is read in ten minutes: at most 200 lines, the rest in docs/. Its commands call
// the installed names of the tools, not their paths in the source tree.
TEST(Readme, IsShortAndCallsInstalledNames) {
  const std::string text = read_file(OCCUSIM2_SOURCE_DIR "/README.md");
  EXPECT_LE(split_lines(text).size(), 200u);
  EXPECT_EQ(text.find("scripts/occusim2-replicates"), std::string::npos);
  EXPECT_EQ(text.find("$ ./build/"), std::string::npos);
}

// Every checked page shows examples (a page whose markers were lost would check nothing).
TEST(Readme, EveryPageShowsExamples) {
  for (const char* page : kPages) {
    EXPECT_TRUE(std::any_of(readme().examples.begin(), readme().examples.end(),
                            [&](const Example& e) { return e.page == page; }))
        << page << " shows no example";
  }
}

// The README and every page under docs/ link only to files and headings that exist.
TEST(Links, EveryRelativeLinkResolves) {
  namespace fs = std::filesystem;
  const fs::path root = OCCUSIM2_SOURCE_DIR;
  std::vector<std::string> pages = {"README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md")
      pages.push_back("docs/" + entry.path().filename().string());
  }
  ASSERT_GT(pages.size(), 1u);
  std::string report;
  for (const auto& page : pages) {
    for (const auto& b : broken_links(root, page)) report += b + "\n";
  }
  EXPECT_EQ(report, "");
}

// The convention itself: exact bytes (tabs, empty blocks, a last empty line), and a
// comparison that catches every kind of drift.
TEST(ReadmeConvention, ParsesBlocksExactly) {
  const std::string text =
      "text\n<!-- example: demo -->\n```sh\n$ occusim2 2 100\t0.5\n```\n"
      "<!-- stdout -->\n```text\nA\tB\n\n```\n"
      "<!-- file: occusim.inp -->\n```text\n```\n"
      "<!-- status: 1 -->\n<!-- end example -->\n";
  const Parsed parsed = parse_examples(text);
  ASSERT_TRUE(parsed.errors.empty());
  ASSERT_EQ(parsed.examples.size(), 1u);
  const Example& e = parsed.examples[0];
  EXPECT_EQ(e.name, "demo");
  EXPECT_EQ(e.args, (std::vector<std::string>{"2", "100", "0.5"}));
  EXPECT_EQ(e.streams.at("stdout"), "A\tB\n\n");
  EXPECT_EQ(e.streams.count("stderr"), 0u);
  EXPECT_EQ(e.files.at("occusim.inp"), "");
  EXPECT_EQ(e.status, 1);
}

// A name shown twice is reported where it stands the second time, naming the first place,
// whether the two are on one page or on two.
TEST(ReadmeConvention, NamesAreUniqueAcrossPages) {
  const std::string example =
      "<!-- example: a -->\n```sh\n$ occusim2 1\n```\n<!-- status: 0 -->\n<!-- end example -->\n";
  const Parsed two_pages =
      parse_pages({{"README.md", example}, {"docs/guide.md", "x\n" + example}});
  ASSERT_EQ(two_pages.errors.size(), 1u);
  EXPECT_EQ(two_pages.errors[0],
            "docs/guide.md line 2: duplicate example 'a' (first at README.md line 1)");
  const Parsed one_page = parse_examples(example + example);
  ASSERT_EQ(one_page.errors.size(), 1u);
  EXPECT_EQ(one_page.errors[0],
            "README.md line 7: duplicate example 'a' (first at README.md line 1)");
}

TEST(ReadmeConvention, ReportsMalformedExamples) {
  const std::string cases[] = {
      "<!-- example: a -->\n<!-- status: 0 -->\n<!-- end example -->\n",        // no command
      "<!-- example: a -->\n```sh\n$ occusim2 1\n```\n<!-- end example -->\n",  // no status
      "<!-- example: a -->\n```sh\n$ ls\n```\n<!-- status: 0 -->\n<!-- end example -->\n",
      "<!-- example: a -->\n```sh\n$ occusim2 1\n```\n<!-- stdout -->\ntext\n",  // no block
      "<!-- example: a -->\n```sh\n$ occusim2 1\n```\n<!-- status: 0 -->\n",     // not closed
      "<!-- example: a -->\n```sh\n$ occusim2 1\n```\n<!-- file: x.txt -->\n```\n```\n"
      "<!-- status: 0 -->\n<!-- end example -->\n",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_examples(text).errors.empty()) << text;
}

TEST(ReadmeConvention, EveryKindOfDriftIsFound) {
  const Example* typical = nullptr;
  for (const auto& e : readme().examples) {
    if (e.name == "typical") typical = &e;
  }
  ASSERT_NE(typical, nullptr);
  const Outcome run = run_binary(typical->args);
  ASSERT_TRUE(differences(*typical, run).empty());
  Example changed = *typical;
  changed.status = 1;
  EXPECT_EQ(differences(changed, run).size(), 1u);
  changed = *typical;
  changed.streams["stderr"].back() = 'x';
  EXPECT_EQ(differences(changed, run).size(), 1u);
  changed = *typical;
  changed.streams.erase("stdout");
  EXPECT_EQ(differences(changed, run).size(), 1u);
  changed = *typical;
  changed.files["occusim.sdh"] += "0\n";
  EXPECT_EQ(differences(changed, run).size(), 1u);
  changed = *typical;
  changed.files.erase("occusim.inp");
  EXPECT_EQ(differences(changed, run).size(), 1u);
  changed = *typical;
  changed.files["occusim.tmp"] = "";
  EXPECT_EQ(differences(changed, run).size(), 1u);
}

// Anchors as GitHub makes them, and every kind of broken link found in a small tree of
// pages, with the links that only look broken (code, fenced blocks, other schemes) left alone.
TEST(LinksConvention, FindsEveryBrokenLink) {
  EXPECT_EQ(slug("Many replicates: `scripts/occusim2-replicates`"),
            "many-replicates-scriptsoccusim2-replicates");
  EXPECT_EQ(slug("The true states: `TRUTH`"), "the-true-states-truth");
  EXPECT_EQ(slug("Site by site, with site covariates"), "site-by-site-with-site-covariates");
  EXPECT_EQ(slug("Reading the data in R, and fitting it in JAGS"),
            "reading-the-data-in-r-and-fitting-it-in-jags");
  EXPECT_EQ(anchors("# A\n## B b\n```\n# not a heading\n```\n### B b\n#no\n"),
            (std::set<std::string>{"a", "b-b", "b-b-1"}));

  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "occusim2-links-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path root = dir;
  fs::create_directory(root / "docs");
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root / name, std::ios::binary) << text;
  };
  write("README.md",
        "# Top\n## Two words\n[ok](#two-words) [ok](docs/g.md#deep) [ok](docs/g.md)\n"
        "[bad](#three-words) [bad](docs/h.md)\n`[code](nowhere.md)` [web](https://x.y/z)\n"
        "```\n[fenced](nowhere.md)\n```\n");
  write("docs/g.md", "# Deep\n[ok](../README.md#top) [bad](../README.md#deep) [bad](g.md#top)\n");
  EXPECT_EQ(
      broken_links(root, "README.md"),
      (std::vector<std::string>{"README.md line 4: (#three-words) names no heading of README.md",
                                "README.md line 4: (docs/h.md) leads to no file"}));
  EXPECT_EQ(broken_links(root, "docs/g.md"),
            (std::vector<std::string>{
                "docs/g.md line 2: (../README.md#deep) names no heading of README.md",
                "docs/g.md line 2: (g.md#top) names no heading of docs/g.md"}));
  fs::remove_all(root);
}

}  // namespace
