#!/usr/bin/env bash
# occusim2-replicates: every replicate is complete and valid, its
# seed is base + i, different seeds give different data, one seed run again gives the same
# bytes, failures reach the index and the exit status, the Slurm script's tasks run their
# chunks, occusim2-batch gives every model the bytes of separate runs, a crashed batch costs
# one replicate, deterministic command lines and a taken directory are refused, a signal
# stops every replicate, progress shows on a terminal only, and a full disk ends in one line.
#   replicates_check.sh SOURCE_DIR OCCUSIM2_BINARY (occusim2-replicates and occusim2-batch beside it)
set -euo pipefail
src=$1 bin=$2
script=$(dirname "$bin")/occusim2-replicates

fail() {
  echo "replicates_check: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'umount "$work/full" 2>/dev/null || true; rm -rf "$work"' EXIT

# A stochastic single-season study: 4 occasions, 200 sites, psi 0.6.
T=4 N=200 count=12 base=500
args=("-$T" "$N" 0.6 0.4 0.5 0.6 0.7)
"$script" -n $count -s $base -o "$work/a" -j 2 -- "${args[@]}" || fail "the replicates did not all succeed"

# The index: a header line, then directory, seed and status of every replicate in order.
{
  printf 'directory\tseed\tstatus\n'
  for ((i = 0; i < count; i++)); do printf 'rep%06d\t%d\t0\n' $i $((base + i)); done
} >"$work/expected-index"
cmp "$work/expected-index" "$work/a/index.tsv" || fail "wrong index: $(cat "$work/a/index.tsv")"

# A complete data file: header "rows<tab>T", as many history rows as it says (one per site,
# each T characters 0 or 1 followed by tabs), then the closing lines 0 and 0. The list file's
# counts add up to the sites, and each history has as many rows as its count.
check_tree_replicate() {
  local dir=$1 seed=$2
  awk -v T=$T -v N=$N -F'\t' '
    NR == 1 { if ($1 != N || $2 != T || NF != 2) { print "header " $0; bad = 1 }; rows = $1; next }
    NR <= rows + 1 {
      if (NF != T + 1 || $(T + 1) != "") { print "row " NR ": " $0; bad = 1 }
      h = ""; for (k = 1; k <= T; k++) { if ($k !~ /^[01]$/) bad = 1; h = h $k }
      seen[h]++; next
    }
    { tail = tail $0 "|" }
    END {
      if (tail != "0|0|") { print "closing lines " tail; bad = 1 }
      while ((getline line < LIST) > 0) {
        split(line, f, " "); n = f[2]; sub(/;$/, "", n)
        if (seen[f[1]] != n + 0) { print "history " f[1] " has " seen[f[1]] " rows, list " n; bad = 1 }
        total += n
      }
      if (total != N) { print "list total " total; bad = 1 }
      exit bad
    }' LIST="$dir/occusim.inp" "$dir/occusim.sdh" || fail "$dir: invalid data"
  grep -q "^seed=$seed, rand#'s:" "$dir/stderr.txt" || fail "$dir: no seed line for seed $seed"
  grep -q "^ARG\[$((${#args[@]} + 1))\]:SEED=$seed\$" "$dir/stdout.txt" ||
    fail "$dir: SEED=$seed is not the last argument"
}
for ((i = 0; i < count; i++)); do
  check_tree_replicate "$work/a/$(printf 'rep%06d' $i)" $((base + i))
done

# Different seeds give different data.
distinct=$(md5sum "$work"/a/rep*/occusim.sdh | cut -d' ' -f1 | sort -u | wc -l)
[[ $distinct -eq $count ]] || fail "only $distinct different data files among $count seeds"

# One seed run again, by the script and by hand, gives the same bytes.
"$script" -n 1 -s $((base + 7)) -o "$work/b" --occusim2 "$bin" -- "${args[@]}" ||
  fail "the rerun failed"
for f in occusim.sdh occusim.inp stdout.txt stderr.txt; do
  cmp "$work/a/rep000007/$f" "$work/b/rep000000/$f" || fail "seed $((base + 7)) rerun: $f differs"
done
mkdir "$work/by-hand"
(cd "$work/by-hand" && "$bin" "${args[@]}" SEED=$((base + 7)) >stdout.txt 2>stderr.txt)
for f in occusim.sdh occusim.inp stdout.txt stderr.txt; do
  cmp "$work/a/rep000007/$f" "$work/by-hand/$f" || fail "seed $((base + 7)) by hand: $f differs"
done

# The output directory is not overwritten.
if "$script" -n 2 -o "$work/a" --occusim2 "$bin" -- "${args[@]}" 2>"$work/err"; then
  fail "a directory that holds replicates was reused"
fi
grep -q 'already holds replicates' "$work/err" || fail "no message for a reused directory"

# --help and --version; an unknown option is one line, status 1, touching nothing.
"$script" --help | head -n1 | grep -q '^usage: occusim2-replicates -n COUNT' || fail "--help"
[[ $("$script" --version) =~ ^occusim2-replicates\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  fail "--version: $("$script" --version)"
status=0
(cd "$work" && "$script" -n 2 --bogus -- "${args[@]}") >"$work/out" 2>"$work/err" || status=$?
[[ $status -eq 1 && ! -s $work/out && ! -e $work/replicates ]] &&
  grep -qx "occusim2-replicates: unknown option '--bogus'; .*" "$work/err" ||
  fail "unknown option: status $status, $(cat "$work/err")"

# The directory name and the command line are taken as they are, never as a template: braces,
# perl code in {= =}, quotes and spaces name a directory and nothing else. Numbers are decimal,
# leading zeros and all (010 is ten, 08 is eight); anything else is refused in one line,
# touching nothing.
mkdir "$work/names" "$work/seed22"
(cd "$work/seed22" && "$bin" "${args[@]}" SEED=22 >/dev/null 2>&1 && mv occusim.sdh ../seed22.sdh)
rm -rf "$work/seed22"
for name in '{}' 'q{= system("touch pwned") =}' "it's \"quoted\" {1}" '{#} {%} x'; do
  rm -f "$work/names/pwned"
  status=0
  (cd "$work/names" && "$script" -n 3 -s 21 -o "$name" --quiet --occusim2 "$bin" -- "${args[@]}") \
    2>"$work/err" || status=$?
  [[ $status -eq 0 && ! -s $work/err ]] || fail "-o '$name': status $status, $(cat "$work/err")"
  [[ ! -e $work/names/pwned ]] || fail "-o '$name': the name ran as code"
  [[ $(ls "$work/names") == "$name" ]] || fail "-o '$name': files went elsewhere: $(ls "$work/names")"
  [[ $(sed -n 4p "$work/names/$name/index.tsv") == $'rep000002\t23\t0' ]] ||
    fail "-o '$name': wrong index: $(cat "$work/names/$name/index.tsv")"
  cmp "$work/names/$name/rep000001/occusim.sdh" "$work/seed22.sdh" || fail "-o '$name': wrong data"
  rm -rf "${work:?}/names/$name"
done
for numbers in "010 010 10 10" "08 08 8 8" "0012 -007 12 -7"; do
  read -r n s expected_n expected_s <<<"$numbers"
  status=0
  (cd "$work/names" && "$script" -n "$n" -s "$s" -o zeros --occusim2 "$bin" -- "${args[@]}") \
    2>"$work/err" || status=$?
  [[ $status -eq 0 && $(wc -l <"$work/err") -eq 1 ]] &&
    grep -q "^occusim2-replicates: $expected_n replicates, 0 failed" "$work/err" ||
    fail "-n $n -s $s: status $status, $(cat "$work/err")"
  [[ $(ls "$work/names") == zeros ]] || fail "-n $n -s $s: litter: $(ls "$work/names")"
  {
    printf 'directory\tseed\tstatus\n'
    for ((i = 0; i < expected_n; i++)); do printf 'rep%06d\t%d\t0\n' $i $((expected_s + i)); done
  } >"$work/expected-index"
  cmp "$work/expected-index" "$work/names/zeros/index.tsv" ||
    fail "-n $n -s $s: wrong index: $(cat "$work/names/zeros/index.tsv")"
  last=$((expected_n - 1))
  printf -v rep 'rep%06d' $last
  rm -rf "$work/zeros-by-hand" && mkdir "$work/zeros-by-hand"
  (cd "$work/zeros-by-hand" && "$bin" "${args[@]}" SEED=$((expected_s + last)) >stdout.txt 2>stderr.txt)
  for f in occusim.sdh stdout.txt stderr.txt; do
    cmp "$work/names/zeros/$rep/$f" "$work/zeros-by-hand/$f" || fail "-n $n -s $s: $rep's $f is not its seed's"
  done
  rm -rf "$work/names/zeros"
done
rm -rf "$work/zeros-by-hand"
for bad in "-n 0x10" "-n 1e3" "-n +5" "-n 5x" "-n ''" "-n 0" "-n 000" "-n -3" "-s 0x10 -n 3" \
  "-s 1.5 -n 3" "-s '' -n 3" "-j 0x2 -n 3" "-j 0 -n 3" "-j 010x -n 3" "-n 99999999999999999999999" \
  "-s 99999999999999999999999 -n 3"; do
  eval "options=($bad)"
  status=0
  (cd "$work/names" && "$script" "${options[@]}" -o refused --occusim2 "$bin" -- "${args[@]}") \
    >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq 1 && ! -s $work/out && $(wc -l <"$work/err") -eq 1 ]] &&
    grep -q "^occusim2-replicates: ${options[0]} " "$work/err" ||
    fail "$bad: status $status, $(cat "$work/out" "$work/err")"
  [[ -z $(ls "$work/names") ]] || fail "$bad: litter: $(ls "$work/names")"
done

# Any command line: a multistate tree leaves occusim.tmp, and the data file's header counts
# the rows that the temporary file holds.
"$script" -n 3 -s 9 -o "$work/ms" --occusim2 "$bin" -- \
  -2 50 0.5 0.4 0.5 0.5 0.6 0.6 0.8 0.8 MULTISTATE || fail "the multistate replicates failed"
for dir in "$work"/ms/rep*; do
  rows=$(wc -l <"$dir/occusim.tmp")
  [[ $(head -n1 "$dir/occusim.sdh") == "$rows"$'\t'2 ]] || fail "$dir: header does not count $rows rows"
  [[ $(tail -n2 "$dir/occusim.sdh" | tr '\n' '|') == '0|0|' ]] || fail "$dir: no closing lines"
  [[ $((rows + 3)) -eq $(wc -l <"$dir/occusim.sdh") ]] || fail "$dir: wrong number of lines"
done

# A replicate that fails shows in the index and in the exit status.
status=0
"$script" -n 3 -o "$work/bad" --occusim2 "$bin" -- -30 10 0.5 0.5 2>"$work/err" || status=$?
[[ $status -eq 1 ]] || fail "failed replicates gave exit status $status, not 1"
[[ $(cut -f3 "$work/bad/index.tsv" | tail -n +2 | tr '\n' ' ') == '1 1 1 ' ]] ||
  fail "the index does not show the failures: $(cat "$work/bad/index.tsv")"
grep -q '3 of 3 replicates' "$work/err" || fail "no message for the failures"
grep -q 'T must be < 30' "$work/bad/rep000000/stderr.txt" || fail "the replicate's stderr is lost"

# The Slurm script takes the command line as its arguments and runs one chunk per array task:
# with 7 replicates in chunks of 3, task 1 runs replicates 3 to 5 and task 2 replicate 6 alone.
slurm_args=(-3 40 0.5 0.4 0.5 0.6)
for task in 1 2; do
  (cd "$work" && SLURM_ARRAY_TASK_ID=$task OCCUSIM2_REPLICATES="$script" \
    bash "$src/scripts/occusim2-replicates.slurm" -n 7 -c 3 -s 1000 -o slurm \
    --occusim2 "$bin" -- "${slurm_args[@]}" >/dev/null) || fail "the Slurm task $task failed"
done
[[ $(cd "$work/slurm" && echo rep*) == 'rep000003 rep000004 rep000005 rep000006' ]] ||
  fail "the Slurm tasks ran other replicates: $(ls "$work/slurm")"
(cd "$work" && "$script" --index -n 7 -s 1000 -o slurm 2>/dev/null) || true
[[ $(sed -n 5,8p "$work/slurm/index.tsv" | tr '\t\n' ' |') == \
  'rep000003 1003 0|rep000004 1004 0|rep000005 1005 0|rep000006 1006 0|' ]] ||
  fail "the Slurm tasks are not replicates 3 to 6 with seeds 1003 to 1006: $(cat "$work/slurm/index.tsv")"
# A status file that its writer created but was stopped before filling is no status: the
# index calls that replicate missing, as it does one without a file.
: >"$work/slurm/rep000004/status"
(cd "$work" && "$script" --index -n 7 -s 1000 -o slurm 2>/dev/null) || true
[[ $(sed -n 6p "$work/slurm/index.tsv") == $'rep000004\t1004\tmissing' ]] ||
  fail "an empty status file is not missing: $(cat "$work/slurm/index.tsv")"
bash "$src/scripts/occusim2-replicates.slurm" --help | grep -q 'sbatch --array=K occusim2-replicates.slurm' ||
  fail "the Slurm script's --help does not say how to resubmit a task"
# Numbers with leading zeros are decimal there too: 08 replicates in chunks of 03.
(cd "$work" && SLURM_ARRAY_TASK_ID=2 OCCUSIM2_REPLICATES="$script" \
  bash "$src/scripts/occusim2-replicates.slurm" -n 08 -c 03 -s 010 -o slurm-zeros \
  --occusim2 "$bin" -- "${slurm_args[@]}" >/dev/null 2>"$work/err") ||
  fail "the Slurm task with leading zeros failed: $(cat "$work/err")"
[[ $(cd "$work/slurm-zeros" && echo rep*) == 'rep000006 rep000007' ]] ||
  fail "-n 08 -c 03: the task ran other replicates: $(ls "$work/slurm-zeros")"
grep -q '^seed=17,' "$work/slurm-zeros/rep000007/stderr.txt" || fail "-s 010: replicate 7's seed is not 17"
mkdir "$work/slurm-by-hand"
(cd "$work/slurm-by-hand" && "$bin" "${slurm_args[@]}" SEED=1005 >stdout.txt 2>stderr.txt)
for f in occusim.sdh occusim.inp stdout.txt stderr.txt; do
  cmp "$work/slurm/rep000005/$f" "$work/slurm-by-hand/$f" || fail "Slurm task: $f differs"
done
if (cd "$work" && SLURM_ARRAY_TASK_ID=0 bash "$src/scripts/occusim2-replicates.slurm" -n 2 \
  --occusim2 "$bin" 2>"$work/err"); then
  fail "the Slurm script ran without a command line"
fi
grep -q 'no occusim2 command line' "$work/err" || fail "no message for a missing command line"

# occusim2-batch, beside the program, runs each batch in one process; a copy of the program
# with nothing beside it runs one process per replicate. Both give every replicate the same
# files, console text and status as a separate run, for every kind of model and for failures.
batch=$(dirname "$bin")/occusim2-batch
[[ -x $batch ]] || fail "occusim2-batch is not beside $bin"
mkdir "$work/solo"
cp "$bin" "$work/solo/occusim2"
models=(
  "-5 30 0.6 0.4 0.5 0.6 0.7 0.3 0.2 0.1 0.2 0.3 0.4 0.5 0.6 0.7"
  "-4 25 0.6 0.4 0.5 0.6 0.7 SIMTYPE=2 NCOVS=2 0.5 -0.3"
  "-3 20 0.6 0.6 0.3 0.5 0.5 0.5 SSOCC=1 LIST"
  "-2 15 0.5 0.4 0.5 0.5 0.6 0.6 0.8 0.8 MULTISTATE"
  "-3 10 0.6 0.5 0.4 0.3 0.7 0.6 0.5 0.4 0.3 0.6 0.5 0.4 0.8 0.7 0.6 0.5 0.4 2SP QUIET"
  "-4 30 0.5 LAMBDA=2.5"
  "-4 12 0.5 0.5 0.5 0.5 0.5 STOCH NOBS=2 SIMTYPE=2"
  "-2 5"
  "-30 10 0.5 0.5"
)
for m in "${!models[@]}"; do
  read -ra model <<<"${models[m]}"
  status_batch=0 status_solo=0
  "$script" -n 3 -s 77 -o "$work/batch$m" --quiet --occusim2 "$bin" -- "${model[@]}" \
    2>"$work/err-batch" || status_batch=$?
  "$script" -n 3 -s 77 -o "$work/solo$m" --quiet --occusim2 "$work/solo/occusim2" -- \
    "${model[@]}" 2>"$work/err-solo" || status_solo=$?
  [[ $status_batch -eq $status_solo ]] ||
    fail "${models[m]}: status $status_batch in one process, $status_solo in separate ones"
  diff -r "$work/batch$m" "$work/solo$m" >"$work/diff" ||
    fail "${models[m]}: one process and separate processes differ: $(head -5 "$work/diff")"
  cmp <(sed 's/ ([0-9.]* s, [0-9]* data sets a second)//' "$work/err-batch") \
    <(sed "s|$work/solo$m|$work/batch$m|; s/ ([0-9.]* s, [0-9]* data sets a second)//" \
      "$work/err-solo") ||
    fail "${models[m]}: the tool's message differs: $(cat "$work/err-batch" "$work/err-solo")"
  (cd "$work/batch$m/rep000002" && "$bin" "${model[@]}" SEED=79 >../by-hand.out 2>../by-hand.err) ||
    true
  cmp "$work/batch$m/rep000002/stdout.txt" "$work/batch$m/by-hand.out" &&
    cmp "$work/batch$m/rep000002/stderr.txt" "$work/batch$m/by-hand.err" ||
    fail "${models[m]}: the console text differs from a run by hand"
done
grep -q $'rep000000\t77\t1' "$work/batch7/index.tsv" || fail "a refused replicate is not status 1"
grep -q '3 of 3 replicates did not end with status 0, the first rep000000: T must be < 30' \
  "$work/err-batch" || fail "no reason for the failures: $(cat "$work/err-batch")"

# occusim2-batch by itself: its report lines, its status and its refusals.
mkdir "$work/direct"
"$batch" -s 5 -o "$work/direct" --task 2-3 -- -3 20 0.5 0.5 0.5 0.5 >"$work/report" ||
  fail "occusim2-batch failed"
[[ $(tr '\t\n' ' |' <"$work/report") == '2 0 |3 0 |' ]] || fail "report: $(cat "$work/report")"
sizes=$(cd "$work/direct/rep000003" && for f in occusim.inp occusim.sdh stderr.txt stdout.txt; do
  echo "size $f $(stat -c %s $f)"
done)
[[ $(cat "$work/direct/rep000003/status") == $'0\nseed 8\n'"$sizes"$'\nend' && ! -e $work/direct/rep000001 ]] ||
  fail "occusim2-batch ran other replicates, or its status is wrong: $(cat "$work/direct/rep000003/status")"
"$batch" --help | grep -q '^usage: occusim2-batch' || fail "occusim2-batch --help"
for bad in "--task 3-2 -- -3 20 0.5" "-s x --task 1 -- -3 20 0.5" "--task 1" \
  "-s 2147483647 --task 0-1 -- -3 20 0.5" "--bogus 1 --task 1 -- -3 20 0.5"; do
  status=0
  # shellcheck disable=SC2086
  "$batch" -o "$work/direct" $bad >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq 2 && ! -s $work/out && $(wc -l <"$work/err") -eq 1 ]] &&
    grep -q '^occusim2-batch: ' "$work/err" || fail "occusim2-batch $bad: status $status, $(cat "$work/err")"
