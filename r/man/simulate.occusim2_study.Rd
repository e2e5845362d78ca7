\name{simulate.occusim2_study}
\alias{simulate.occusim2_study}
\alias{print.occusim2_simulation}
\alias{print.occusim2_data}
\alias{[.occusim2_simulation}
\title{Simulate data sets of a study}
\description{
Draws \code{nsim} data sets of a study in memory with the compiled study engine. The sites,
their covariates and the visits made are the study's design, drawn once from the seed; each
data set draws new states and observations. The same study and seed give the same data as
\command{occusim2-study simulate --seed} on the study as \code{\link{write_study}} writes it.
A large request is drawn on up to four threads; each data set draws from its own stream, so
the data do not depend on the number of threads.
}
\usage{
\method{simulate}{occusim2_study}(object, nsim = 1, seed = NULL, ...)
}
\arguments{
\item{object}{a study from \code{\link{study}} or \code{\link{read_study}}.}
\item{nsim}{the number of data sets.}
\item{seed}{a whole number from 0 to 2^53 (or digits as text, up to 2^64 - 1);
\code{NULL} takes one from R's generator, so \code{\link{set.seed}} makes a script
reproducible. The seed used is the attribute \code{"seed"} of the result.}
\item{...}{not used.}
}
\value{
A list of class \code{occusim2_simulation} of \code{nsim} data sets, each a list of class
\code{occusim2_data}:
\item{y}{the observations, a sites x visits integer matrix (seasons side by side in a dynamic
study), \code{NA} for a visit not made; 0/1, or counts.}
\item{site_covs}{a data frame of the site covariates, one row per site.}
\item{obs_covs}{a data frame of the visit covariates, one row per site and visit, site by
site (the order fitting packages use), \code{NA} for a visit not made.}
\item{n_primary}{the number of seasons.}
\item{truth}{the true states: \code{z} (a vector, or a sites x seasons matrix), and \code{N}
for counts.}
\item{season_covs}{dynamic studies: the season covariates, one row per site and season.}
}
\examples{
s <- study(sites = 100, visits = 4, missing_visits = 0.1,
           site_covariates = list(forest = "normal(0, 1)"),
           visit_covariates = list(effort = "uniform(0.5, 2)"),
           occupancy = ~ forest, detection = ~ effort,
           coefficients = list(occupancy = c("(Intercept)" = 0.4, forest = 0.8),
                               detection = c("(Intercept)" = -0.5, effort = 0.6)))
set.seed(1)
sets <- simulate(s, nsim = 10)
sets
x <- sets[[1]]
dim(x$y)
head(x$obs_covs)
mean(x$truth$z)
}
