#!/usr/bin/env bash
# Runs every occusim2-design command that docs/design.md shows and compares its standard
# output with the text block after it; then runs the page's figure script with R and checks
# that it draws a PNG from the tool's budget table.
#   design_check.sh SOURCE_DIR OCCUSIM2_DESIGN_BINARY
set -euo pipefail
src=$1 bin=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
page=$src/docs/design.md

fail() {
  echo "design_check: $*" >&2
  exit 1
}
command -v Rscript >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-core; ./scripts/check installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each sh block of one line "$ occusim2-design ..." is followed by a text block with its
# standard output: write them out as numbered pairs.
awk -v dir="$work" '
  /^```/ {
    if (open) { open = 0; if (kind == "text" && pending) { pending = 0; close(out) } ; next }
    open = 1; kind = substr($0, 4)
    if (kind == "text" && pending) out = dir "/expected." n
    next
  }
  open && kind == "sh" && /^\$ occusim2-design / {
    n++; pending = 1
    sub(/^\$ occusim2-design /, ""); print > (dir "/command." n); close(dir "/command." n)
    next
  }
  open && kind == "text" && pending { print > out }
' "$page"
count=$(ls "$work"/command.* 2>/dev/null | wc -l)
[[ $count -ge 4 ]] || fail "docs/design.md shows $count tool runs; expected at least 4"
for command in "$work"/command.*; do
  n=${command##*.}
  [[ -f $work/expected.$n ]] || fail "no output block after: $(cat "$command")"
  read -r -a args <"$command"
  mkdir -p "$work/run"
  (cd "$work/run" && "$bin" "${args[@]}" >"$work/got.$n" 2>/dev/null) ||
    fail "the page's command failed: occusim2-design $(cat "$command")"
  diff -u "$work/expected.$n" "$work/got.$n" >&2 ||
    fail "docs/design.md shows another output for: occusim2-design $(cat "$command")"
done

# The figure script draws from the tool's table.
Rscript "$src/scripts/design-budget-figure.R" "$bin" "$work/figure.png" >"$work/figure.out" \
  2>"$work/figure.err" || fail "the figure script failed: $(cat "$work/figure.err")"
[[ $(head -c 8 "$work/figure.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "the figure script wrote no PNG"
grep -qx 'best_visits 6, se(psi) 0.0751 with 57 sites' "$work/figure.out" ||
  fail "the figure script read another table: $(cat "$work/figure.out")"
echo "design_check: $count runs of docs/design.md give the outputs it shows; the figure script draws"
