// Multistate writer and file assembly; breeding-state and general multistate models.
// History codes are decimal, one digit per occasion, occasion 1 most significant.
#include "models/multistate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "draws/draws.h"
#include "models/checks.h"
#include "output/files.h"
#include "output/numbers.h"
#include "output/output.h"
#include "settings/settings.h"

namespace occusim {

namespace {

// Longest tree run: a code of 18 decimal digits still fits a 64-bit integer.
constexpr int kMaxTreeOccasions = 18;

// 10^e for 0 <= e <= 18; a digit weight past the last occasion is 0.
long long digit_weight(int e) {
  long long w = 1;
  if (e < 0) return 0;
  for (int i = 0; i < e; ++i) w *= 10;
  return w;
}

// Walks the model's positional values from argument 1; the layout was checked beforehand.
struct Cursor {
  char** argv;
  int next;
  double real() { return to_real(argv[next++]); }
};

// The split of a group of x sites over states 1, 2, ... (in the order of the calls of next)
// and state 0, which takes what they leave. In deterministic mode state s receives x * q_s.
// In stochastic mode the split is one multinomial draw, made of conditional binomials: state
// s receives binoml(left, min(1, q_s / rest)), where 'left' is what states 1 ... s - 1 left of
// x and 'rest' is 1 less their probabilities (no draw, and 0, when left, rest or q_s is not
// positive), so that the shares never add up to more than x. Each draw is made when next is
// called, that is just before the subtree of its state.
class GroupSplit {
 public:
  explicit GroupSplit(double x) : x_(x), left_(x) {}

  double next(double q) {
    double f = 0.0;
    if (determ != 0) {
      f = binoml(x_, q);
    } else if (const double rest = 1.0 - taken_; left_ > 0 && rest > 0 && q > 0) {
      f = binoml(left_, std::min(1.0, q / rest));
      // The normal approximation can step past either end of the group.
      f = std::clamp(f, 0.0, left_);
    }
    sum_ += f;
    left_ -= f;
    taken_ += q;
    return f;
  }
  // State 0's share.
  double remainder() const { return determ != 0 ? x_ - sum_ : left_; }

