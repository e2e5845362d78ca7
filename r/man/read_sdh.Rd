\name{read_sdh}
\alias{read_sdh}
\alias{read_counts}
\alias{read_inp}
\alias{read_truth}
\title{Read the files that occusim2 writes}
\description{
\code{read_sdh} reads a data file (\file{occusim.sdh}) with a header line; \code{read_counts}
the data file of a count run (\code{LAMBDA=}), which has none; \code{read_inp} the list file
(\file{occusim.inp}); \code{read_truth} the true states of a \code{TRUTH} run
(\file{occusim.truth}).
}
\usage{
read_sdh(path = "occusim.sdh")
read_counts(path = "occusim.sdh")
read_inp(path = "occusim.inp")
read_truth(path = "occusim.truth")
}
\arguments{
\item{path}{the file to read.}
}
\value{
\code{read_sdh}: a list with \code{occasions} (the second field of the header line: T, or
T times M in a multi-method run), \code{histories} (a character matrix, one row per data
row and one column per position: \code{"0"}, \code{"1"}, \code{"."} with \code{P0MISS},
the digits 0 to 3 of two species, or observed states), \code{freq} (the expected
frequency of each row in a deterministic run, else \code{NULL}) and \code{covariates} (a
data frame of the site covariates of a site-by-site run with \code{NCOVS}, else
\code{NULL}). It stops on a count file, and on a file cut short (one whose last line has no
end, or whose rows, closing lines or covariate values stop early, as when a copy or a run
broke off), with an error that names the file.

\code{read_counts}: an integer matrix of counts, one row per site, one column per occasion.
A file cut inside a row (its last line has no end) or a row that is not counts is an error
that names the file.

\code{read_inp}: a data frame with the columns \code{history} (text) and \code{freq} (the
expected or simulated frequency; in site-by-site runs the number of rows, \code{NOBS}).
Multistate runs list one history once for each true state behind it.

\code{read_truth}: an integer data frame with the column \code{site} (from 1) and either
\code{occupied1} ... \code{occupiedT} (the true occupancy state at each occasion) and, with
\code{SSOCC}, \code{available1} ... \code{availableT}, or, in a count run,
\code{abundance}.
}
\seealso{\code{\link{occusim2}}, \code{\link{detection_matrix}}}
\examples{
if (nzchar(Sys.which("occusim2"))) {
  dir <- tempfile()
  dir.create(dir)
  old <- setwd(dir)
  system2("occusim2", c("-3", "10", "0.5", "0.6", "0.7", "0.8", "SIMTYPE", "SEED=1",
                        "TRUTH", "QUIET"))
  str(read_sdh())
  read_inp()
  read_truth()
  setwd(old)
}
}
