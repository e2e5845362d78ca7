\name{power}
\alias{power}
\alias{sites_needed}
\alias{design_grid}
\alias{cheapest_design}
\alias{plot.occusim2_grid}
\title{Standard errors and power of a study's coefficients}
\description{
Plans a study from the expected Fisher information of its coefficients, computed by the
compiled study engine, exactly where it can be and otherwise over a fixed sample (the same
answer at every run). The tables are those of \command{occusim2-study design}, with the
parameters named \code{"block:name"} as R names the coefficients.
\code{power} gives each coefficient's standard error and the power of the two-sided Wald test
of it being 0; \code{sites_needed} adds the fewest sites for a power; \code{design_grid}
gives a grid of numbers of sites and visits, which \code{plot} draws as power against sites,
one line per number of visits; \code{cheapest_design} finds the design of least standard
error within a budget, or the cheapest one with a power.
}
\usage{
power(study, alpha = 0.05, sites = NULL)
sites_needed(study, power = 0.8, alpha = 0.05)
design_grid(study, sites, visits = NULL, alpha = 0.05)
cheapest_design(study, budget = NULL, costs, coefficient, power = NULL, alpha = 0.05)
\method{plot}{occusim2_grid}(x, parameter = NULL, ...)
}
\arguments{
\item{study}{a study from \code{\link{study}} or \code{\link{read_study}}.}
\item{alpha}{the level of the test.}
\item{sites}{\code{power}: a number of sites in place of the study's own.
\code{design_grid}: numbers of sites in steps of one size, as \code{seq(50, 300, by = 50)}.}
\item{power}{the power wanted.}
\item{visits}{consecutive numbers of visits per season, as \code{2:6}; the study's own when
\code{NULL}.}
\item{budget}{the most the design may cost.}
\item{costs}{\code{c(site = , visit = , first_visit = )}: the cost of a site, of a visit, and
of the first visit of a season (that of a visit unless given).}
\item{coefficient}{the coefficient planned for, as \code{"occupancy:forest"} or
\code{"forest"}.}
\item{x}{a table of \code{design_grid}.}
\item{parameter}{the parameter to draw; the first that is not an intercept when \code{NULL}.}
\item{...}{passed to \code{\link[graphics]{plot}}.}
}
\value{
A data frame: \code{parameter}, \code{value}, \code{se}, \code{z}, \code{power} (and
\code{sites_needed}); \code{sites}, \code{visits}, \code{parameter}, \code{se}, \code{power}
for a grid; \code{sites}, \code{visits}, \code{cost}, \code{parameter}, \code{se},
\code{power} for the cheapest design. The attribute \code{"summary"} holds the engine's
summary: how the information was computed. A mistake is an error of class
\code{occusim2_error}.
}
\examples{
s <- study(sites = 120, visits = 4,
           site_covariates = list(forest = "normal(0, 1)",
                                  habitat = "categorical(dry = 0.5, wet = 0.3, mixed = 0.2)"),
           occupancy = ~ forest + habitat,
           coefficients = list(
             occupancy = c("(Intercept)" = 0.4, forest = 0.8, habitatwet = -1.2,
                           habitatmixed = 0.3),
             detection = c("(Intercept)" = -0.5)))
power(s)
sites_needed(s, power = 0.8)
grid <- design_grid(s, sites = seq(50, 300, by = 25), visits = 3:6)
plot(grid, parameter = "occupancy:forest")
cheapest_design(s, budget = 10000, costs = c(site = 100, visit = 20),
                coefficient = "occupancy:forest")
}
