#!/usr/bin/env Rscript
# The speed of the R package's simulate(study, nsim = 1000) for 200 sites x 5 visits with a
# site covariate and a visit covariate, against the same 1000 data sets (y, site and visit
# covariates, true states) made in vectorised base R (rbinom, plogis) and against calling the
# program (occusim2-study simulate, its files read back and reshaped). Each time is the median
# of ROUNDS rounds, each round timing all three in turn, so the machine's drift cancels in the
# ratios.
#   Rscript bench/r_simulate_bench.R OCCUSIM2_STUDY [ROUNDS]
suppressPackageStartupMessages(library(occusim2))
args <- commandArgs(trailingOnly = TRUE)
program <- args[1]
rounds <- if (length(args) > 1) as.integer(args[2]) else 5L
sites <- 200L
visits <- 5L
nsim <- 1000L

s <- study(sites = sites, visits = visits,
           site_covariates = list(forest = "normal(0, 1)"),
           visit_covariates = list(effort = "uniform(0.5, 2)"),
           occupancy = ~ forest, detection = ~ effort,
           coefficients = list(occupancy = c("(Intercept)" = 0.4, forest = 0.8),
                               detection = c("(Intercept)" = -0.5, effort = 0.6)))

engine <- function() simulate(s, nsim = nsim, seed = 1)

# The vectorised base R a user would write: the design once, then every replicate's states
# and detections in one call each, split into the same list of data sets.
base_r <- function() {
  forest <- rnorm(sites)
  effort <- runif(sites * visits, 0.5, 2)
  site_covs <- data.frame(forest = forest)
  obs_covs <- data.frame(effort = effort)
  psi <- plogis(0.4 + 0.8 * forest)
  p <- matrix(plogis(-0.5 + 0.6 * effort), sites, visits, byrow = TRUE)
  z <- matrix(rbinom(sites * nsim, 1L, psi), sites, nsim)
  y <- rbinom(sites * visits * nsim, 1L, as.vector(p) * z[rep(seq_len(sites), visits), ])
  dim(y) <- c(sites, visits, nsim)
  lapply(seq_len(nsim), function(r) {
    list(y = y[, , r], site_covs = site_covs, obs_covs = obs_covs, n_primary = 1L,
         truth = list(z = z[, r]))
  })
}

# The program in a temporary folder, its long tables read back into the same list.
program_run <- function() {
  dir <- tempfile("bench-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  write_study(s, file.path(dir, "study.toml"))
  status <- system2(program, c("simulate", file.path(dir, "study.toml"), "-o",
                               file.path(dir, "out"), "--seed", "1", "--replicates", nsim),
                    stdout = FALSE, stderr = FALSE)
  stopifnot(status == 0)
  site_covs <- utils::read.csv(file.path(dir, "out", "sites.csv"))
  obs <- utils::read.csv(file.path(dir, "out", "visits.csv"))
  d <- utils::read.csv(file.path(dir, "out", "detections.csv"))
  t <- utils::read.csv(file.path(dir, "out", "truth.csv"))
  obs_covs <- data.frame(effort = obs$effort)
  y <- array(NA_integer_, c(sites, visits, nsim))
  y[cbind(d$site, d$visit, d$replicate)] <- d$y
  z <- matrix(NA_integer_, sites, nsim)
  z[cbind(t$site, t$replicate)] <- t$z
  lapply(seq_len(nsim), function(r) {
    list(y = y[, , r], site_covs = site_covs[, "forest", drop = FALSE], obs_covs = obs_covs,
         n_primary = 1L, truth = list(z = z[, r]))
  })
}

# The three agree on what they make: the same data from the engine and the program.
a <- engine()
b <- program_run()
stopifnot(identical(a[[17]]$y, b[[17]]$y), identical(a[[1000]]$truth$z, b[[1000]]$truth$z))
stopifnot(identical(dim(base_r()[[3]]$y), dim(a[[3]]$y)))

# The time of one call, from 'calls' calls in a row: the clock ticks in milliseconds, and a
# call of the engine takes a few.
time_of <- function(f, calls) {
  gc()
  unname(system.time(for (k in seq_len(calls)) f())["elapsed"]) / calls
}
times <- replicate(rounds, c(engine = time_of(engine, 50), base_r = time_of(base_r, 5),
                             program = time_of(program_run, 1)))
median_of <- apply(times, 1, median)
cat(sprintf("simulate(study, nsim = %d), %d sites x %d visits, median of %d rounds\n", nsim,
            sites, visits, rounds))
cat(sprintf("  engine in memory:      %8.4f s\n", median_of[["engine"]]))
cat(sprintf("  vectorised base R:     %8.4f s   ratio %6.1fx (target at least 10x)\n",
            median_of[["base_r"]], median_of[["base_r"]] / median_of[["engine"]]))
cat(sprintf("  program and files:     %8.4f s   ratio %6.1fx (target at least 20x)\n",
            median_of[["program"]], median_of[["program"]] / median_of[["engine"]]))
