#!/usr/bin/env bash
# Runs the R code of docs/r-study.md, block after block in one R session, with the package of
# r/ (the installation the test run shares, or one of its own) and no program on the PATH: the study engine is
# compiled in. Any error (the page's stopifnot checks among them) fails the test.
#   r_study_docs_check.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
page=$src/docs/r-study.md

fail() {
  echo "r_study_docs_check: $*" >&2
  exit 1
}
command -v Rscript >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-core; ./scripts/check installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
library=${OCCUSIM2_R_LIBRARY:-$work/lib}
[[ -n ${OCCUSIM2_R_LIBRARY:-} ]] || bash "$src/tests/r_install.sh" "$src" "$library" ||
  fail "the R package did not install"
awk '/^```/ { if (open) { open = 0; next } open = 1; kind = substr($0, 4); next }
     open && kind == "r"' "$page" >"$work/page.R"
[[ -s $work/page.R ]] || fail "docs/r-study.md has no r block"
mkdir "$work/run"
(cd "$work/run" && PATH=/usr/bin:/bin R_LIBS="$library" Rscript "$work/page.R" >"$work/out" 2>&1) ||
  fail "the code of docs/r-study.md failed: $(tail -30 "$work/out")"
[[ -s $work/run/power.png ]] || fail "the page's plot wrote no power.png"
echo "r_study_docs_check: the code of docs/r-study.md runs"
