#!/usr/bin/env bash
# occusim2-replicates as a hostile environment meets it: directory names that look like
# templates, code, quotes, newlines, spaces or options; numbers out of range; a read-only
# directory and a full disk; signals at random moments; two runs at once; tasks and indexes of
# another study; damaged and missing replicates. Each case ends with the right status, and the
# index (and --resume) tell the truth: every byte afterwards is that of one clean run.
#   replicates_hostile_check.sh OCCUSIM2_BINARY_DIR
set -euo pipefail
bin_dir=$1
tool=$bin_dir/occusim2-replicates
bin=$bin_dir/occusim2

fail() {
  echo "replicates_hostile_check: $*" >&2
  exit 1
}
work=$(mktemp -d)
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A stochastic single-season study: 5 occasions, 200 sites.
study=(-5 200 0.6 0.4 0.4 0.4 0.4 0.4)
"$tool" -n 40 -s 300 -o "$work/reference" --quiet -- "${study[@]}" || fail "the reference run failed"

# Every replicate of the directory $1 has the bytes of the reference, the index included.
same_as_reference() {
  diff -r -x study -x index.tsv "$work/reference" "$1" >"$work/diff" ||
    fail "$2: differs from a clean run: $(head -c 600 "$work/diff")"
  cmp "$work/reference/index.tsv" "$1/index.tsv" || fail "$2: the index differs from a clean run's"
}
# The one line of stderr file $1 matches the pattern $2.
one_line() {
  [[ $(wc -l <"$1") -eq 1 ]] && grep -Eq "$2" "$1" || fail "$3: $(head -c 600 "$1")"
}

# Names: each names a directory and nothing else; the index and a later --index read it.
mkdir "$work/names"
names=('{}' '{= system("touch pwned") =}' "it's \"quoted\"" $'new\nline' 'a b  c' '-dash' '{1} {#}'
  '$(touch pwned)' '--resume')
for name in "${names[@]}"; do
  status=0
  (cd "$work/names" && "$tool" -n 40 -s 300 -o "$name" --quiet -- "${study[@]}") 2>"$work/err" ||
    status=$?
  [[ $status -eq 0 && ! -s $work/err ]] || fail "-o '$name': status $status, $(cat "$work/err")"
  [[ ! -e $work/names/pwned ]] || fail "-o '$name': the name ran as code"
  [[ $(ls -A "$work/names") == "$name" ]] || fail "-o '$name': files elsewhere: $(ls -A "$work/names")"
  same_as_reference "$work/names/$name" "-o '$name'"
  (cd "$work/names" && "$tool" --index --quiet -o "$name") 2>"$work/err" ||
    fail "--index -o '$name': $(cat "$work/err")"
  same_as_reference "$work/names/$name" "--index -o '$name'"
  rm -rf "${work:?}/names/$name"
done

# Counts: none, too many, and a huge one that a signal stops soon after its start, with the
# index listing what started.
for bad in "-n 0" "-n 1000000001" "-n -1" "-n 0x10"; do
  read -ra options <<<"$bad"
  status=0
  (cd "$work/names" && "$tool" "${options[@]}" -o huge -- "${study[@]}") 2>"$work/err" || status=$?
  [[ $status -eq 1 && -z $(ls -A "$work/names") ]] || fail "$bad: status $status or litter"
  one_line "$work/err" "^occusim2-replicates: -n " "$bad"
done
set -m
"$tool" -n 100000000 -s -2000000000 -o "$work/huge" --quiet -- -2 1 0.5 0.5 0.5 2>"$work/err" &
pid=$!
set +m
for ((tries = 0; tries < 600; tries++)); do [[ ! -e $work/huge/rep000003/status ]] || break; sleep 0.05; done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 143 ]] || fail "-n 100000000: SIGTERM gave status $status"
one_line "$work/err" "^occusim2-replicates: stopped by SIGTERM after [0-9]+ of 100000000 replicates .* those from rep[0-9]+ on, which did not start, are not listed" \
  "-n 100000000 stopped"
