\name{replicates}
\alias{replicates}
\title{Run many replicates of one command line}
\description{
Runs the replicate tool \command{occusim2-replicates}: replicate i (from 0) of \code{args}
runs with \code{SEED=seed + i} in the directory \code{dir/repNNNNNN}, \code{jobs} at a time
in the tool's worker processes; then reads the tool's index.
}
\usage{
replicates(n, args, seed = NULL, dir = tempfile("occusim2-replicates-"),
           jobs = NULL, program = find_tool("occusim2", "occusim2.program", "OCCUSIM2"),
           tool = find_tool("occusim2-replicates", "occusim2.replicates",
                            "OCCUSIM2_REPLICATES"))
}
\arguments{
\item{n}{the number of replicates.}
\item{args}{the command line, as for \code{\link{occusim2}}; give a negative T (or
\code{STOCH}) so that the replicates differ.}
\item{seed}{the seed of replicate 0; by default one drawn from R's own random number
generator, so that \code{set.seed} repeats the replicates and successive calls differ.}
\item{dir}{the output directory; it must not hold replicates yet. The replicates stay there.}
\item{jobs}{replicates run at the same time (default: one per core).}
\item{program}{the \command{occusim2} program that the tool runs.}
\item{tool}{the replicate tool: the option \code{occusim2.replicates}, else the environment
variable \env{OCCUSIM2_REPLICATES}, else \command{occusim2-replicates} on the \env{PATH}.}
}
\value{
The index as a data frame, one row per replicate: \code{directory}, \code{seed},
\code{status} (text: the exit status, or \code{"missing"}) and \code{path} (the replicate's
directory). The attributes \code{dir} and \code{stderr} hold the output directory and the
tool's standard error lines. Replicates that failed give a warning; a tool that could not
run them (a bad option, a directory that holds replicates) gives an error. An argument of
the wrong kind (\code{n}, \code{seed} or \code{jobs} not one whole number, \code{dir} not
one path) is an error that names it.
}
\examples{
if (nzchar(Sys.which("occusim2-replicates"))) {
  index <- replicates(5, list(-4, 60, 0.4, 0.5, 0.5, 0.5, 0.5, "QUIET"), seed = 1000)
  sapply(index$path, function(d) mean(detection_matrix(read_sdh(file.path(d, "occusim.sdh")))))
}
}
