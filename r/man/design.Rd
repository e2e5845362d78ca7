\name{design}
\alias{design}
\title{Standard errors of a survey design}
\description{
Runs the survey-design tool \command{occusim2-design} on a model and design given as an
\command{occusim2} command line, and reads its tables: the asymptotic standard error of each
estimated parameter for the design's number of sites, and on request the number of sites
needed for a target standard error, the power of a test of psi and the trade-off of sites
against visits for a budget.
}
\usage{
design(args, target_se = NULL, null = NULL, alpha = NULL, budget = NULL,
       first_visit_cost = NULL, visits = NULL, constant = NULL,
       tool = find_tool("occusim2-design", "occusim2.design", "OCCUSIM2_DESIGN"))
}
\arguments{
\item{args}{the \command{occusim2} command line of the design, as for \code{\link{occusim2}}.}
\item{target_se}{\code{--target-se}: the standard error of psi to reach, or a text
\code{"NAME=VALUE"} for another parameter.}
\item{null, alpha}{\code{--null}, \code{--alpha}: the power of the two-sided Wald test of
psi = \code{null} at level \code{alpha} (the tool's default 0.05).}
\item{budget, first_visit_cost, visits}{\code{--budget}, \code{--first-visit-cost},
\code{--visits}: the standard error of psi for each number of visits from \code{visits[1]}
to \code{visits[2]} within a budget of visits (single season, constant p). \code{visits} is
one whole number or two, the fewest and the most; the others are one number each. An
argument of another kind is an error that names it.}
\item{constant}{\code{--constant}: names of per-occasion blocks (\code{"p"}, \code{"eps"},
...) estimated as one shared parameter.}
\item{tool}{the design tool: the option \code{occusim2.design}, else the environment
variable \env{OCCUSIM2_DESIGN}, else \command{occusim2-design} on the \env{PATH}.}
}
\value{
A data frame of the tool's first table, one row per estimated parameter, with the columns
\code{parameter}, \code{value}, \code{se} and \code{cv}. The other answers are attributes of
it (\code{NULL} when not asked for): \code{sites_needed} and \code{power} (numbers),
\code{budget} (a data frame with the columns \code{visits}, \code{sites} and \code{se_psi})
and \code{best_visits} (the number of visits of the smallest standard error); with
\code{target_se} and \code{visits} but no budget, \code{target} (a data frame with the columns
\code{visits}, \code{sites_needed} and \code{cost}) and \code{cheapest_visits}; and
\code{summary}, the tool's standard error lines. A refused design is an error of class
\code{occusim2_error} carrying the tool's message.
}
\examples{
if (nzchar(Sys.which("occusim2-design"))) {
  plan <- design(c(4, 60, 0.4, 0.3, 0.3, 0.3, 0.3), constant = "p", target_se = 0.05,
                 budget = 400, first_visit_cost = 2)
  plan
  attr(plan, "sites_needed")
  attr(plan, "budget")
}
}