lines=$(($(wc -l <"$work/huge/index.tsv") - 1))
[[ $lines -ge 4 && $lines -lt 100000 ]] || fail "-n 100000000: $lines lines in the index after a stop"
[[ $(grep -c $'\t0$' "$work/huge/index.tsv") -ge 4 ]] || fail "-n 100000000: no ended replicates"
[[ $(sed -n 2p "$work/huge/index.tsv") == $'rep000000\t-2000000000\t0' ]] ||
  fail "-n 100000000: $(sed -n 2p "$work/huge/index.tsv")"
rm -rf "$work/huge"

# A read-only directory, and a full disk (small file systems where this machine lets the check
# mount them; as root a mode of 555 would not stop a write).
mkdir "$work/ro" "$work/full"
if mount -t tmpfs -o size=1m,ro tmpfs "$work/ro" 2>/dev/null; then
  mounts+=("$work/ro")
  ro=$work/ro
elif [[ $(id -u) -ne 0 ]]; then
  chmod 555 "$work/ro"
  ro=$work/ro
else
  ro=''
  echo "replicates_hostile_check: no read-only file system can be mounted here; that case is skipped"
fi
if [[ -n $ro ]]; then
  for out in "$ro" "$ro/study"; do
    status=0
    "$tool" -n 3 -o "$out" -- "${study[@]}" 2>"$work/err" || status=$?
    [[ $status -eq 1 ]] || fail "read-only $out: status $status"
    one_line "$work/err" "^occusim2-replicates: cannot (stamp|create) the output directory .*(Read-only|Permission)" \
      "read-only $out"
  done
fi
if mount -t tmpfs -o size=400k tmpfs "$work/full" 2>/dev/null; then
  mounts+=("$work/full")
  status=0
  "$tool" -n 40 -s 300 -o "$work/full/study" -- "${study[@]}" 2>"$work/err" || status=$?
  [[ $status -eq 1 ]] || fail "full disk: status $status"
  one_line "$work/err" "^occusim2-replicates: [0-9]+ of 40 replicates did not end with status 0, the first rep[0-9]{6}: .*No space left on device" \
    "full disk"
  # The index, on a disk with room, tells the truth: every replicate it calls 0 has whole
  # files, the same as a clean run's; the others are failed or missing, none 0. With room
  # again, --resume completes the study to the bytes of a clean run.
  mkdir "$work/moved"
  cp -r "$work/full/study" "$work/moved/"
  umount "$work/full"
  mounts=("${mounts[@]/$work\/full/}")
  "$tool" --index -o "$work/moved/study" 2>"$work/err" && fail "full disk: --index found no fault"
  [[ $(grep -c $'\t0$' "$work/moved/study/index.tsv") -lt 40 ]] || fail "full disk: all called 0"
  while IFS=$'\t' read -r rep seed state; do
    [[ $state == 0 ]] || continue
    cmp "$work/moved/study/$rep/occusim.sdh" "$work/reference/$rep/occusim.sdh" ||
      fail "full disk: $rep is called 0 but differs"
  done < <(tail -n +2 "$work/moved/study/index.tsv")
  "$tool" -n 40 -s 300 -o "$work/moved/study" --resume --quiet -- "${study[@]}" ||
    fail "full disk: --resume failed"
  same_as_reference "$work/moved/study" "full disk, resumed"
else
  echo "replicates_hostile_check: no tmpfs can be mounted here; the full-disk case is skipped"
fi

