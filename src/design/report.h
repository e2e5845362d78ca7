// occusim2-design over its command line: the tool's help, its table of standard errors and
// the lines its options ask for, and the model's summary.
#pragma once

namespace occusim {

// The whole tool over its command line; returns the exit status.
int design_main(int argc, char** argv);

}  // namespace occusim
