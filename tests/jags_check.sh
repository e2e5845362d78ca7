#!/usr/bin/env bash
# Runs the code of docs/jags.md with a real JAGS: its sh block makes the three studies with
# the program, its r blocks (as the page has them, in order, with fewer samples) fit them.
# Every true value (parameter, occupied sites, individuals) must lie within its 99%
# posterior interval. The seeds of the program and of both JAGS chains are fixed, so the
# check is exact: it gives the same samples at every run.
#   jags_check.sh SOURCE_DIR BUILD_BIN_DIR
set -euo pipefail
src=$(cd "$1" && pwd) bin=$(cd "$2" && pwd)
page=$src/docs/jags.md

fail() {
  echo "jags_check: $*" >&2
  exit 1
}
command -v Rscript >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-core; ./scripts/check installs it)"
command -v jags >/dev/null 2>&1 ||
  fail "JAGS is not installed (Debian package jags; ./scripts/check installs it)"
Rscript -e 'quit(status = !requireNamespace("rjags", quietly = TRUE))' ||
  fail "rjags is not installed (Debian package r-cran-rjags; ./scripts/check installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

blocks() {
  awk -v want="$1" '/^```/ { if (open) { open = 0; next } open = 1; kind = substr($0, 4); next }
                   open && kind == want' "$page"
}
blocks sh >"$work/page.sh"
blocks r >"$work/page.R"
[[ -s $work/page.sh && -s $work/page.R ]] || fail "docs/jags.md has no sh block or r block"
# Fewer samples than the page's: enough for 99% intervals, quick enough for every test run.
grep -q '^iterations <- [0-9]*$' "$work/page.R" || fail "the page sets no 'iterations <- N'"
sed -i 's/^iterations <- [0-9]*$/iterations <- 600/' "$work/page.R"

# The package of r/: the installation the test run shares, or one of its own.
library=${OCCUSIM2_R_LIBRARY:-$work/lib}
[[ -n ${OCCUSIM2_R_LIBRARY:-} ]] || bash "$src/tests/r_install.sh" "$src" "$library" ||
  fail "the R package did not install"
mkdir "$work/run"
cd "$work/run"
PATH="$bin:$PATH" bash -euo pipefail "$work/page.sh" || fail "the page's sh block failed"

cat >"$work/check.R" <<EOF
source("$work/page.R")
covered <- function(samples, summary, fit) {
  outside <- character()
  for (name in rownames(summary)) {
    interval <- quantile(samples[, name], c(0.005, 0.995), names = FALSE)
    truth <- summary[name, "true"]
    cat(sprintf("%-8s %-12s true %8.3f  99%% interval %8.3f to %8.3f\n", fit, name, truth,
                interval[1], interval[2]))
    if (truth < interval[1] || truth > interval[2]) outside <- c(outside, paste(fit, name))
  }
  outside
}
outside <- c(covered(single_samples, single_summary, "single"),
             covered(dynamic_samples, dynamic_summary, "seasons"),
             covered(counts_samples, counts_summary, "counts"))
# Each fit monitors its parameters and the true number of occupied sites or individuals.
stopifnot(nrow(single_summary) == 3, nrow(dynamic_summary) == 11, nrow(counts_summary) == 3)
if (length(outside) > 0) stop("true values outside their 99% interval: ",
                              paste(outside, collapse = ", "), call. = FALSE)
EOF
R_LIBS="$library" Rscript "$work/check.R" >"$work/output.txt" 2>"$work/errors.txt" ||
  fail "$(cat "$work/output.txt" "$work/errors.txt")"
echo "jags_check: the three fits of docs/jags.md cover every true value with their 99% intervals"