# Signals at random moments (a fixed sequence): the tool ends with 128 plus the signal's
# number, or 0 when it had ended; the index then tells the truth (no replicate it calls 0 is
# torn), and --resume makes every byte that of a clean run.
RANDOM=22
for round in 1 2 3 4 5 6 7 8; do
  signal=TERM expected=143
  [[ $((round % 2)) -eq 0 ]] || signal=INT expected=130
  dir=$work/signal$round
  set -m
  "$tool" -n 40 -s 300 -j 2 -o "$dir" --quiet -- "${study[@]}" 2>"$work/err" &
  pid=$!
  set +m
  sleep "0.0$((RANDOM % 10))"
  kill -s "$signal" "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  [[ $status -eq $expected || $status -eq 0 ]] || fail "SIG$signal round $round: status $status"
  if [[ $status -ne 0 && ! -s $work/err ]]; then
    # The signal came before the tool could catch it: then it had touched nothing.
    [[ ! -e $dir ]] || fail "SIG$signal round $round: ended by the signal over $(ls -A "$dir")"
  elif [[ $status -ne 0 ]]; then
    one_line "$work/err" "^occusim2-replicates: stopped by SIG$signal after" "SIG$signal round $round"
  fi
  [[ -z $(pgrep -f -- "$dir" || true) ]] || fail "SIG$signal round $round: processes run on"
  if [[ -e $dir ]]; then
    while IFS=$'\t' read -r rep seed state; do
      [[ $state == 0 ]] || continue
      cmp "$dir/$rep/occusim.sdh" "$work/reference/$rep/occusim.sdh" ||
        fail "SIG$signal round $round: $rep is called 0 but differs"
    done < <(tail -n +2 "$dir/index.tsv")
    "$tool" --index --quiet -o "$dir" 2>"$work/err" || true
    ! grep -q 'damaged' "$dir/index.tsv" || fail "SIG$signal round $round: damage after a stop"
  fi
  "$tool" -n 40 -s 300 -o "$dir" --resume --quiet -- "${study[@]}" ||
    fail "SIG$signal round $round: --resume failed"
  same_as_reference "$dir" "SIG$signal round $round, resumed"
done

# Two runs at once in one directory: of two whole runs one alone goes on; a task and a whole
# run never share it.
for try in 1 2 3; do
  dir=$work/race$try
  "$tool" -n 40 -s 300 -o "$dir" --resume --quiet -- "${study[@]}" 2>"$work/race-err1" &
  first=$!
  status=0
  "$tool" -n 40 -s 300 -o "$dir" --resume --quiet -- "${study[@]}" 2>"$work/race-err2" || status=$?
  status1=0
  wait "$first" || status1=$?
  [[ $status -eq 0 || $status1 -eq 0 ]] || fail "race $try: neither run went on"
  if [[ $status -ne 0 || $status1 -ne 0 ]]; then
    cat "$work/race-err1" "$work/race-err2" | grep -Eq 'in use by another run|already holds' ||
      fail "race $try: $(cat "$work/race-err1" "$work/race-err2")"
  fi
  "$tool" --index --quiet -o "$dir" || fail "race $try: the index finds faults"
  same_as_reference "$dir" "race $try"
done

# Another study: a whole run, a task, an index with another seed; each refused in one line
# naming the study the directory holds, touching nothing.
dir=$work/race1
before=$(find "$dir" -printf '%p %s %T@\n' | sort | md5sum)
for other in "-n 40 -s 1 --" "--task 0-1 -n 40 -s 300 -- -5 200 0.6 0.4 0.4 0.4 0.4 0.5" \
  "--task 0-1 -s 301 --" "--index -s 1" "--index -n 41" "--index -- -5 200"; do
  read -ra options <<<"$other"
  [[ ${options[-1]} != -- ]] || options+=("${study[@]}")
  status=0
  "$tool" -o "$dir" "${options[@]}" >"$work/out" 2>"$work/err" || status=$?
  [[ $status -eq 1 && ! -s $work/out ]] || fail "$other: status $status"
  one_line "$work/err" "another study \\(seed 300, 40 replicates of occusim2 -5 200 0.6 0.4 0.4 0.4 0.4 0.4\\)" \
    "$other"
done
[[ $(find "$dir" -printf '%p %s %T@\n' | sort | md5sum) == "$before" ]] || fail "another study: files changed"

