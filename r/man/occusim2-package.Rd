\name{occusim2-package}
\alias{occusim2-package}
\docType{package}
\title{Run the occusim2 simulator and read its occupancy data}
\description{
Runs the installed \command{occusim2} program and its tools from R and reads the files they
write. \code{\link{occusim2}} runs one command line; \code{\link{seasons}} builds the command
line of seasons with several visits; \code{\link{replicates}} runs many stochastic
replicates; \code{\link{design}} asks the survey-design tool for standard errors. The readers
\code{\link{read_sdh}}, \code{\link{read_counts}}, \code{\link{read_inp}} and
\code{\link{read_truth}} read the data file, the list file and the true states, and
\code{\link{detection_matrix}} and \code{\link{history_table}} turn the data into a matrix or
a table of histories. These runners use base R; the programs must be installed
(\command{cmake --install}), or named with the options \code{occusim2.program},
\code{occusim2.replicates} and \code{occusim2.design}.

The study engine is compiled into the package and needs no program: \code{\link{study}}
builds a study from data frames and formulas (or \code{\link{read_study}} reads a study
file), \code{\link[=simulate.occusim2_study]{simulate}} draws its data sets in memory, shaped
for the fitting packages (\code{\link{as_unmarked}}), and \code{\link{power}},
\code{\link{sites_needed}}, \code{\link{design_grid}} and \code{\link{cheapest_design}} plan
it. Every refusal is an error of class \code{occusim2_error}.
}
\keyword{package}
