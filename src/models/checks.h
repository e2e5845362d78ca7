// The command line's words and values, checked once before a run touches any file: the one
// table of option keywords, what counts as a number, and the refusals of mistakes that would
// otherwise run to a plausible wrong data set.
#pragma once

namespace occusim {

// What the driver has read from the command line by its check step.
struct CommandLine {
  int argc = 0;
  char** argv = nullptr;
  int T = 0;             // occasions, |argument 1|
  double N = 0.0;        // argument 2
  double lambda = -1.0;  // LAMBDA= value; the count model runs when it is above 0
  int first_option = 0;  // lowest index of an option word, or argc
};

// A word is a number when the standard conversion consumes all of it (leading blanks allowed):
// "1e3", "0x1p4", "inf" and "nan" are numbers; "0,3", "30%", "1e" and "" are not.
bool is_number(const char* word);
// A word that holds an option keyword and so lowers the first option index.
bool is_option(const char* word);

// Refuses a probability outside 0 to 1 (or not a number) read from argument 'arg', named
// 'what' in the message; with 'unsurveyed_ok' a value of 0 or less is accepted (P0MISS).
// Returns 1 after the refusal, else 0.
int check_probability(char** argv, int arg, const char* what, bool unsurveyed_ok = false);

// Every check of the words and of the driver's own layouts (the multistate models check
// their values in check_multistate and check_multistate2); reads the run settings of the
// option scan. Returns 1 after printing the refusal, else 0.
int check_arguments(const CommandLine& line);

}  // namespace occusim
