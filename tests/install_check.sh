#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs everything installed from there, with
# nothing of the build or source tree on the PATH: the program in an empty directory, the
# replicate tool and its Slurm example, the design tool, the R
# package's source (installed into a temporary R library and run), the manual pages, which
# must render without a warning, and the guides that the help texts and manual pages name.
#   install_check.sh BUILD_DIR BINDIR MANDIR DATADIR DOCDIR   (as GNUInstallDirs sets them)
set -euo pipefail
build=$1 bindir=$2 mandir=$3 datadir=$4 docdir=$5

fail() {
  echo "install_check: $*" >&2
  exit 1
}
command -v groff >/dev/null 2>&1 ||
  fail "groff is not installed (Debian package groff-base; ./scripts/check installs it)"
command -v Rscript >/dev/null 2>&1 ||
  fail "R is not installed (Debian package r-base-core; ./scripts/check installs it)"

prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
under_prefix() { [[ $1 == /* ]] && echo "$1" || echo "$prefix/$1"; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install failed: $(cat "$work/install.log")"
program=$(under_prefix "$bindir")/occusim2
page=$(under_prefix "$mandir")/man1/occusim2.1
[[ -x $program ]] || fail "the program was not installed as $program"
[[ -f $page ]] || fail "the manual page was not installed as $page"

# The installed program runs on its own: a single-season study of 100 sites, psi 0.5, p 0.4
# and 0.6. Expected frequencies: 11 = 100*0.5*0.4*0.6 = 12, 10 = 100*0.5*0.4*0.4 = 8,
# 01 = 100*0.5*0.6*0.6 = 18, and 00 the other 62.
mkdir "$work/run"
(cd "$work/run" && "$program" 2 100 0.5 0.4 0.6 QUIET >../stdout 2>../stderr) ||
  fail "the installed program failed: $(cat "$work/stderr")"
printf '4\t2\n0\t0\t62.000000\n0\t1\t18.000000\n1\t0\t8.000000\n1\t1\t12.000000\n0\n0\n' \
  >"$work/expected.sdh"
printf '00 62.000000;\n01 18.000000;\n10 8.000000;\n11 12.000000;\n' >"$work/expected.inp"
cmp "$work/expected.sdh" "$work/run/occusim.sdh" || fail "wrong occusim.sdh from the installed program"
cmp "$work/expected.inp" "$work/run/occusim.inp" || fail "wrong occusim.inp from the installed program"
[[ ! -s $work/stdout && ! -s $work/stderr ]] || fail "QUIET run printed on the console"

# Too short a command line: the usage text, status 1.
status=0
(cd "$work/run" && "$program" 3 100 0.5 >/dev/null 2>../usage) || status=$?
[[ $status -eq 1 ]] || fail "the usage run ended with status $status, not 1"
grep -q '^usage occusim2 T N psi' "$work/usage" || fail "no usage text"

# Every installed manual page renders without a warning; occusim2's has the sections a
# reader looks for.
for installed_page in "$(dirname "$page")"/*.1; do
  warnings=$(groff -man -ww -z "$installed_page" 2>&1) ||
    fail "groff failed on $installed_page: $warnings"
  [[ -z $warnings ]] || fail "groff warns about $installed_page: $warnings"
done
# Every installed program has its manual page, with the sections a reader looks for.
for installed in "$(under_prefix "$bindir")"/*; do
  name=$(basename "$installed")
  [[ -f $(dirname "$page")/$name.1 ]] || fail "$name has no manual page $(dirname "$page")/$name.1"
  text=$(groff -man -Tascii -P-cbou "$(dirname "$page")/$name.1" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$text" || fail "the manual page of $name has no $section section"
  done
done
text=$(groff -man -Tascii -P-cbou -ww "$page" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" <<<"$text" || fail "the manual page has no $section section"
done
grep -q 'occusim2 - simulate detection-history data' <<<"$text" || fail "the NAME line is wrong"

# The design tool beside it: the closed form of MacKenzie and Royle (2005) gives
# se(psi) = 0.0927128 for psi 0.4, p 0.3, 4 visits and 60 sites; it writes no file.
designer=$(under_prefix "$bindir")/occusim2-design
design_page=$(under_prefix "$mandir")/man1/occusim2-design.1
[[ -x $designer ]] || fail "the design tool was not installed as $designer"
[[ -f $design_page ]] || fail "the design manual page was not installed as $design_page"
mkdir "$work/design"
(cd "$work/design" && "$designer" --constant p -- 4 60 0.4 0.3 0.3 0.3 0.3 >../design.out \
  2>../design.err) || fail "the installed design tool failed: $(cat "$work/design.err")"
printf 'parameter\tvalue\tse\tcv\npsi\t0.4\t0.0927128\t0.231782\np\t0.3\t0.0690837\t0.230279\n' \
  >"$work/expected.design"
cmp "$work/expected.design" "$work/design.out" || fail "wrong output from the installed design tool"
[[ -z $(ls -A "$work/design") ]] || fail "the installed design tool wrote files"
warnings=$(groff -man -ww -z "$design_page" 2>&1) || fail "groff failed on the design page: $warnings"
[[ -z $warnings ]] || fail "groff warns about the design page: $warnings"
text=$(groff -man -Tascii -P-cbou -ww "$design_page" 2>&1)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" <<<"$text" || fail "the design page has no $section section"
done

# The study tool: installed with its page; it simulates a small study into a new folder.
studier=$(under_prefix "$bindir")/occusim2-study
study_page=$(under_prefix "$mandir")/man1/occusim2-study.1
[[ -x $studier ]] || fail "the study tool was not installed as $studier"
[[ -f $study_page ]] || fail "the study manual page was not installed as $study_page"
mkdir "$work/study"
printf 'sites = 5\nvisits = 2\n[occupancy]\nintercept = 800\n[detection]\nintercept = 800\n' \
  >"$work/study/study.toml"
(cd "$work/study" && "$studier" simulate study.toml -o out --seed 1 2>../study.err) ||
  fail "the installed study tool failed: $(cat "$work/study.err")"
printf 'replicate,site,season,z\n1,1,1,1\n1,2,1,1\n1,3,1,1\n1,4,1,1\n1,5,1,1\n' >"$work/expected.truth"
cmp "$work/expected.truth" "$work/study/out/truth.csv" || fail "wrong truth from the installed study tool"
warnings=$(groff -man -ww -z "$study_page" 2>&1) || fail "groff failed on the study page: $warnings"
[[ -z $warnings ]] || fail "groff warns about the study page: $warnings"

# From here on only the prefix's programs are on the PATH, besides the system's.
bin=$(under_prefix "$bindir")
export PATH="$bin:/usr/local/bin:/usr/bin:/bin"

# The replicate tool: two replicates of a stochastic study, each the same data as the
# installed program gives with its seed.
[[ -x $bin/occusim2-replicates ]] || fail "the replicate tool was not installed in $bin"
"$bin/occusim2-replicates" --help >"$work/help" || fail "occusim2-replicates --help failed"
grep -q '^usage: occusim2-replicates' "$work/help" || fail "occusim2-replicates has no usage text"
(cd "$work" && occusim2-replicates -n 2 -s 7 -o reps -- -3 40 0.5 0.5 0.5 0.5 QUIET \
  >replicates.out 2>replicates.err) ||
  fail "the installed replicate tool failed: $(cat "$work/replicates.err")"
printf 'directory\tseed\tstatus\nrep000000\t7\t0\nrep000001\t8\t0\n' >"$work/expected.tsv"
cmp "$work/expected.tsv" "$work/reps/index.tsv" || fail "wrong index from the installed tool"
mkdir "$work/seed8"
(cd "$work/seed8" && occusim2 -3 40 0.5 0.5 0.5 0.5 QUIET SEED=8)
for f in occusim.sdh occusim.inp; do
  cmp "$work/seed8/$f" "$work/reps/rep000001/$f" || fail "replicate 1 is not seed 8's $f"
done

# The Slurm example, installed with the documentation, runs one array task's chunk from the
# prefix, the occusim2 command line given as its arguments: task 1 of chunks of 2 is
# replicates 2 and 3, the same data as the installed program gives with seeds 3 and 4.
slurm=$(under_prefix "$docdir")/occusim2-replicates.slurm
[[ -f $slurm ]] || fail "the Slurm example was not installed as $slurm"
mkdir "$work/slurm"
(cd "$work/slurm" && SLURM_ARRAY_TASK_ID=1 bash "$slurm" -n 4 -c 2 -s 1 -o study -- \
  -3 40 0.5 0.5 0.5 0.5 QUIET >slurm.out 2>slurm.err) ||
  fail "the installed Slurm example failed: $(cat "$work/slurm/slurm.err")"
mkdir "$work/seed4"
(cd "$work/seed4" && occusim2 -3 40 0.5 0.5 0.5 0.5 QUIET SEED=4)
for f in occusim.sdh occusim.inp; do
  cmp "$work/seed4/$f" "$work/slurm/study/rep000003/$f" ||
    fail "the Slurm task's replicate 3 is not seed 4's $f"
done
[[ ! -e $work/slurm/study/rep000001 ]] || fail "the Slurm task ran a replicate of another chunk"

# The batch runner the replicate tool calls sits beside occusim2.
occusim2-batch --help >"$work/batch-help" || fail "occusim2-batch --help failed from the prefix"

# The R package's source, with the study engine's sources beside it, installs with R CMD
# INSTALL and runs the installed programs.
package=$(under_prefix "$datadir")/occusim2/r
[[ -f $package/DESCRIPTION ]] || fail "the R package was not installed in $package"
[[ -f $package/engine/study/study.cpp ]] || fail "the engine's sources are not beside $package"
mkdir "$work/rlib"
bash "$(dirname "${BASH_SOURCE[0]}")/r_makevars.sh" >"$work/Makevars"
R_MAKEVARS_USER="$work/Makevars" MAKEFLAGS=-j2 \
  R CMD INSTALL --no-docs --library="$work/rlib" "$package" >"$work/rinstall.log" 2>&1 ||
  fail "R CMD INSTALL of the installed package failed: $(cat "$work/rinstall.log")"
(cd "$work" && R_LIBS="$work/rlib" Rscript -e '
  library(occusim2)
  run <- occusim2(c(2, 100, 0.5, 0.4, 0.6, "QUIET"))
  stopifnot(identical(run$data$freq, c(62, 18, 8, 12)))
  index <- replicates(2, list(-3, 40, 0.5, 0.5, 0.5, 0.5, "QUIET"), seed = 7)
  stopifnot(identical(index$status, c("0", "0")))
  stopifnot(identical(read_sdh(file.path(index$path[2], "occusim.sdh")),
                      read_sdh("seed8/occusim.sdh")))
  # The study engine compiled into the package: the same data as the installed occusim2-study.
  s <- study(sites = 30, visits = 3, missing_visits = 0.2,
             site_covariates = list(forest = "normal(0, 1)"), occupancy = ~ forest,
             coefficients = list(occupancy = c("(Intercept)" = 0, forest = 1),
                                 detection = c("(Intercept)" = 0.5)))
  dir.create("rstudy")
  write_study(s, "rstudy/study.toml")
  stopifnot(system2("occusim2-study", c("simulate", "rstudy/study.toml", "-o", "rstudy/out",
                                        "--seed", "3"), stderr = FALSE) == 0)
  d <- read.csv("rstudy/out/detections.csv")
  y <- matrix(NA_integer_, 30, 3)
  y[cbind(d$site, d$visit)] <- d$y
  stopifnot(identical(simulate(s, seed = 3)[[1]]$y, y))' >"$work/r.out" 2>&1) ||
  fail "the installed R package does not run the installed programs: $(cat "$work/r.out")"

# Every guide that a help text or a manual page names is installed under the prefix, and so
# is every figure and page that an installed guide links to beside it.
named_guides() { grep -o "$docdir/[A-Za-z0-9._-]*[A-Za-z0-9]" | sort -u || true; }
plain_page() { sed 's/\\-/-/g; s/\\&//g; s/\\f[BIRP]//g' "$1"; }
checked=0
for source in occusim2 occusim2-design occusim2-replicates "$(dirname "$page")"/*.1; do
  if [[ $source == *.1 ]]; then
    names=$(plain_page "$source" | named_guides)
  else
    names=$("$bin/$source" --help | named_guides)
  fi
  case $(basename "$source") in
    occusim2 | occusim2-design | occusim2.1 | occusim2-design.1 | occusim2-replicates.1)
      [[ -n $names ]] || fail "$source names no guide under $docdir" ;;
  esac
  for name in $names; do
    [[ -f $(under_prefix "$name") ]] || fail "$source names $name, which is not installed"
    checked=$((checked + 1))
  done
done
doc=$(under_prefix "$docdir")
figures=0
for guide in "$doc"/*.md; do
  links=$(grep -o '](\([^)]*\))' "$guide" | sed 's/^](//; s/)$//; s/#.*//' |
    grep -v -e ':' -e '^\.\./' -e '^$' | sort -u || true)
  for link in $links; do
    [[ -f $doc/$link ]] || fail "$(basename "$guide") links to $link, which is not installed beside it"
    [[ $link != *.png ]] || figures=$((figures + 1))
  done
done
[[ $figures -gt 0 ]] || fail "no installed guide links to an installed figure"
[[ -f $doc/LICENSE ]] || fail "the licence was not installed in $doc"

echo "install_check: program, replicate tool, Slurm example, design tool, R package," \
  "manual pages and the guides they name ($checked names) installed under a temporary prefix," \
  "all work from there"
