// Registration of the glue's functions with R: the wrappers cpp11::cpp_register() would write,
// kept by hand beside study_glue.cpp.
#include <R_ext/Visibility.h>

#include "cpp11/declarations.hpp"

// study_glue.cpp
SEXP engine_study_(std::string path);
// Converts the R string to std::string, calls the glue function and converts its SEXP back;
// BEGIN_CPP11 and END_CPP11 catch any C++ exception thrown inside and turn it into an R error.
extern "C" SEXP _occusim2_engine_study_(SEXP path) {
  BEGIN_CPP11
  return cpp11::as_sexp(engine_study_(cpp11::as_cpp<cpp11::decay_t<std::string>>(path)));
  END_CPP11
}
// This declaration must match the definition in study_glue.cpp exactly, or the wrapper below
// refers to a function that is never defined and the library fails to link.
SEXP engine_design_values_(std::string toml, cpp11::strings table_names, cpp11::strings table_texts,
                           std::string seed_text);
extern "C" SEXP _occusim2_engine_design_values_(SEXP toml, SEXP table_names, SEXP table_texts,
                                                SEXP seed_text) {
  BEGIN_CPP11
  return cpp11::as_sexp(
      engine_design_values_(cpp11::as_cpp<cpp11::decay_t<std::string>>(toml),
                            cpp11::as_cpp<cpp11::decay_t<cpp11::strings>>(table_names),
                            cpp11::as_cpp<cpp11::decay_t<cpp11::strings>>(table_texts),
                            cpp11::as_cpp<cpp11::decay_t<std::string>>(seed_text)));
  END_CPP11
}

SEXP engine_simulate_(std::string toml, cpp11::strings table_names, cpp11::strings table_texts,
                      std::string seed_text, int nsim, SEXP data);
// Four arguments become C++ values, including nsim as int; data goes through as the SEXP it
// already is.
extern "C" SEXP _occusim2_engine_simulate_(SEXP toml, SEXP table_names, SEXP table_texts,
                                           SEXP seed_text, SEXP nsim, SEXP data) {
  BEGIN_CPP11
  return cpp11::as_sexp(engine_simulate_(cpp11::as_cpp<cpp11::decay_t<std::string>>(toml),
                                         cpp11::as_cpp<cpp11::decay_t<cpp11::strings>>(table_names),
                                         cpp11::as_cpp<cpp11::decay_t<cpp11::strings>>(table_texts),
                                         cpp11::as_cpp<cpp11::decay_t<std::string>>(seed_text),
                                         cpp11::as_cpp<cpp11::decay_t<int>>(nsim),
                                         cpp11::as_cpp<cpp11::decay_t<SEXP>>(data)));
  END_CPP11
}

SEXP engine_design_(std::string path, cpp11::doubles numbers, bool grid, bool costs,
                    std::string for_name);
// The two flags arrive as R logicals and are converted to bool before the call.
extern "C" SEXP _occusim2_engine_design_(SEXP path, SEXP numbers, SEXP grid, SEXP costs,
                                         SEXP for_name) {
  BEGIN_CPP11
  return cpp11::as_sexp(engine_design_(cpp11::as_cpp<cpp11::decay_t<std::string>>(path),
                                       cpp11::as_cpp<cpp11::decay_t<cpp11::doubles>>(numbers),
                                       cpp11::as_cpp<cpp11::decay_t<bool>>(grid),
                                       cpp11::as_cpp<cpp11::decay_t<bool>>(costs),
                                       cpp11::as_cpp<cpp11::decay_t<std::string>>(for_name)));
  END_CPP11
}

// Through void (*)(), which every function type converts to without a warning.
template <typename Function>
DL_FUNC entry(Function* function) {
  // Works for a function of any number of SEXP parameters, so one template serves every row of the
  // table below.
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

extern "C" {
// Each row gives the name R's .Call looks up, the wrapper, and its argument count, which must
// equal that wrapper's parameter count (1, 4, 6 and 5). The all-NULL row ends the table.
static const R_CallMethodDef CallEntries[] = {
    {"_occusim2_engine_study_", entry(&_occusim2_engine_study_), 1},
    {"_occusim2_engine_design_values_", entry(&_occusim2_engine_design_values_), 4},
    {"_occusim2_engine_simulate_", entry(&_occusim2_engine_simulate_), 6},
    {"_occusim2_engine_design_", entry(&_occusim2_engine_design_), 5},
    {NULL, NULL, 0}};
}

// R calls this on loading the shared library, finding it by the name R_init_ followed by the
// library's name, so it must match the package's library name.
extern "C" attribute_visible void R_init_occusim2(DllInfo* dll) {
  R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
  // With dynamic symbols off, .Call reaches only the routines registered above, never a symbol
  // looked up by name in the library.
  R_useDynamicSymbols(dll, FALSE);
}
