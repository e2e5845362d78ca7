// occusim2-design: standard errors, sites needed and power of a survey design.
#include "design/report.h"

int main(int argc, char** argv) {
  return occusim::design_main(argc, argv);
}
