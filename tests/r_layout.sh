#!/usr/bin/env bash
# Lays out the R package of r/ in DEST as cmake --install lays it out: the package without
# build products, and the engine's sources with their version in engine/ beside it.
#   r_layout.sh SOURCE_DIR DEST
set -euo pipefail
src=$(cd "$1" && pwd) dest=$2
mkdir -p "$dest/engine"
(cd "$src/r" && tar cf - --exclude=src/engine --exclude=src/engine.new --exclude=src/Makevars \
  --exclude='*.o' --exclude='*.so' .) | (cd "$dest" && tar xf -)
cp -r "$src/src/study" "$dest/engine/"
rm -f "$dest/engine/study/main.cpp"
sed -n 's/^project(occusim2 VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt" >"$dest/engine/VERSION"
