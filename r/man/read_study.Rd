\name{read_study}
\alias{read_study}
\alias{write_study}
\title{Read and write study files}
\description{
\code{read_study} reads a study file of \command{occusim2-study} (TOML) with the tables it
names, checked by the engine's own reader. \code{write_study} writes a study, with its tables
beside it, so that R and the command-line tool share studies: \command{occusim2-study simulate}
with a seed gives the data \code{simulate(study, seed = )} gives.
}
\usage{
read_study(path)
write_study(study, path, overwrite = FALSE)
}
\arguments{
\item{path}{the study file.}
\item{study}{a study from \code{\link{study}} or \code{read_study}.}
\item{overwrite}{whether the study file and its tables may replace existing files.}
}
\value{
\code{read_study}: an \code{occusim2_study}, its coefficients named as the study file names
them (\code{"intercept"}, \code{"habitat=wet"}). \code{write_study}: \code{path}, invisibly.
A mistake in the file is an error of class \code{occusim2_error} with the engine's message
(\code{FILE:LINE: ...}).
}
\examples{
s <- study(sites = 50, visits = 3, site_covariates = list(forest = "normal(0, 1)"),
           occupancy = ~ forest,
           coefficients = list(occupancy = c("(Intercept)" = 0, forest = 1),
                               detection = c("(Intercept)" = 0)))
path <- file.path(tempfile(), "study.toml")
write_study(s, path)
writeLines(readLines(path))
read_study(path)
}