done

# A command line that gives the same data every time (a positive T without STOCH) is refused,
# touching nothing; STOCH or a negative T is stochastic.
for cmdline in "4 50 0.5 0.5 0.5 0.5 0.5" "-0 50 0.5 0.5" "4 50 0.5 LAMBDA=2"; do
  read -ra model <<<"$cmdline"
  if "$script" -n 2 -o "$work/same" --occusim2 "$bin" -- "${model[@]}" 2>"$work/err"; then
    fail "$cmdline: identical replicates were not refused"
  fi
  [[ $(wc -l <"$work/err") -eq 1 && ! -e $work/same ]] &&
    grep -q 'every replicate would be the same data.*negative T.*STOCH' "$work/err" ||
    fail "$cmdline: wrong refusal: $(cat "$work/err")"
done
"$script" -n 2 -o "$work/stoch" --quiet --occusim2 "$bin" -- 4 50 0.5 0.5 0.5 0.5 0.5 STOCH ||
  fail "STOCH with a positive T was refused"
[[ $(md5sum "$work"/stoch/rep*/occusim.sdh | cut -d' ' -f1 | sort -u | wc -l) -eq 2 ]] ||
  fail "the STOCH replicates are the same"

# Two runs given one directory at once: one alone goes on, the other refuses.
for try in 1 2 3; do
  pids=()
  for k in 1 2; do
    "$script" -n 4 -o "$work/race$try" --quiet --occusim2 "$bin" -- "${args[@]}" \
      2>"$work/race-err$k" &
    pids+=($!)
  done
  passed=0
  for k in 1 2; do wait "${pids[k - 1]}" && passed=$((passed + 1)); done
  [[ $passed -eq 1 ]] || fail "$passed of two runs in one directory went on"
  cat "$work/race-err1" "$work/race-err2" | grep -q 'already holds replicates' ||
    fail "no message for the run that lost the directory"
  [[ $(grep -c $'\t0$' "$work/race$try/index.tsv") -eq 4 ]] || fail "the winner's index is wrong"
