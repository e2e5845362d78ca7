#!/usr/bin/env bash
# Runs the code of docs/study.md: its example study saved as example.toml, its sh blocks (in
# page order) with occusim2-study of this build, then its r blocks in one R session. Then:
# the JAGS fit's 99% intervals hold every true value, the power analysis fitted all 100
# replicates, and the task folders read together are one run of 100 replicates. The seeds of
# the program and of both JAGS chains are fixed, so the check gives the same result each run.
#   study_docs_check.sh SOURCE_DIR OCCUSIM2_STUDY_BINARY
set -euo pipefail
src=$(cd "$1" && pwd)
bin=$2
page=$src/docs/study.md
fail() {
  echo "study_docs_check: $*" >&2
  exit 1
}
command -v Rscript >/dev/null 2>&1 || fail "R is not installed (Debian package r-base-core)"
Rscript -e 'quit(status = !requireNamespace("rjags", quietly = TRUE))' ||
  fail "rjags is not installed (Debian package r-cran-rjags)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")" "$work/bin/occusim2-study"
export PATH="$work/bin:$PATH"

# The blocks of one kind, in page order; the toml block after the example marker.
blocks() {
  awk -v kind="$1" '
    /^```/ { if (inside) { inside = 0; next } inside = 1; take = ($0 == "```" kind); next }
    inside && take { print }' "$page"
}
awk '/^<!-- example study -->$/ { marked = 1; next }
     marked && /^```toml$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$page" >"$work/example.toml"
[[ -s "$work/example.toml" ]] || fail "no example study in docs/study.md"
blocks sh >"$work/blocks.sh"
blocks r >"$work/blocks.R"
(cd "$work" && bash -euo pipefail blocks.sh) || fail "the sh blocks failed"
ls "$work"/power/task-{1,2,3,4}/detections.csv >/dev/null || fail "the task folders are missing"

cat >>"$work/blocks.R" <<'R'
# Checks of the page's results.
q <- summary(samples)$quantiles
truth <- c(b0 = 0.4, b_forest = 0.8, b_wet = -1.2, b_mixed = 0.3, a0 = -0.5, a_effort = 0.6,
           p10 = plogis(-3.5))
low <- apply(as.matrix(samples), 2, quantile, 0.005)[names(truth)]
high <- apply(as.matrix(samples), 2, quantile, 0.995)[names(truth)]
if (any(truth < low | truth > high)) stop("a true value is outside its 99% interval")
if (nrow(fits) != 100 || any(!is.finite(fits))) stop("the power analysis did not fit 100 replicates")
whole <- read.csv("whole/detections.csv")
if (!identical(detections[order(detections$replicate), ], whole)) {
  rownames(whole) <- NULL
  joined <- detections[order(detections$replicate), ]
  rownames(joined) <- NULL
  if (!identical(joined, whole)) stop("the tasks together are not the whole run")
}
cat("study_docs_check: ok\n")
R
(cd "$work" && occusim2-study simulate example.toml -o whole --seed 2027 --replicates 100 2>/dev/null)
(cd "$work" && Rscript blocks.R) || fail "the r blocks failed"
