// occusim2-replicates: replicates of one occusim2 command line, each in its own directory
// with its own seed, on -j worker processes, in a directory stamped with its study; the index
// of what every replicate's status file says; --resume for what is missing, failed or stopped.
#pragma once

namespace occusim {

// The whole tool; returns its exit status.
int replicates_main(int argc, char** argv);

}  // namespace occusim
