\name{seasons}
\alias{seasons}
\title{Command line of seasons with several visits}
\description{
Builds the \command{occusim2} command line of S seasons of K visits each: the multi-season
layout over T = S K occasions, with the detection probability of every visit, and
extinction and colonization only between seasons (0 between the visits of one season), so
that occupancy is closed within a season.
}
\usage{
seasons(sites, psi, p, eps, gam, seasons = NULL, stochastic = TRUE, seed = NULL,
        options = character())
}
\arguments{
\item{sites}{the number of sites N.}
\item{psi}{occupancy in the first season.}
\item{p}{detection probability of each visit: a vector of K values, the same in every
season, or a matrix of S rows (seasons) and K columns (visits).}
\item{eps, gam}{extinction and colonization between season s and season s + 1, one value
per change of season (S - 1 values; one value serves all).}
\item{seasons}{the number of seasons S (default: the rows of a matrix \code{p}, else one more
than the values of \code{eps}).}
\item{stochastic}{\code{TRUE} for one random study (a negative T), \code{FALSE} for the
expected frequencies.}
\item{seed}{\code{SEED=} word added after the values, or \code{NULL} (\code{\link{occusim2}}
then draws one from R's own generator).}
\item{options}{option words added at the end, such as \code{"SIMTYPE"}, \code{"TRUTH"} or
\code{"QUIET"}.}
}
\value{
A character vector: T, N, psi, the T detection values, the T - 1 extinction values and the
T - 1 colonization values (the value after occasion k is the season's eps or gam when k is
a multiple of K, else 0), then the seed and option words; ready for \code{\link{occusim2}}
or \code{\link{replicates}}. A tree run holds at most 24 occasions; give \code{"SIMTYPE"}
for more. An argument of the wrong kind (\code{sites} or \code{seasons} not one number,
\code{p} empty, probabilities outside 0 to 1, \code{stochastic} not \code{TRUE} or
\code{FALSE}) is an error that names it.
}
\examples{
args <- seasons(100, 0.6, c(0.3, 0.4, 0.5), eps = c(0.1, 0.2), gam = c(0.05, 0.15), seed = 7)
args
if (nzchar(Sys.which("occusim2"))) {
  run <- occusim2(c(args, "SIMTYPE", "TRUTH", "QUIET"))
  colMeans(run$truth[-1])
}
}
