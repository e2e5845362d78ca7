#!/usr/bin/env bash
# Runs the R package's testthat tests against the programs of the build tree, with the package
# installed once for the test run (OCCUSIM2_R_LIBRARY) or, alone, into a temporary library.
#   r_package_check.sh SOURCE_DIR BUILD_BIN_DIR
set -euo pipefail
src=$(cd "$1" && pwd) bin=$(cd "$2" && pwd)

fail() {
  echo "r_package_check: $*" >&2
  exit 1
}
command -v Rscript >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-core; ./scripts/check installs it)"
Rscript -e 'quit(status = !requireNamespace("testthat", quietly = TRUE))' ||
  fail "testthat is not installed (Debian package r-cran-testthat; ./scripts/check installs it)"

# The package carries the tree's MIT licence in R's form: the year and holder of LICENSE.
grep -qx 'License: MIT + file LICENSE' "$src/r/DESCRIPTION" ||
  fail "r/DESCRIPTION does not say 'License: MIT + file LICENSE'"
expected=$(sed -n 's/^Copyright (c) \([0-9]*\) \(.*\)$/YEAR: \1\nCOPYRIGHT HOLDER: \2/p' "$src/LICENSE")
[[ -n $expected && $(cat "$src/r/LICENSE") == "$expected" ]] ||
  fail "r/LICENSE does not name the year and holder of LICENSE ($expected)"

# The installation the test run shares, or one of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
library=${OCCUSIM2_R_LIBRARY:-$work/lib}
[[ -n ${OCCUSIM2_R_LIBRARY:-} ]] || bash "$src/tests/r_install.sh" "$src" "$library" ||
  fail "the R package did not install"

# The build tree's programs (occusim2, occusim2-design when it is built) come first on the
# PATH, then the replicate script.
cd "$src/r/tests/testthat"
PATH="$bin:$src/scripts:$PATH" R_LIBS="$library" Rscript -e '
  library(testthat)
  options(testthat.progress.max_fails = 1000)
  test_dir(".", package = "occusim2", load_package = "installed", stop_on_failure = TRUE,
           reporter = "summary")' ||
  fail "the R package's tests failed"
echo "r_package_check: the R package installs and passes its tests"
