\name{as_unmarked}
\alias{as_unmarked}
\title{A simulated data set as an unmarked frame}
\description{
Turns one data set of \code{\link[=simulate.occusim2_study]{simulate}} into the frame of the
\pkg{unmarked} package that fits its model: \code{unmarkedFrameOccu} (occupancy),
\code{unmarkedFrameOccuFP} (with false positives), \code{unmarkedMultFrame} (dynamic) or
\code{unmarkedFramePCount} (counts). \pkg{unmarked} is suggested, not required.
}
\usage{
as_unmarked(x)
}
\arguments{
\item{x}{one data set, as \code{simulate(study)[[1]]}.}
}
\value{The unmarked frame; an error of class \code{occusim2_error} when \pkg{unmarked} is not
installed.}
\examples{
s <- study(sites = 100, visits = 4, site_covariates = list(forest = "normal(0, 1)"),
           occupancy = ~ forest,
           coefficients = list(occupancy = c("(Intercept)" = 0.4, forest = 0.8),
                               detection = c("(Intercept)" = -0.5)))
x <- simulate(s, seed = 1)[[1]]
if (requireNamespace("unmarked", quietly = TRUE)) {
  frame <- as_unmarked(x)
  unmarked::occu(~ 1 ~ forest, frame)
}
}
