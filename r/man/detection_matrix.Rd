\name{detection_matrix}
\alias{detection_matrix}
\alias{history_table}
\title{Detection matrix and table of histories}
\description{
\code{detection_matrix} turns the history characters of a data file into integers;
\code{history_table} gives each distinct history with its frequency.
}
\usage{
detection_matrix(sdh)
history_table(sdh)
}
\arguments{
\item{sdh}{a data file as \code{\link{read_sdh}} returns it (anything else is an error
that names \code{sdh}).}
}
\value{
\code{detection_matrix}: an integer matrix with one row per data row and one column per
position; \code{NA} for the \code{.} of \code{P0MISS}. In a stochastic tree run or a
site-by-site run each row is a site (repeated \code{NOBS} times), so this is the
sites-by-occasions detection matrix; in a deterministic run each row is a history whose
expected frequency is \code{sdh$freq}.

\code{history_table}: a data frame with the columns \code{history} and \code{freq}, sorted
by history: the number of rows that carry it in a stochastic file, the sum of its expected
frequencies in a deterministic file (multistate files hold one row per true state behind an
observed history).
}
\examples{
if (nzchar(Sys.which("occusim2"))) {
  run <- occusim2(c(2, 100, 0.5, 0.4, 0.6, "QUIET"))
  detection_matrix(run$data)
  history_table(run$data)
}
}
