\name{occusim2}
\alias{occusim2}
\title{Run occusim2 on a command line}
\description{
Runs the installed \command{occusim2} program in a fresh temporary directory and reads what
it wrote. The directory is removed afterwards.
}
\usage{
occusim2(args, program = find_tool("occusim2", "occusim2.program", "OCCUSIM2"))
}
\arguments{
\item{args}{the words of the command line after the program's name: a character vector,
passed as it is, or a numeric vector or a list of numbers and words. Numbers are written in
full with up to 15 significant digits (\code{100000}, where \code{as.character} would write
\code{1e+05}, which the program reads as 1 when it expects a whole number); so prefer
\code{list(3, 100000, 0.5, "QUIET")} to \code{c(3, 100000, 0.5, "QUIET")}.

A run that draws at random (a negative T, \code{STOCH}, or a count run with \code{LAMBDA=})
and has no \code{SEED=} word gets one: \code{SEED=} with a seed drawn from R's own random
number generator is added at the end. So \code{set.seed} makes a script give the same data
again, and calls in a loop give different data sets. A command line with its own
\code{SEED=} leaves R's generator untouched.}
\item{program}{the program to run: the option \code{occusim2.program}, else the environment
variable \env{OCCUSIM2}, else \command{occusim2} on the \env{PATH}.}
}
\value{
A list: \code{data} (the data file, as \code{\link{read_sdh}} reads it, or the count matrix
of \code{\link{read_counts}} in a count run), \code{list} (the list file, as
\code{\link{read_inp}} reads it), \code{truth} (the true states of a \code{TRUTH} run, as
\code{\link{read_truth}} reads them, else \code{NULL}), \code{stdout} and \code{stderr} (the
console text, one element per line), \code{status} (0) and \code{seed} (the seed drawn for
the run, or \code{NULL} when none was drawn).

A run that ends with a non-zero status (a refused command line, the usage text, a file that
could not be written) is an R error of class \code{occusim2_error} whose message carries the
program's standard error text, shown whole however long (up to R's limit of 8170
characters); the condition also holds \code{status}, \code{stdout} and \code{stderr}.
}
\seealso{\code{\link{seasons}}, \code{\link{replicates}}}
\examples{
if (nzchar(Sys.which("occusim2"))) {
  run <- occusim2(c(2, 100, 0.5, 0.4, 0.6))
  run$data$freq
  run$stderr
  counts <- occusim2(list(3, 50, 0.5, "LAMBDA=4", "SEED=3", "TRUTH"))
  head(cbind(counts$data, counts$truth))
  try(occusim2(c(25, 100, 0.5, 0.5)))
}
}