 private:
  double x_;
  double left_;
  double taken_ = 0.0;  // the probabilities of the states before
  double sum_ = 0.0;
};

int check_sites(double N, const char* model) {
  if (determ == 0 && std::fabs(N) > kMaxCount) {
    return refuse("the %s model's %.0f sites exceed the limit of 2147483647 in stochastic mode",
                  model, N);
  }
  return 0;
}

// Checks argument 'arg' as a probability named by a printf form and its numbers.
template <typename... Numbers>
int check_named(char** argv, long long arg, const char* form, Numbers... numbers) {
  char what[120];
  std::snprintf(what, sizeof what, form, numbers...);
  return check_probability(argv, static_cast<int>(arg), what);
}

// Every value of the breeding-state layout is a probability; 'T' occasions.
int check_breeding_values(char** argv, long long T) {
  long long arg = 3;
  if (check_named(argv, arg++, "psi0") != 0 || check_named(argv, arg++, "R0") != 0) return 1;
  if (MULTISEASON != 0) {
    for (const char* table : {"psi", "R"}) {
      for (int s = 0; s < 3; ++s) {
        for (long long t = 1; t < T; ++t) {
          if (check_named(argv, arg++, "%s after state %d, occasion %lld", table, s, t + 1) != 0) {
            return 1;
          }
        }
      }
    }
  }
  for (const char* row : {"dlta", "p1", "p2"}) {
    for (long long t = 0; t < T; ++t) {
      if (check_named(argv, arg++, "%s of occasion %lld", row, t + 1) != 0) return 1;
    }
  }
  return 0;
}

// "4, 6 and 8": the arguments of one set of values.
std::string argument_list(const std::vector<long long>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += i + 1 == args.size() ? " and " : ", ";
    text += std::to_string(args[i]);
  }
  return text;
}

// Refuses a set of probabilities whose sum leaves a negative complement for state 0; a
// rounding error of the sum (0.1 + 0.2 + 0.7) is no mistake.
int check_sum(char** argv, const std::vector<long long>& args, const std::string& what) {
  double sum = 0.0;
  for (long long arg : args) sum += to_real(argv[arg]);
  if (sum <= 1.0 + 1e-9) return 0;
  return refuse("%s (argument%s %s) sum to %g; they must sum to 1 or less", what.c_str(),
                args.size() == 1 ? "" : "s", argument_list(args).c_str(), sum);
}

// Every value of the general layout is a probability, and the transitions out of each state
// (and the observations of each true state) leave state 0 a complement of 0 or more.
int check_general_values(char** argv, long long S, long long T) {
  const long long transitions = 3 + (S - 1);
  const long long observations = transitions + S * (S - 1) * (T > 1 ? T - 1 : 0);
  const long long end = observations + (S - 1) * S * T;
  for (long long arg = 3; arg < end; ++arg) {
    int status = 0;
    if (arg < transitions) {
      status = check_named(argv, arg, "psi into state %lld at occasion 1", arg - 2);
    } else if (arg < observations) {
      const long long i = arg - transitions;
      const long long r = i / ((S - 1) * (T - 1));
      const long long s = i / (T - 1) % (S - 1) + 1;
      const long long t = i % (T - 1) + 1;
      status = check_named(argv, arg, "psi from state %lld into state %lld at occasion %lld", r, s,
                           t + 1);
    } else {
      const long long i = arg - observations;
      const long long o = i / (S * T) + 1;
      const long long s = i / T % S;
      const long long t = i % T;
      status = check_named(argv, arg, "p of observing state %lld in state %lld at occasion %lld", o,
                           s, t + 1);
    }
    if (status != 0) return 1;
  }
  std::vector<long long> args;
  for (long long s = 1; s < S; ++s) args.push_back(2 + s);
  if (S > 1 &&
      check_sum(argv, args,
                "the psi into states 1 to " + std::to_string(S - 1) + " at occasion 1") != 0) {
    return 1;
  }
  for (long long r = 0; r < S; ++r) {
    for (long long t = 1; t < T; ++t) {
      args.clear();
      for (long long s = 1; s < S; ++s)
        args.push_back(transitions + (r * (S - 1) + s - 1) * (T - 1) + t - 1);
      const std::string what = "the psi from state " + std::to_string(r) + " into states 1 to " +
                               std::to_string(S - 1) + " at occasion " + std::to_string(t + 1);
      if (check_sum(argv, args, what) != 0) return 1;
    }
  }
  for (long long s = 0; s < S; ++s) {
    for (long long t = 0; t < T; ++t) {
      args.clear();
      for (long long o = 1; o < S; ++o) args.push_back(observations + ((o - 1) * S + s) * T + t);
      const std::string what = "the p of observing states 1 to " + std::to_string(S - 1) +
                               " in state " + std::to_string(s) + " at occasion " +
                               std::to_string(t + 1);
      if (check_sum(argv, args, what) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

void print_mscaphis(long long code, double count) {
  if (ms_leaves != nullptr) {
    (*ms_leaves)[code] += count;
    return;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*lld", NUMOCC, code);
  const std::string all(digits);
  const std::string text = all.substr(all.size() - static_cast<size_t>(NUMOCC));
  long long n = rounded(count);
  if (LIST != 0 && count > 0) std::printf("%s %f\n", text.c_str(), count);
  if (!(count > 0)) return;
  std::string line = text;
  line += ' ';
  append_fixed6(line, count);
  line += ";\n";
  write_bytes(fp, line.data(), line.size());
  if (determ != 0) n = 1;
  std::string row;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0) row += '\t';
    row += text[i];
  }
  if (determ != 0) {
    row += '\t';
    append_fixed6(row, count);
  }
  row += '\n';
  write_repeated(fp2, row, n);
  // Only rows that reached the temporary file count toward the header.
  if (n > 0 && fp2 != nullptr) nout += n;
}

void ms_open_files() {
  fp = open_output("occusim.inp");
  fp2 = open_working_file("occusim.tmp");
}

void ms_assemble_files() {
  close_output(fp, "occusim.inp");
  // The bytes and rows this run wrote, to be found again when the file is read back.
  const long long written = fp2 != nullptr ? std::ftell(fp2) : 0;
  // A temporary file whose writes failed is not read back: the run has failed already.
  if (!close_output(fp2, "occusim.tmp")) return;
  // Closed on every way out, a failed write of the data file included.
  const std::unique_ptr<FILE, int (*)(FILE*)> reader(open_output("occusim.tmp", "r"), std::fclose);
  FILE* tmp = reader.get();
  fp2 = open_output("occusim.sdh");
  header_line(fp2, nout, NUMOCC);
  char buffer[1 << 16];
  size_t got;
  long long bytes = 0;
  long long rows = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, tmp)) > 0) {
    bytes += static_cast<long long>(got);
    rows += std::count(buffer, buffer + got, '\n');
    write_bytes(fp2, buffer, got);
  }
  if (std::ferror(tmp) != 0) throw OutputFailure{"occusim.tmp", errno != 0 ? errno : EIO};
  // Another process writing the same file, or a link to a device, gives back other rows.
  if (rows != nout || bytes != written) {
    refuse("occusim.tmp read back %lld rows (%lld bytes) where this run wrote %lld (%lld bytes)",
           rows, bytes, nout, written);
    output_failed = 1;
    return;
  }
  closing_lines(fp2);
  close_output(fp2, "occusim.sdh");
}

int check_multistate(int argc, char** argv) {
  const long long T = occasions(argv[1]);
  if (SIMTYPE != 2 && T > kMaxTreeOccasions) {
    return refuse("a multistate tree of %lld occasions exceeds the limit of %d", T,
                  kMaxTreeOccasions);
  }
  const long long needed = 4 + 3 * T + (MULTISEASON != 0 && T > 1 ? 6 * (T - 1) : 0);
  if (argc - 1 < needed) {
    return refuse("the MULTISTATE layout needs %lld values for T=%lld; the command line has %d",
                  needed, T, argc - 1);
  }
  if (check_breeding_values(argv, T) != 0) return 1;
  const double N = to_real(argv[2]);
  if (SIMTYPE == 2) {
    if (new_sdh_opt == 0 && std::fabs(std::trunc(N + 0.5)) > kMaxCount) {
      return refuse("the MULTISTATE model's %.0f sites exceed the limit of 2147483647", N);
    }
    return 0;
  }
  return check_sites(N, "MULTISTATE");
}

int check_multistate2(int argc, char** argv) {
  const long long S = NSTATES;
  if (S < 1 || S > 10) return refuse("NSTATES=%lld is outside the limit of 1 to 10", S);
  const long long T = occasions(argv[1]);
  if (T > kMaxTreeOccasions) {
    return refuse("a multistate tree of %lld occasions exceeds the limit of %d", T,
                  kMaxTreeOccasions);
  }
  const long long needed = 2 + (S - 1) + S * (S - 1) * (T > 1 ? T - 1 : 0) + (S - 1) * S * T;
  if (argc - 1 < needed) {
    return refuse("the NSTATES=%lld layout needs %lld values for T=%lld; the command line has %d",
                  S, needed, T, argc - 1);
  }
  if (check_general_values(argv, S, T) != 0) return 1;
  return check_sites(to_real(argv[2]), "NSTATES");
}

int do_multistate_sim(int argc, char** argv) {
  (void)argc;
  NUMOCC = occasions(argv[1]);
  const int T = NUMOCC;
  const size_t cols = T > 0 ? static_cast<size_t>(T) : 1;
  Table psi(static_cast<size_t>(NSTATES), std::vector<double>(cols, 0.0));
  Table R = psi;
  Table p = psi;
  std::vector<double> dlta(cols, 0.0);
  Cursor cursor{argv, 2};
  const double N = cursor.real();
  std::printf("NUMOCC,N=%d,%f\n", NUMOCC, N);
  psi[0][0] = cursor.real();
  std::printf("psi0: %4.2f", psi[0][0]);
  R[0][0] = cursor.real();
  std::printf(" R0  : %4.2f\n", R[0][0]);
  for (int s = 0; s < 3; ++s) {
    std::printf("Cpsi%d  :", s);
    for (int t = 1; t < T; ++t) {
      if (s > 0) psi[s][t] = 1.0;
      if (MULTISEASON != 0) psi[s][t] = cursor.real();
      std::printf(" %4.2f", psi[s][t]);
    }
    std::printf("\n");
  }
  const char* r_labels[3] = {"R0    :", "\nR1    :", "\nR2    :"};
  for (int s = 0; s < 3; ++s) {
    std::printf("%s", r_labels[s]);
    for (int t = 1; t < T; ++t) {
      if (s == 2) R[2][t] = 1.0;
      if (MULTISEASON != 0) R[s][t] = cursor.real();
      std::printf(" %4.2f", R[s][t]);
    }
  }
  std::printf("\ndlta  :");
  for (int t = 0; t < T; ++t) {
    dlta[t] = cursor.real();
    std::printf(" %4.2f", dlta[t]);
  }
  std::printf("\np1    :");
  for (int t = 0; t < T; ++t) {
    p[1][t] = cursor.real();
    std::printf(" %4.2f", p[1][t]);
  }
  std::printf("\np2    :");
  for (int t = 0; t < T; ++t) {
    p[2][t] = cursor.real();
    std::printf(" %4.2f", p[2][t]);
  }
  std::printf("\nSIMTYPE=%d\n", SIMTYPE);
  ms_open_files();
  if (SIMTYPE == 2) {
    simmscap(N, psi, R, p, dlta);
  } else {
    mscap1(N, 1, 0, psi, R, p, dlta, 0);
  }
  ms_assemble_files();
  std::printf("end of program(occusim2.exe)\n");
  return output_failed != 0 ? 1 : 0;
}

void mscap1(double x, int c, long long a, const Table& psi, const Table& R, const Table& p,
            const std::vector<double>& dlta, int r) {
  // A count of 0 has only counts of 0 below it: no draw, nothing written.
  if (c > NUMOCC || x == 0.0) return;
  const double present = binoml(x, psi[r][c - 1]);
  const double absent = x - present;
  const double breeders = binoml(present, R[r][c - 1]);
  const double nonbreeders = present - breeders;
  mscap(absent, c, a, psi, R, p, dlta, 0);
  mscap(nonbreeders, c, a, psi, R, p, dlta, 1);
  mscap(breeders, c, a, psi, R, p, dlta, 2);
}

void mscap(double x, int c, long long a, const Table& psi, const Table& R, const Table& p,
           const std::vector<double>& dlta, int s) {
  if (x == 0.0) return;
  const long long w = digit_weight(NUMOCC - c);
  const double detected = binoml(x, p[s][c - 1]);
  const double missed = x - detected;
  const double young = s == 1 ? 0.0 : binoml(detected, dlta[c - 1]);
  const double adults_only = detected - young;
  if (c == NUMOCC) {
    print_mscaphis(a, missed);
    print_mscaphis(a + w, adults_only);
    print_mscaphis(a + 2 * w, young);
  } else {
    mscap1(missed, c + 1, a, psi, R, p, dlta, s);
    mscap1(adults_only, c + 1, a + w, psi, R, p, dlta, s);
    mscap1(young, c + 1, a + 2 * w, psi, R, p, dlta, s);
  }
}

void simmscap(double N, const Table& psi, const Table& R, const Table& p,
              const std::vector<double>& dlta) {
  long long n = new_sdh_opt > 0 ? 1 : static_cast<long long>(std::trunc(N + 0.5));
  const int T = NUMOCC;
  std::string row;
  char number[400];
  for (long long site = 0; site < n; ++site) {
    row.clear();
    int r = 0;
    for (int t = 0; t < T; ++t) {
      int s = unif() < psi[r][t] ? 1 : 0;
      if (s == 1 && unif() < R[r][t]) s = 2;
      int digit = unif() < p[s][t] ? 1 : 0;
      if (s == 2 && unif() < dlta[t]) digit += 1;
      row += static_cast<char>('0' + digit);
      row += '\t';
      r = s;
    }
    if (new_sdh_opt > 0) {
      std::snprintf(number, sizeof number, "%f", N);
      row += number;
    }
    row += '\n';
    write_repeated(fp2, row, 1);
    if (fp2 != nullptr) ++nout;
  }
}

int do_multistate_sim2(int argc, char** argv) {
  (void)argc;
  NUMOCC = occasions(argv[1]);
  const int T = NUMOCC;
  const int S = NSTATES;
  const size_t cols = T > 0 ? static_cast<size_t>(T) : 1;
  Table3 psi(static_cast<size_t>(S), Table(static_cast<size_t>(S), std::vector<double>(cols)));
  Table3 p = psi;
  Cursor cursor{argv, 2};
  const double N = cursor.real();
  std::printf("NUMOCC,N=%d,%f\n", NUMOCC, N);
  for (int t = 0; t < T; ++t) psi[0][0][t] = 1.0;
  std::printf("psi0:");
  for (int s = 1; s < S; ++s) {
    psi[0][s][0] = cursor.real();
    psi[0][0][0] -= psi[0][s][0];
    std::printf(" %4.2f", psi[0][s][0]);
    for (int t = 1; t < T; ++t) psi[s][0][t] = 1.0;
  }
  std::printf("\n");
  for (int r = 0; r < S; ++r) {
    for (int s = 1; s < S; ++s) {
      for (int t = 1; t < T; ++t) {
        psi[r][s][t] = cursor.real();
        psi[r][0][t] -= psi[r][s][t];
      }
    }
  }
  std::printf("\n");
  for (int o = 1; o < S; ++o) {
    for (int s = 0; s < S; ++s) {
      for (int t = 0; t < T; ++t) p[o][s][t] = cursor.real();
    }
  }
  for (int t = 0; t < T; ++t) {
    for (int s = 0; s < S; ++s) {
      double sum = 0.0;
      for (int o = 1; o < S; ++o) sum += p[o][s][t];
      p[0][s][t] = 1.0 - sum;
    }
  }
  for (int t = 0; t < T; ++t) {
    std::printf("psi(%d),p(%d)\n", t, t);
    for (int r = 0; r < S; ++r) {
      for (int s = 0; s < S; ++s) std::printf(" %4.2f", psi[r][s][t]);
      std::printf("   ");
      for (int s = 0; s < S; ++s) std::printf(" %4.2f", p[r][s][t]);
      std::printf("\n");
    }
  }
  std::printf("\nSIMTYPE=%d\n", SIMTYPE);
  ms_open_files();
  mscap2a(N, 0, 0, psi, p, 0);
  ms_assemble_files();
  std::printf("end of program\n");
  return output_failed != 0 ? 1 : 0;
}

void mscap2a(double x, int c, long long a, const Table3& psi, const Table3& p, int r) {
  if (!(x > 0) || c > NUMOCC) return;
  GroupSplit split(x);
  for (int s = 1; s < NSTATES; ++s) mscap2(split.next(psi[r][s][c]), c + 1, a, psi, p, s);
  mscap2(split.remainder(), c + 1, a, psi, p, 0);
}

void mscap2(double x, int c, long long a, const Table3& psi, const Table3& p, int s) {
  if (!(x > 0)) return;
  const long long w = digit_weight(NUMOCC - c);
  GroupSplit split(x);
  for (int o = 1; o < NSTATES; ++o) {
    const double f = split.next(p[o][s][c - 1]);
    if (c == NUMOCC) {
      print_mscaphis(a + o * w, f);
    } else {
      mscap2a(f, c, a + o * w, psi, p, s);
    }
  }
  const double unseen = split.remainder();
  if (c == NUMOCC) {
    print_mscaphis(a, unseen);
  } else {
    mscap2a(unseen, c, a, psi, p, s);
  }
}

}  // namespace occusim
