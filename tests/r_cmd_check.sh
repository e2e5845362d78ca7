#!/usr/bin/env bash
# R CMD check of the R package as cmake --install lays it out (the package with the engine's
# sources in engine/ beside it): built into a tarball, checked with its examples and tests
# against the programs of the build tree. Fails on an ERROR or a WARNING; NOTEs are printed.
#   r_cmd_check.sh SOURCE_DIR BUILD_BIN_DIR
set -euo pipefail
src=$(cd "$1" && pwd) bin=$(cd "$2" && pwd)

fail() {
  echo "r_cmd_check: $*" >&2
  exit 1
}
command -v R >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-dev; ./scripts/check installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -n ${R_CMD_CHECK_KEEP:-} ]] && trap - EXIT
bash "$src/tests/r_layout.sh" "$src" "$work/occusim2"

cd "$work"
R CMD build --no-build-vignettes --no-manual occusim2 >build.log 2>&1 ||
  fail "R CMD build failed: $(cat build.log)"
tarball=$(ls occusim2_*.tar.gz)
bash "$src/tests/r_makevars.sh" >"$work/Makevars"
PATH="$bin:$src/scripts:$PATH" _R_CHECK_FORCE_SUGGESTS_=false MAKEFLAGS=-j2 \
  R_MAKEVARS_USER="$work/Makevars" \
  R CMD check --no-manual "$tarball" >check.log 2>&1 || true
status=$(sed -n 's/^Status: //p' check.log)
[[ -n $status ]] || fail "R CMD check did not finish: $(tail -40 check.log)"
grep -q 'ERROR\|WARNING' <<<"$status" && fail "R CMD check: $status
$(cat check.log)"
grep -B1 -A6 'NOTE$' check.log || true
echo "r_cmd_check: R CMD check of the package: $status"
