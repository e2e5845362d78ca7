// Definitions and start values of the shared run settings and tables.
#include "settings/settings.h"

#include <climits>
#include <cstdlib>

#include "draws/draws.h"

namespace occusim {

int nper = 0;
int determ = 0;
double psi = 0.0;
int QUIET = 0;
int TWOSP = 0;
int LIST = 0;
int P0MISS = 0;
int METH = 0;
int SSOCC = 0;
int NOBS = 1;
int NSTATES = 3;
int MS2 = 0;
int MULTISTATE = 0;
int MULTISEASON = 0;
int SIMTYPE = 1;
int new_sdh_opt = 0;
int ncovs = 0;
int TRUTH = 0;
std::vector<double> coef;
std::vector<std::vector<double>> cov;
std::vector<double> pa;
std::vector<double> eps;
std::vector<double> gam;
std::vector<double> nx;
std::vector<double> nx2;
std::vector<LeafCount> leaves;
int NUMOCC = 0;
long long nout = 0;
std::map<long long, double>* ms_leaves = nullptr;
FILE* fp = nullptr;
FILE* fp2 = nullptr;
FILE* ftruth = nullptr;
std::string truth_rows;
std::string truth_row;
int output_failed = 0;
const char* program_name = "occusim2";

// strtoll, then clamped to the int range. For example, "99999999999" gives INT_MAX, "-5x" gives -5
// and "abc" gives 0.
int to_int(const char* word) {
  const long long value = std::strtoll(word, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

double to_real(const char* word) {
  return std::strtod(word, nullptr);
}

// INT_MIN has no positive int, so it maps to INT_MAX. For example, "-8" gives 8.
int occasions(const char* word) {
  const int T = to_int(word);
  if (T == INT_MIN) return INT_MAX;
  return T < 0 ? -T : T;
}

// Swapping with an empty container releases the memory, not just the contents. ms_leaves is only
// forgotten; the map it points to is not freed here.
void reset_settings() {
  nper = 0;
  determ = 0;
  psi = 0.0;
  QUIET = 0;
  TWOSP = 0;
  LIST = 0;
  P0MISS = 0;
  METH = 0;
  SSOCC = 0;
  NOBS = 1;
  NSTATES = 3;
  MS2 = 0;
  MULTISTATE = 0;
  MULTISEASON = 0;
  SIMTYPE = 1;
  new_sdh_opt = 0;
  ncovs = 0;
  TRUTH = 0;
  std::vector<double>().swap(coef);
  std::vector<std::vector<double>>().swap(cov);
  std::vector<double>().swap(pa);
  std::vector<double>().swap(eps);
  std::vector<double>().swap(gam);
  std::vector<double>().swap(nx);
  std::vector<double>().swap(nx2);
  std::vector<LeafCount>().swap(leaves);
  NUMOCC = 0;
  nout = 0;
  ms_leaves = nullptr;
  // Each open stream is closed before its pointer is cleared, so a later run opens its files
  // afresh.
  if (fp != nullptr) std::fclose(fp);
  if (fp2 != nullptr) std::fclose(fp2);
  if (ftruth != nullptr) std::fclose(ftruth);
  fp = nullptr;
  fp2 = nullptr;
  ftruth = nullptr;
  std::string().swap(truth_rows);
  std::string().swap(truth_row);
  output_failed = 0;
  reset_stream();
}

}  // namespace occusim
