// The modern help (--help, -h) and the version line (--version) of occusim2.
#pragma once

namespace occusim {

// Prints the help or the version on the standard output when 'word' asks for one and returns
// true; returns false, printing nothing, for any other word.
bool print_help_or_version(const char* word);

}  // namespace occusim
