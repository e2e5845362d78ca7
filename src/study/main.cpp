// occusim2-study: simulate and plan occupancy studies described in a study file.
#include "study/cli.h"

int main(int argc, char** argv) {
  return occusim::study::study_main(argc, argv);
}
