# Recovery: maximum-likelihood fits, written here in R with optim, of large data sets that
# occusim2-study simulates for each model; every coefficient must lie within 4 standard errors
# (from the Hessian) of the value that made the data. The seeds are fixed, so the outcome is
# one fixed result, not a chance: at these seeds every estimate is well inside its limit, and
# a wrong link, sign, level or standardization moves an estimate many standard errors away.
#   Rscript study_recovery.R OCCUSIM2_STUDY_BINARY
args <- commandArgs(trailingOnly = TRUE)
bin <- args[1]
work <- tempfile("study-recovery-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

simulate <- function(name, study, seed) {
  writeLines(study, file.path(work, paste0(name, ".toml")))
  out <- file.path(work, name)
  status <- system2(bin, c("simulate", file.path(work, paste0(name, ".toml")), "-o", out,
                           "--seed", seed), stdout = FALSE, stderr = FALSE)
  if (status != 0) stop(name, ": occusim2-study failed")
  list(sites = read.csv(file.path(out, "sites.csv"), stringsAsFactors = FALSE),
       visits = read.csv(file.path(out, "visits.csv")),
       detections = read.csv(file.path(out, "detections.csv")),
       json = readLines(file.path(out, "study.json")))
}

# Sums of 'x' by site 1..n; 0 for a site with no value.
# 'x' may be a matrix: then its rows are summed by site, one column per column of 'x'.
by_site <- function(x, site, n) {
  x <- as.matrix(x)
  sums <- rowsum(x, site)
  out <- matrix(0, n, ncol(x))
  out[as.integer(rownames(sums)), ] <- sums
  if (ncol(x) == 1) as.vector(out) else out
}

# Fits by BFGS from 'start' (zero by default), then checks every estimate against the truth.
check <- function(name, negative_log_likelihood, truth, start = rep(0, length(truth))) {
  fit <- optim(start, negative_log_likelihood, method = "BFGS",
               hessian = TRUE, control = list(maxit = 1000, reltol = 1e-12))
  if (fit$convergence != 0) stop(name, ": optim did not converge")
  se <- sqrt(diag(solve(fit$hessian)))
  z <- (fit$par - truth) / se
  print(data.frame(model = name, coefficient = names(truth), truth = truth,
                   estimate = round(fit$par, 3), se = round(se, 3), z = round(z, 2)),
        row.names = FALSE)
  if (any(!is.finite(z)) || any(abs(z) > 4)) stop(name, ": an estimate is more than 4 SE from the truth")
}

# Occupancy with a numeric and a categorical site covariate, a visit covariate, missing visits
# and false positives.
d <- simulate("occupancy", c(
  'sites = 4000', 'visits = 4', 'missing_visits = 0.2',
  '[site_covariates]', 'forest = "normal(0, 1)"',
  'habitat = "categorical(dry = 0.5, wet = 0.3, mixed = 0.2)"',
  '[visit_covariates]', 'effort = "uniform(0.5, 2)"',
  '[occupancy]', 'intercept = 0.4', 'forest = 0.8', '"habitat=wet" = -1.2', '"habitat=mixed" = 0.3',
  '[detection]', 'intercept = -0.5', 'effort = 0.6',
  '[false_positives]', 'intercept = -3'), 101)
s <- d$sites
v <- merge(d$visits, d$detections, by = c("site", "season", "visit"))
v <- v[order(v$site, v$visit), ]
X <- cbind(1, s$forest, s$habitat == "wet", s$habitat == "mixed")
W <- cbind(1, v$effort)
site <- match(v$site, s$site)
check("occupancy", function(theta) {
  psi <- plogis(X %*% theta[1:4])
  p <- plogis(W %*% theta[5:6])
  p10 <- plogis(theta[7])
  l1 <- exp(rowsum(dbinom(v$y, 1, p, log = TRUE), site, reorder = TRUE))
  l0 <- exp(rowsum(dbinom(v$y, 1, p10, log = TRUE), site, reorder = TRUE))
  # Sites with no visit made contribute psi + 1 - psi = 1.
  seen <- sort(unique(site))
  -sum(log(psi[seen] * l1 + (1 - psi[seen]) * l0))
}, c(intercept = 0.4, forest = 0.8, `habitat=wet` = -1.2, `habitat=mixed` = 0.3,
     `p:intercept` = -0.5, `p:effort` = 0.6, `p10:intercept` = -3),
  # False positives start rarer than detections, as a fitting package constrains them.
  start = c(0, 0, 0, 0, 0, 0, -2))

# Dynamic: three seasons of three visits; a season covariate in colonization and detection, a
# site covariate in first-season occupancy and extinction.
d <- simulate("dynamic", c(
  'model = "dynamic"', 'sites = 2500', 'visits = 3', 'seasons = 3',
  '[site_covariates]', 'forest = "normal(0, 1)"',
  '[season_covariates]', 'rain = "normal(0, 1)"',
  '[occupancy]', 'intercept = 0.2', 'forest = 0.7',
  '[colonization]', 'intercept = -1', 'rain = 0.8',
  '[extinction]', 'intercept = -1.2', 'forest = -0.6',
  '[detection]', 'intercept = 0', 'rain = 0.4'), 202)
s <- d$sites
v <- merge(d$visits, d$detections, by = c("site", "season", "visit"))
N <- nrow(s)
rain <- matrix(NA, N, 3)
rain[cbind(v$site, v$season)] <- v$rain
check("dynamic", function(theta) {
  psi <- plogis(theta[1] + theta[2] * s$forest)
  p <- plogis(theta[7] + theta[8] * v$rain)
  # Probability of each season's visits given occupied (l1) or not (l0: no detection).
  l1 <- matrix(1, N, 3)
  l0 <- matrix(1, N, 3)
  for (t in 1:3) {
    w <- v$season == t
    l1[, t] <- exp(by_site(dbinom(v$y[w], 1, p[w], log = TRUE), v$site[w], N))
    l0[, t] <- as.numeric(by_site(v$y[w], v$site[w], N) == 0)
  }
  a1 <- psi * l1[, 1]
  a0 <- (1 - psi) * l0[, 1]
  for (t in 2:3) {
    gamma <- plogis(theta[3] + theta[4] * rain[, t - 1])
    eps <- plogis(theta[5] + theta[6] * s$forest)
    n1 <- (a0 * gamma + a1 * (1 - eps)) * l1[, t]
    n0 <- (a0 * (1 - gamma) + a1 * eps) * l0[, t]
    a1 <- n1
    a0 <- n0
  }
  -sum(log(a0 + a1))
}, c(intercept = 0.2, forest = 0.7, `gamma:intercept` = -1, `gamma:rain` = 0.8,
     `eps:intercept` = -1.2, `eps:forest` = -0.6, `p:intercept` = 0, `p:rain` = 0.4))

# Counts (N-mixture) with a categorical covariate in abundance and a standardized visit
# covariate in detection: the fit standardizes effort over the visits made, as the study does.
d <- simulate("counts", c(
  'model = "counts"', 'sites = 1500', 'visits = 3', 'missing_visits = 0.1', 'standardize = ["effort"]',
  '[site_covariates]', 'habitat = "categorical(dry = 0.6, wet = 0.4)"',
  '[visit_covariates]', 'effort = "uniform(1, 5)"',
  '[abundance]', 'intercept = 1', '"habitat=wet" = 0.5',
  '[detection]', 'intercept = -0.2', 'effort = 0.5'), 303)
s <- d$sites
v <- merge(d$visits, d$detections, by = c("site", "season", "visit"))
effort <- (v$effort - mean(v$effort)) / sd(v$effort)
X <- cbind(1, s$habitat == "wet")
site <- match(v$site, s$site)
Ns <- 0:80
check("counts", function(theta) {
  lambda <- exp(X %*% theta[1:2])
  p <- plogis(theta[3] + theta[4] * effort)
  # log Pr(y of site | N) for each N, then summed over N with the Poisson weights.
  logl <- by_site(matrix(dbinom(v$y, rep(Ns, each = nrow(v)), p, log = TRUE), nrow(v)), site, nrow(s))
  weights <- outer(as.vector(lambda), Ns, function(l, n) dpois(n, l))
  -sum(log(rowSums(weights * exp(logl))))
}, c(intercept = 1, `habitat=wet` = 0.5, `p:intercept` = -0.2, `p:effort` = 0.5))
cat("recovery: every coefficient within 4 standard errors\n")
