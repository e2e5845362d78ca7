#!/usr/bin/env Rscript
# The vectorised base R a user would write instead of occusim2-study simulate, as the peer of
# its speed target: the same study (10^6 sites x 10 visits; forest normal, habitat
# categorical, effort per visit, a tenth of the visits missing) and the same four tables in
# the working directory, written with data.table's fwrite (R's own random numbers).
#   Rscript bench/study_peer.R [SITES]
suppressPackageStartupMessages(library(data.table))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0) as.integer(args[1]) else 1000000L
J <- 10L
set.seed(1)

forest <- rnorm(n)
habitat <- sample(c("dry", "wet", "mixed"), n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
site <- rep(seq_len(n), each = J)
visit <- rep(seq_len(J), n)
made <- runif(n * J) >= 0.1
effort <- runif(n * J, 0.5, 2)
psi <- plogis(0.4 + 0.8 * forest - 1.2 * (habitat == "wet") + 0.3 * (habitat == "mixed"))
z <- rbinom(n, 1, psi)
p <- plogis(-0.5 + 0.6 * effort)
y <- rbinom(n * J, 1, z[site] * p)

fwrite(data.table(site = seq_len(n), forest = forest, habitat = habitat), "sites.csv")
fwrite(data.table(site = site[made], season = 1L, visit = visit[made], effort = effort[made]),
       "visits.csv")
fwrite(data.table(replicate = 1L, site = site[made], season = 1L, visit = visit[made], y = y[made]),
       "detections.csv")
fwrite(data.table(replicate = 1L, site = seq_len(n), season = 1L, z = z), "truth.csv")
