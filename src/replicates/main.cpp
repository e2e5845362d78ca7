// occusim2-replicates: a study's replicates on every core, or one chunk of them (a Slurm task).
#include "replicates/replicates.h"

int main(int argc, char** argv) {
  return occusim::replicates_main(argc, argv);
}
