#!/bin/bash
# A study's replicates as a Slurm job array, sized by this script itself: run it with bash on
# the login node and it measures the study with a short local calibration run, chooses chunks
# of at least a minute of work in at most 1000 array tasks, submits the array and then an
# index job that runs when every task has ended and prints the summary (replicates, failed,
# damaged, missing, rate) to its output file. The occusim2 command line is this script's
# arguments after --; directories, seeds and files are those of
# occusim2-replicates -n COUNT -s SEED -o DIR -- ARGS.
#
#   bash occusim2-replicates.slurm -n 100000 -s 1000 -o /shared/study -- -4 60 0.4 0.5 0.5 0.5 0.5
#
# To run again what a cancelled, failed or timed-out task left undone, submit the same line
# with --resume: every task then runs only the replicates of its chunk that are missing,
# failed, stopped or damaged (a whole chunk ends at once). One task alone:
#
#   sbatch --array=K occusim2-replicates.slurm -c CHUNK --resume -n ... -- ARGS
#
# with the CHUNK the first submission printed.
#
# Options: -n COUNT (required), -s SEED (default 1), -o DIR (default replicates; on a file
# system that every node sees), --resume, -c CHUNK (replicates per task; default: measured),
# --tasks-max K (default 1000, Slurm's default MaxArraySize), --chunk-seconds S (the least
# work of one task, default 60), --occusim2 PATH (passed on). The tool is OCCUSIM2_REPLICATES,
# else occusim2-replicates on the PATH. sbatch's own settings (partition, account, time) come
# from its SBATCH_* environment variables or the #SBATCH lines below.
#SBATCH --job-name=occusim2-replicates
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=02:00:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

fail() {
  echo "occusim2-replicates.slurm: $*" >&2
  exit 1
}

# Sets the variable $1 to the decimal number $3 (digits, leading zeros allowed) of option $2.
decimal() {
  [[ $3 =~ ^[0-9]{1,18}$ ]] || fail "$2 needs a decimal whole number, not '$3'"
  printf -v "$1" '%d' "$((10#$3))"
}

given=("$@")
count='' chunk='' seed='' out=replicates resume=() program=() tasks_max=1000 chunk_seconds=60
while [[ $# -gt 0 ]]; do
  case $1 in
    -n) decimal count -n "${2-}"; shift 2 ;;
    -c) decimal chunk -c "${2-}"; shift 2 ;;
    -s) seed=${2-}; shift 2 || fail "-s needs a value" ;;
    -o) out=${2-}; shift 2 || fail "-o needs a value" ;;
    --resume) resume=(--resume); shift ;;
    --occusim2) program=(--occusim2 "${2-}"); shift 2 || fail "--occusim2 needs a value" ;;
    --tasks-max) decimal tasks_max --tasks-max "${2-}"; shift 2 ;;
    --chunk-seconds) decimal chunk_seconds --chunk-seconds "${2-}"; shift 2 ;;
    -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    *) fail "unknown option '$1'; give -n COUNT [-s SEED] [-o DIR] [--resume] -- ARGS..." ;;
  esac
done
[[ $# -ge 1 ]] || fail "no occusim2 command line: give it after --, as for occusim2-replicates"
[[ -n $count && $count -ge 1 ]] || fail "-n needs a number of replicates of 1 or more"
[[ -z $chunk || $chunk -ge 1 ]] || fail "-c needs a chunk of 1 or more replicates"
[[ $tasks_max -ge 1 ]] || fail "--tasks-max needs 1 or more tasks"
study=(-n "$count" -o "$out" "${program[@]}")
[[ -z $seed ]] || study+=(-s "$seed")

tool=${OCCUSIM2_REPLICATES:-}
[[ -n $tool ]] || tool=$(command -v occusim2-replicates) ||
  fail "occusim2-replicates is not on the PATH; set OCCUSIM2_REPLICATES"

# The index job: the summary of every replicate's status file.
if [[ ${OCCUSIM2_SLURM_ROLE:-} == index ]]; then
  exec "$tool" --index "${study[@]}" -- "$@"
fi

# One array task: chunk k, the replicates k*CHUNK to k*CHUNK+CHUNK-1, none from COUNT on.
if [[ -n ${SLURM_ARRAY_TASK_ID:-} ]]; then
  [[ -n $chunk ]] || fail "an array task needs -c CHUNK (the submission gives it)"
  decimal task "the array task" "$SLURM_ARRAY_TASK_ID"
  first=$((task * chunk))
  last=$((first + chunk - 1))
  [[ $last -lt $count ]] || last=$((count - 1))
  if [[ $first -gt $last ]]; then
    echo "occusim2-replicates.slurm: task $task has no replicates below $count"
    exit 0
  fi
  exec "$tool" --task "$first-$last" "${resume[@]}" "${study[@]}" -- "$@"
fi

# The submission. The calibration doubles a small count of replicates, in a scratch directory
# beside DIR, until a run takes a second or more, and so measures the rate of one core.
command -v sbatch >/dev/null 2>&1 || fail "sbatch is not on the PATH: run this on a Slurm login node"
if [[ -z $chunk ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/occusim2-calibration.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  n=1
  while :; do
    rm -rf "$scratch/run"
    start=${EPOCHREALTIME/./}
    "$tool" -n "$n" -j 1 --quiet -o "$scratch/run" "${program[@]}" ${seed:+-s "$seed"} -- "$@" ||
      fail "the calibration run failed: fix the command line first"
    took=$((${EPOCHREALTIME/./} - start))
    [[ $took -lt 1000000 && $n -lt $count ]] || break
    n=$((n * 2))
  done
  [[ $took -gt 0 ]] || took=1
  # Replicates in chunk_seconds of one core, at least; and no more than tasks_max tasks.
  chunk=$(((chunk_seconds * 1000000 * n + took - 1) / took))
  least=$(((count + tasks_max - 1) / tasks_max))
  [[ $chunk -ge $least ]] || chunk=$least
  [[ $chunk -ge 1 ]] || chunk=1
  [[ $chunk -le $count ]] || chunk=$count
  echo "occusim2-replicates.slurm: calibration: $n replicates in $((took / 1000)) ms on one core"
fi
tasks=$(((count + chunk - 1) / chunk))
[[ $tasks -le $tasks_max ]] || fail "-c $chunk makes $tasks tasks, more than $tasks_max"
array=$(sbatch --parsable --array=0-$((tasks - 1)) "$0" -c "$chunk" "${given[@]}") ||
  fail "sbatch refused the array"
array=${array%%;*}
index=$(sbatch --parsable --dependency=afterany:"$array" --job-name=occusim2-index \
  --output="slurm-$array-index.out" --export=ALL,OCCUSIM2_SLURM_ROLE=index "$0" "${given[@]}") ||
  fail "sbatch refused the index job"
index=${index%%;*}
echo "occusim2-replicates.slurm: array job $array: $tasks tasks of $chunk replicates (-c $chunk);" \
  "index job $index writes $out/index.tsv and its summary to slurm-$array-index.out"
