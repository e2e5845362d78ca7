#!/usr/bin/env bash
# Runs every command that docs/study-design.md shows (occusim2-study design, and the R script
# that fits simulated replicates) in a copy of docs/study-design/ and compares its standard
# output with the text block after it; then runs the page's figure script and checks that it
# draws a PNG from the tool's grid.
#   study_design_check.sh SOURCE_DIR OCCUSIM2_STUDY_BINARY
set -euo pipefail
src=$1 bin=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
page=$src/docs/study-design.md

fail() {
  echo "study_design_check: $*" >&2
  exit 1
}
command -v Rscript >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-core; ./scripts/check installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/docs/study-design" "$work/run"

# Each sh block of one line "$ COMMAND" is followed by a text block with its standard output.
awk -v dir="$work" '
  /^```/ {
    if (open) { open = 0; if (kind == "text" && pending) { pending = 0; close(out) } ; next }
    open = 1; kind = substr($0, 4)
    if (kind == "text" && pending) out = dir "/expected." n
    next
  }
  open && kind == "sh" && /^\$ / {
    n++; pending = 1
    sub(/^\$ /, ""); print > (dir "/command." n); close(dir "/command." n)
    next
  }
  open && kind == "text" && pending { print > out }
' "$page"
count=$(ls "$work"/command.* 2>/dev/null | wc -l)
[[ $count -ge 5 ]] || fail "docs/study-design.md shows $count runs; expected at least 5"
for command in "$work"/command.*; do
  n=${command##*.}
  [[ -f $work/expected.$n ]] || fail "no output block after: $(cat "$command")"
  read -r -a words <"$command"
  case ${words[0]} in
    occusim2-study) run=("$bin" "${words[@]:1}") ;;
    Rscript)
      [[ ${words[1]} == scripts/study-design-replicates.R ]] || fail "unknown script: ${words[1]}"
      run=(Rscript "$src/${words[1]}" "$bin" "$work/run/example.toml" "${words[@]:4}") ;;
    *) fail "unknown command: ${words[0]}" ;;
  esac
  (cd "$work/run" && "${run[@]}") >"$work/actual.$n" 2>"$work/stderr.$n" ||
    fail "exit status $? from: $(cat "$command")"
  diff -u "$work/expected.$n" "$work/actual.$n" >&2 || fail "output differs for: $(cat "$command")"
done

Rscript "$src/scripts/study-design-figure.R" "$bin" "$work/run/example.toml" "$work/figure.png" \
  >"$work/figure.out" || fail "the figure script failed"
[[ $(head -c 8 "$work/figure.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "the figure script wrote no PNG"
grep -q "power of occupancy:forest at 60 design points" "$work/figure.out" ||
  fail "the figure script did not draw the 60 points of 3, 4 and 6 visits"
echo "study_design_check: $count runs of docs/study-design.md match; the figure is drawn"