# Damage and gaps: a truncated data file is damaged, a directory removed is missing, a status
# of 1 is failed, a status removed is missing; --resume reruns those four and nothing else.
dir=$work/race2
: >"$dir/rep000003/occusim.sdh"
rm -rf "$dir/rep000007"
sed -i '1s/.*/1/' "$dir/rep000011/status"
rm "$dir/rep000019/status"
status=0
"$tool" --index -o "$dir" 2>"$work/err" || status=$?
[[ $status -eq 1 ]] || fail "damage: --index gave status $status"
one_line "$work/err" "^occusim2-replicates: 4 of 40 replicates did not end with status 0 \\(1 failed, 1 damaged, 2 missing\\), the first rep000003: damaged, occusim.sdh has 0 bytes, not [0-9]+" \
  "damage"
[[ $(awk -F'\t' '$3 != 0' "$dir/index.tsv" | tr '\t\n' ' |') == \
  'directory seed status|rep000003 303 damaged|rep000007 307 missing|rep000011 311 1|rep000019 319 missing|' ]] ||
  fail "damage: $(awk -F'\t' '$3 != 0' "$dir/index.tsv")"
stat -c '%n %i %Y' "$dir"/rep0000{0,1,2}[0-9]/status | grep -v -e rep000003 -e rep000007 \
  -e rep000011 -e rep000019 >"$work/untouched"
"$tool" -n 40 -s 300 -o "$dir" --resume -- "${study[@]}" 2>"$work/err" || fail "damage: --resume failed"
one_line "$work/err" "^occusim2-replicates: 40 replicates \\(4 run now, 36 there already\\), 0 failed" \
  "damage, resumed"
cmp "$work/untouched" <(stat -c '%n %i %Y' "$dir"/rep0000{0,1,2}[0-9]/status | grep -v -e rep000003 \
  -e rep000007 -e rep000011 -e rep000019) || fail "--resume touched replicates that were whole"
same_as_reference "$dir" "damage, resumed"

# A task run again and stopped: the replicate it was running loses its old status before any
# of its files is touched, so the index never calls it 0 over new, torn files. (30 replicates
# of a twentieth to a third of a second each, as busy as the machine is, so that the stop,
# sent as the first replicate ends, comes well before the task's end.)
slow=(-4 200 0.5 LAMBDA=20000)
"$tool" -n 30 -s 5 -o "$work/slow-reference" --quiet -- "${slow[@]}" || fail "the slow study failed"
cp -r "$work/slow-reference" "$work/slow"
dir=$work/slow
set -m
"$tool" --task 0-29 -o "$dir" -- "${slow[@]}" >"$work/out" 2>"$work/err" &
pid=$!
set +m
for ((tries = 0; tries < 3000; tries++)); do [[ ! -s $work/out ]] || break; sleep 0.01; done
[[ -s $work/out ]] || fail "the task did not start: $(cat "$work/err")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 143 ]] || fail "a task stopped: status $status"
"$tool" --index --quiet -o "$dir" 2>/dev/null && fail "a task stopped: the index finds no gap"
while IFS=$'\t' read -r rep seed state; do
  [[ $state == 0 ]] || continue
  cmp "$dir/$rep/occusim.sdh" "$work/slow-reference/$rep/occusim.sdh" ||
    fail "a task stopped: $rep is called 0 but differs"
done < <(tail -n +2 "$dir/index.tsv")
"$tool" --task 0-29 --resume -o "$dir" -- "${slow[@]}" >/dev/null || fail "the task's --resume failed"
"$tool" --index --quiet -o "$dir" || fail "a task stopped and resumed: the index finds faults"
diff -r "$work/slow-reference" "$dir" >"$work/diff" ||
  fail "a task stopped and resumed: differs from a clean run: $(head -c 600 "$work/diff")"

echo "replicates_hostile_check: names, numbers, read-only and full file systems, signals, races," \
  "other studies and damage all end in the truth"
