// The expected information of one site of a study's design: exactly over a sites table's rows,
// over the levels of categorical covariates, over Gauss quadrature of normal and uniform ones
// (converged to 1e-10) and over the number of visits made where visits go missing; over a
// fixed sample of at least 10^5 drawn sites where a visit or season covariate is drawn. Also
// the mean occupancy of the first and last season, for the trend of a dynamic study.
#pragma once

#include <Eigen/Dense>
#include <string>

#include "study/information.h"
#include "study/study.h"

namespace occusim::study {

struct StudyInformation {
  Shape shape;
  Coefficients coefficients;
  Information information;  // of one site
  std::string method;       // how the expectation was taken, for the summary
  // Dynamic studies: the mean over the design's sites of psi in the first and last season,
  // with their gradients in the coefficients.
  double psi_first = 0, psi_last = 0;
  Eigen::VectorXd psi_first_gradient, psi_last_gradient;
};

// The information of one site of 'study' with 'visits' visits per season (0: the study's
// own). Throws StudyError as draw_design does.
StudyInformation study_information(const Study& study, int visits = 0);

}  // namespace occusim::study
