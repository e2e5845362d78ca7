#!/usr/bin/env bash
# Installs the R package of r/ into LIBRARY, built from a copy laid out as cmake --install lays
# it out (the package with the engine's sources in engine/ beside it), so that no build product
# lands in the source tree and several checks can share one installation.
#   r_install.sh SOURCE_DIR LIBRARY
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
library=$(cd "$2" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$src/tests/r_layout.sh" "$src" "$work/occusim2"
rm -rf "$library/occusim2"
bash "$src/tests/r_makevars.sh" >"$work/Makevars"
if ! R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS=-j2 R CMD INSTALL --no-docs --library="$library" "$work/occusim2" >"$work/install.log" 2>&1; then
  echo "r_install: R CMD INSTALL r failed: $(cat "$work/install.log")" >&2
  exit 1
fi
