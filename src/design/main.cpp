// occusim2-design: standard errors, sites needed and power of a survey design.
#include "design/design.h"

int main(int argc, char** argv) {
  return occusim::design_main(argc, argv);
}
