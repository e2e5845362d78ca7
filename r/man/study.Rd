\name{study}
\alias{study}
\alias{print.occusim2_study}
\title{A study from R objects}
\description{
Builds a study for the compiled study engine from data frames, distributions and formulas.
Each block of coefficients has a one-sided formula that goes through R's own
\code{\link[stats]{model.matrix}}, so the coefficients are named as R and the fitting packages
name them: \code{"(Intercept)"}, \code{"forest"}, \code{"habitatwet"},
\code{"forest:habitatwet"}. Factors, interactions and transformations such as
\code{I(forest^2)} are taken where the covariates' values are known (a data frame); with drawn
covariates a formula names covariates and factors only.
}
\usage{
study(sites, visits = NULL, seasons = 1, model = c("occupancy", "dynamic", "counts"),
      occupancy = ~1, detection = ~1, colonization = ~1, extinction = ~1,
      abundance = ~1, false_positives = NULL, coefficients,
      site_covariates = NULL, visit_covariates = NULL, season_covariates = NULL,
      missing_visits = 0, standardize = NULL)
}
\arguments{
\item{sites}{a number of sites, whose covariates are drawn as \code{site_covariates} says, or
a data frame with one row per site and its covariates as columns (an optional column
\code{site} holds the site ids).}
\item{visits}{visits per season; left out when \code{visit_covariates} is a data frame, whose
largest visit it is.}
\item{seasons}{seasons (more than 1 with \code{model = "dynamic"}); left out when
\code{season_covariates} is a data frame.}
\item{model}{\code{"occupancy"}, \code{"dynamic"} (colonization and extinction between
seasons) or \code{"counts"} (N-mixture: \code{abundance} on the log scale).}
\item{occupancy, detection, colonization, extinction, abundance, false_positives}{one-sided
formulas of each block's linear predictor (logit link; log for \code{abundance}).
\code{false_positives} adds a false-positive detection probability to an occupancy or
dynamic study.}
\item{coefficients}{a list with one named numeric vector per block of the model, named as the
columns of the block's model matrix. A missing or unknown name is an error that lists the
expected names.}
\item{site_covariates, visit_covariates, season_covariates}{a named list of distributions,
each a text such as \code{"normal(0, 1)"}, \code{"uniform(0.5, 2)"} or
\code{"categorical(dry = 0.5, wet = 0.3, mixed = 0.2)"} (levels and their shares, the first
the reference); or, for visits and seasons, a data frame with the columns \code{site},
\code{visit} (and \code{season} in a dynamic study), then the covariates. A data frame of
visits lists the visits made.}
\item{missing_visits}{the share of visits not made, drawn visit by visit, or a logical matrix
of sites x (seasons * visits), \code{TRUE} where a visit is not made.}
\item{standardize}{names of numeric covariates the engine centres and scales before use.}
}
\value{
An object of class \code{occusim2_study}: the text of its study file and of the tables it
names, the coefficients (\code{$coefficients}, a list by block with R's names) and the
engine's reading of it. \code{\link{write_study}} writes it for \command{occusim2-study};
\code{\link[=simulate.occusim2_study]{simulate}} draws data sets and \code{\link{power}} plans.
Mistakes are errors of class \code{occusim2_error} whose \code{argument} names the argument;
a refusal of the engine keeps the engine's own message.
}
\examples{
s <- study(sites = 120, visits = 4, missing_visits = 0.1,
           site_covariates = list(forest = "normal(0, 1)",
                                  habitat = "categorical(dry = 0.5, wet = 0.3, mixed = 0.2)"),
           visit_covariates = list(effort = "uniform(0.5, 2)"),
           occupancy = ~ forest + habitat, detection = ~ effort,
           coefficients = list(
             occupancy = c("(Intercept)" = 0.4, forest = 0.8, habitatwet = -1.2,
                           habitatmixed = 0.3),
             detection = c("(Intercept)" = -0.5, effort = 0.6)))
s

# Real sites with an interaction: its values go into the sites table.
ponds <- data.frame(forest = c(-1, 0.2, 1.4, 0.3),
                    habitat = factor(c("dry", "wet", "wet", "dry")))
study(sites = ponds, visits = 3, occupancy = ~ forest * habitat,
      coefficients = list(occupancy = c("(Intercept)" = 0, forest = 1, habitatwet = 0.5,
                                        "forest:habitatwet" = -0.5),
                          detection = c("(Intercept)" = 0)))
}
