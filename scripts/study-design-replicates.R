# The comparison of docs/study-design.md: simulate replicates of the example study with
# occusim2-study simulate, fit each by maximum likelihood (optim over the occupancy likelihood
# with the study's covariates), and count the Wald tests of each coefficient significant at 5%.
#   Rscript scripts/study-design-replicates.R OCCUSIM2_STUDY STUDY.toml REPLICATES SEED
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 4) {
  stop("usage: study-design-replicates.R OCCUSIM2_STUDY STUDY.toml REPLICATES SEED")
}
tool <- args[1]
study <- args[2]
replicates <- as.integer(args[3])
seed <- args[4]
out <- tempfile("replicates")
on.exit(unlink(out, recursive = TRUE))
status <- system2(tool, c("simulate", study, "-o", out, "--seed", seed, "--replicates",
                          replicates), stdout = FALSE, stderr = FALSE)
if (status != 0) stop("occusim2-study simulate failed with status ", status)
sites <- read.csv(file.path(out, "sites.csv"))
visits <- read.csv(file.path(out, "visits.csv"))
detections <- read.csv(file.path(out, "detections.csv"))

# Design matrices: psi on forest and habitat (dry the reference), p on effort.
X <- cbind(1, sites$forest, sites$habitat == "wet", sites$habitat == "mixed")
row <- match(visits$site, sites$site)
W <- cbind(1, visits$effort)

negative_log_likelihood <- function(theta, y) {
  psi <- plogis(drop(X %*% theta[1:4]))
  p <- plogis(drop(W %*% theta[5:6]))
  # log Pr(y | occupied) per site, and whether the site was ever detected; a site without a
  # visit made adds nothing.
  log_occupied <- rowsum(dbinom(y, 1, p, log = TRUE), row, reorder = TRUE)
  detected <- rowsum(y, row, reorder = TRUE) > 0
  at <- as.integer(rownames(log_occupied))
  l <- numeric(length(psi))
  l[at] <- ifelse(detected, log(psi[at]) + log_occupied,
                  log(psi[at] * exp(log_occupied) + 1 - psi[at]))
  -sum(l)
}

names <- c("occupancy:intercept", "occupancy:forest", "occupancy:habitat=wet",
           "occupancy:habitat=mixed", "detection:intercept", "detection:effort")
significant <- numeric(6)
estimates <- NULL
for (r in seq_len(replicates)) {
  y <- detections$y[detections$replicate == r]
  fit <- optim(c(0.4, 0.8, -1.2, 0.3, -0.5, 0.6), negative_log_likelihood, y = y,
               method = "BFGS", hessian = TRUE, control = list(maxit = 500, reltol = 1e-12))
  covariance <- tryCatch(solve(fit$hessian), error = function(e) NULL)
  if (fit$convergence != 0 || is.null(covariance) || any(diag(covariance) <= 0)) next
  estimates <- rbind(estimates, fit$par)
  significant <- significant + (abs(fit$par / sqrt(diag(covariance))) > qnorm(0.975))
}
fitted <- nrow(estimates)
share <- significant / fitted
result <- data.frame(parameter = names, mean = colMeans(estimates),
                     sd = apply(estimates, 2, sd), share_significant = share,
                     binomial_se = sqrt(share * (1 - share) / fitted))
cat(sprintf("%d replicates, %d fitted\n", replicates, fitted))
print(format(result, digits = 3), row.names = FALSE)
