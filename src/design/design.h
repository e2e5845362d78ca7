// Survey design: a model and its design read from an occusim2 command line, its estimated
// parameters, and the history probabilities of the model's own deterministic tree run for
// one site (occusim2-design).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "models/multistate.h"

namespace occusim {

using DesignRow = std::vector<double>;
using DesignMatrix = std::vector<DesignRow>;

// The models the design computation serves, in the driver's order of dispatch.
enum class DesignModel {
  general,       // NSTATES=S
  breeding,      // MULTISTATE
  two_species,   // 2SP
  correlated,    // SSOCC
  multi_method,  // METH=M
  single_season,
  multi_season,
};

// One estimated parameter: a cell of the layout, or a block made constant (--constant), whose
// cells all take its value. 'siblings' holds, per cell, the other probabilities that split
// the same count (general multistate), whose complement must stay above 0 when it moves.
struct DesignParameter {
  std::string name;
  double value = 0;
  std::vector<double*> cells;
  std::vector<std::vector<double*>> siblings;
};

// A model and design read from an occusim2 command line. The tables are the design's own
// copies of the program's tables; history_probabilities() hands them to the tree. A design
// holds pointers into itself, so it is moved, never copied.
struct Design {
  DesignModel model = DesignModel::single_season;
  int T = 0;        // occasions
  int methods = 1;  // M of a multi-method model
  int states = 0;   // S of the general multistate model
  double N = 0;     // sites
  // Sites at the root of the tree whose history frequencies, divided by it, are the
  // probabilities: 1, or another number to see how rounding moves them.
  double root = 1;
  std::vector<DesignParameter> parameters;
  std::vector<std::string> fixed;  // "name=value" of the cells held at 0 or 1
  // Tables of the binary and two-species trees (the program's pa, eps and gam) and the values
  // that the driver splits before the tree: psi of a multi-method run, psiA, psiB1, psiB2.
  std::vector<double> pa_table, eps_table, gam_table, top;
  // Tables of the breeding-state tree ([state][occasion index]) and of the general tree.
  Table ms_psi, ms_R, ms_p;
  std::vector<double> ms_dlta;
  Table3 gen_psi, gen_p;

  Design() = default;
  Design(const Design&) = delete;
  Design& operator=(const Design&) = delete;
  Design(Design&&) = default;
  Design& operator=(Design&&) = default;
};

// Reads the model and design from the words of an occusim2 command line (without the program
// name); 'constant' names the blocks that become one parameter each. Returns 0, or prints
// the refusal ("occusim2-design: ...") and returns 1.
int read_design(const std::vector<std::string>& words, const std::vector<std::string>& constant,
                Design& d);

// The histories of one site that the tree reaches, with their probabilities, codes ascending.
struct HistoryList {
  std::vector<long long> codes;
  std::vector<double> pr;
};

// Probability of every observable history of one site at the design's current values, by
// history code (binary, base 4, or decimal digits of the observed states).
HistoryList history_list(Design& d);
std::map<long long, double> history_probabilities(Design& d);

// Name of the design's model as the summary and the refusals print it.
const char* model_name(const Design& d);

// Room a parameter has to move: its distance to 0 and 1, and the complement that the other
// splits of the same count leave (state 0 of the general model).
double margin_of(const DesignParameter& q);

// Sets every cell of the parameter to 'value'.
void set_parameter(DesignParameter& q, double value);

// Index of the estimated parameter 'name'; refuses (returns 1) when the design has none of
// that name, naming 'option'.
int index_of(const Design& d, const char* option, const std::string& name, size_t& index);

// printf into a string (messages and rows of the tool's output).
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A whole word that is a finite number.
bool parse_number(const std::string& word, double& value);

}  // namespace occusim