done

# A batch process that crashes costs only the replicate it ran: that one gets the status of
# its signal, as a separate run would, and the rest of the batch still runs. (A stand-in
# occusim2-batch dies of SIGSEGV when it reaches replicate 5.)
mkdir "$work/crash"
ln -s "$bin" "$work/crash/occusim2"
cat >"$work/crash/occusim2-batch" <<EOF
#!/bin/bash
first=\${6%-*} last=\${6#*-}
if [[ \$first -le 5 && \$last -ge 5 ]]; then
  [[ \$first -eq 5 ]] || "$batch" "\${@:1:5}" "\$first-4" "\${@:7}"
  kill -SEGV \$\$
fi
exec "$batch" "\$@"
EOF
chmod +x "$work/crash/occusim2-batch"
status=0
"$script" -n 12 -s $base -j 2 -o "$work/crashed" --occusim2 "$work/crash/occusim2" -- \
  "${args[@]}" 2>"$work/err" || status=$?
[[ $status -eq 1 ]] || fail "a crashed replicate gave exit status $status"
[[ $(cut -f3 "$work/crashed/index.tsv" | tail -n +2 | tr '\n' ' ') == \
  '0 0 0 0 0 139 0 0 0 0 0 0 ' ]] || fail "crash: $(cat "$work/crashed/index.tsv")"
grep -q '1 of 12 replicates did not end with status 0, the first rep000005: killed by signal 11' \
  "$work/err" || fail "crash: $(cat "$work/err")"
for rep in rep000004 rep000006 rep000011; do
  cmp "$work/crashed/$rep/occusim.sdh" "$work/a/$rep/occusim.sdh" || fail "crash: $rep differs"
done

# A signal stops every running replicate, in one process per batch or one per replicate: the
# tool ends with 128 plus the signal's number, no process of it runs on, the index marks the
# replicates that did not end as stopped, and those that ended are complete. (Job control
# gives the tool its own process group, where SIGINT is not ignored as in a background job.)
slow=(-4 50 0.5 LAMBDA=20000)
# The command lines of running processes that hold any of the words "$@".
running_with() {
  local cmdline words word
  for cmdline in /proc/[0-9]*/cmdline; do
    { mapfile -d "" words <"$cmdline"; } 2>/dev/null || continue
    for word in "$@"; do
      [[ " ${words[*]} " != *"$word"* ]] || echo "${words[*]}"
    done
  done
}
signals=("TERM 143 $bin" "INT 130 $bin" "HUP 129 $work/solo/occusim2")
for case in "${signals[@]}"; do
  read -r sig expected program <<<"$case"
  dir=$work/sig$sig
  set -m
  "$script" -n 100 -j 2 -o "$dir" --quiet --occusim2 "$program" -- "${slow[@]}" 2>"$work/err" &
  pid=$!
  set +m
  # Replicates 0 and 1 may run at the same time: wait for both, as the checks below count on
  # two that ended.
  for ((tries = 0; tries < 600; tries++)); do
    [[ ! -s $dir/rep000000/status || ! -s $dir/rep000001/status ]] || break
    sleep 0.05
  done
  [[ -s $dir/rep000000/status && -s $dir/rep000001/status ]] ||
    fail "SIG$sig: replicates 0 and 1 did not end in 30 s"
  kill -s "$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  [[ $status -eq $expected ]] || fail "SIG$sig: exit status $status, not $expected"
  left=$(running_with "$dir" "$work/solo/occusim2")
  [[ -z $left ]] || fail "SIG$sig: processes run on: $left"
  [[ $(wc -l <"$work/err") -eq 1 ]] &&
    grep -q "^occusim2-replicates: stopped by SIG$sig after [0-9]* of 100 replicates" "$work/err" ||
    fail "SIG$sig: wrong message: $(cat "$work/err")"
  ended=$(grep -c $'\t0$' "$dir/index.tsv") || true
  stopped=$(grep -c $'\tstopped$' "$dir/index.tsv") || true
  [[ $ended -ge 2 && $stopped -ge 1 && $((ended + stopped)) -eq 100 ]] ||
    fail "SIG$sig: $ended ended and $stopped stopped of 100: $(cat "$dir/index.tsv")"
  while IFS=$'\t' read -r rep seed state; do
    [[ $state == stopped ]] || continue
    [[ ! -e $dir/$rep/status ]] || fail "SIG$sig: $rep ended but is marked stopped"
  done <"$dir/index.tsv"
  mkdir "$dir/by-hand"
  (cd "$dir/by-hand" && "$bin" "${slow[@]}" SEED=2 >stdout.txt 2>stderr.txt)
  for f in occusim.sdh occusim.inp stdout.txt stderr.txt; do
    cmp "$dir/rep000001/$f" "$dir/by-hand/$f" || fail "SIG$sig: replicate 1's $f differs"
  done
done

# Progress: on a terminal one line rewritten in place on the error stream, up to every
# replicate done, then the closing line; without a terminal the closing line alone; --quiet
# silences both.
"$script" -n 6 -o "$work/plain" --occusim2 "$bin" -- "${args[@]}" 2>"$work/err" ||
  fail "the run without a terminal failed"
grep -Eqx 'occusim2-replicates: 6 replicates, 0 failed, [0-9]+\.[0-9]{2} s, [0-9]+ data sets a second' \
  "$work/err" && [[ $(wc -l <"$work/err") -eq 1 ]] || fail "closing line: $(cat "$work/err")"
script -qec "$script -n 6 -o $work/tty --occusim2 $bin -- ${args[*]}" /dev/null >"$work/tty.out" ||
  fail "the run on a terminal failed"
cr=$'\r' clear=$'\033'\\[K
grep -q "${cr}occusim2-replicates: 0/6 replicates${clear}" "$work/tty.out" &&
  grep -Eq "${cr}occusim2-replicates: 6/6 replicates, [0-9]+ a second, 0 s left" "$work/tty.out" &&
  grep -Eq "${cr}${clear}occusim2-replicates: 6 replicates, 0 failed, [0-9.]+ s, [0-9]+ data sets a second${cr}\$" \
    "$work/tty.out" || fail "progress on a terminal: $(od -c "$work/tty.out" | head -20)"
script -qec "$script -n 6 -o $work/tty-quiet --quiet --occusim2 $bin -- ${args[*]}" /dev/null \
  >"$work/tty.out" || fail "the quiet run on a terminal failed"
[[ ! -s $work/tty.out ]] || fail "--quiet printed: $(cat "$work/tty.out")"
[[ $(grep -c $'\t0$' "$work/tty-quiet/index.tsv") -eq 6 ]] || fail "the quiet run's index is wrong"

# A full disk (a small tmpfs, where this machine lets the check mount one) ends with one line:
# how many replicates failed and the first reason.
mkdir "$work/full"
if mount -t tmpfs -o size=160k tmpfs "$work/full" 2>/dev/null; then
  for program in "$bin" "$work/solo/occusim2"; do
    rm -rf "$work/full/study"
    status=0
    "$script" -n 40 -o "$work/full/study" --occusim2 "$program" -- "${args[@]}" 2>"$work/err" ||
      status=$?
    [[ $status -eq 1 && $(wc -l <"$work/err") -eq 1 ]] &&
      grep -Eq '^occusim2-replicates: [0-9]+ of 40 replicates did not end with status 0, the first rep[0-9]{6}: .*No space left on device' \
        "$work/err" || fail "full disk ($program): status $status, $(head -c 2000 "$work/err")"
  done
  umount "$work/full"
else
  echo "replicates_check: no tmpfs can be mounted here; the full-disk case is skipped"
fi

echo "replicates_check: $count replicates, all valid and reproducible"
