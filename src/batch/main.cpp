// occusim2-batch: consecutive replicates of one occusim2 command line in one process.
#include "batch/batch.h"

int main(int argc, char** argv) {
  return occusim::batch_main(argc, argv);
}
