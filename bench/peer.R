#!/usr/bin/env Rscript
# The vectorised R a user would write instead of occusim2, as the peer of the speed targets:
# the same kind of files (occusim.sdh and occusim.inp, byte for byte in format; R's own random
# numbers) in the working directory, written with data.table's fwrite.
#   Rscript bench/peer.R sites N T   site-by-site: psi 0.6, p 0.4, eps 0.1, gam 0.2
#   Rscript bench/peer.R counts N T  N-mixture counts: lambda 3, p 0.5
suppressPackageStartupMessages(library(data.table))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 3 || !(args[1] %in% c("sites", "counts"))) {
  cat("usage: Rscript peer.R sites|counts N T\n", file = stderr())
  quit(status = 1)
}
model <- args[1]
n <- as.integer(args[2])
nocc <- as.integer(args[3])
set.seed(1)

# Rows of one value and a tab per occasion: a last empty column gives the closing tab.
write_rows <- function(columns, file, append) {
  names(columns) <- paste0("v", seq_along(columns))
  rows <- as.data.table(columns)
  rows[, end := ""]
  fwrite(rows, file, append = append, sep = "\t", col.names = FALSE, quote = FALSE)
}

if (model == "sites") {
  psi <- 0.6
  p <- 0.4
  eps <- 0.1
  gam <- 0.2
  occupied <- runif(n) <= psi
  histories <- vector("list", nocc)
  for (k in seq_len(nocc)) {
    histories[[k]] <- as.integer(occupied & runif(n) < p)
    occupied <- xor(occupied, runif(n) < ifelse(occupied, eps, gam))
  }
  cat(n, "\t", nocc, "\n", sep = "", file = "occusim.sdh")
  write_rows(histories, "occusim.sdh", append = TRUE)
  cat("0\n0\n", file = "occusim.sdh", append = TRUE)
  fwrite(list(paste0(do.call(paste0, histories), " 1;")), "occusim.inp",
         col.names = FALSE, quote = FALSE)
} else {
  lambda <- 3
  p <- 0.5
  # Individuals placed uniformly over the sites, then counted with chance p per occasion.
  abundance <- tabulate(sample.int(n, trunc(n * lambda), replace = TRUE), nbins = n)
  counts <- lapply(seq_len(nocc), function(k) rbinom(n, abundance, p))
  write_rows(counts, "occusim.sdh", append = FALSE)
  invisible(file.create("occusim.inp"))
}
