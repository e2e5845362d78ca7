#!/bin/bash
# Example Slurm job array for occusim2-replicates: the occusim2 command line is this script's
# arguments, so one copy serves every design, and each array task runs one chunk of
# consecutive replicates (in one occusim2-batch process when it is beside occusim2): task k
# runs the replicates k*CHUNK to k*CHUNK+CHUNK-1, none from COUNT on. The directories, seeds
# and files are those of occusim2-replicates -n COUNT -s SEED -o DIR -- ARGS.
#
#   sbatch --array=0-99 occusim2-replicates.slurm -n 1000 -c 10 -s 1000 -o study -- \
#     -4 60 0.4 0.5 0.5 0.5 0.5
#
# (--array=0-K with K = (COUNT + CHUNK - 1) / CHUNK - 1), and, when every task has ended,
# write the index of directory, seed and status (or submit that as a job with
# --dependency=afterany:<array job id>):
#
#   occusim2-replicates --index -n 1000 -s 1000 -o study
#
# Options: -n COUNT the number of replicates (required), -c CHUNK the replicates of one task
# (default 10, or OCCUSIM2_CHUNK), -s SEED the seed of replicate 0 (default 1), -o DIR the
# output directory (default replicates), --occusim2 PATH the program (default OCCUSIM2, or
# occusim2 on the PATH). The replicate tool is OCCUSIM2_REPLICATES, else occusim2-replicates
# on the PATH, else scripts/occusim2-replicates in the directory the job was submitted from.
#SBATCH --job-name=occusim2-replicates
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:30:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

fail() {
  echo "occusim2-replicates.slurm: $*" >&2
  exit 1
}

count='' chunk=${OCCUSIM2_CHUNK:-10} seed=1 out=replicates occusim2=${OCCUSIM2:-occusim2}
while [[ $# -gt 0 ]]; do
  case $1 in
    -n) count=${2-}; shift 2 || fail "-n needs a value" ;;
    -c) chunk=${2-}; shift 2 || fail "-c needs a value" ;;
    -s) seed=${2-}; shift 2 || fail "-s needs a value" ;;
    -o) out=${2-}; shift 2 || fail "-o needs a value" ;;
    --occusim2) occusim2=${2-}; shift 2 || fail "--occusim2 needs a value" ;;
    --) shift; break ;;
    *) fail "unknown option '$1'; give [-n COUNT] [-c CHUNK] [-s SEED] [-o DIR] -- ARGS..." ;;
  esac
done
[[ $# -ge 1 ]] || fail "no occusim2 command line: give it after --, as for occusim2-replicates"
# Numbers are decimal, leading zeros and all (08 is eight).
[[ $count =~ ^[0-9]{1,18}$ ]] && count=$((10#$count)) && [[ $count -ge 1 ]] ||
  fail "-n needs a number of replicates of 1 or more"
[[ $chunk =~ ^[0-9]{1,18}$ ]] && chunk=$((10#$chunk)) && [[ $chunk -ge 1 ]] ||
  fail "-c needs a chunk of 1 or more replicates"
: "${SLURM_ARRAY_TASK_ID:?run this script as a Slurm job array (sbatch --array=0-K)}"
[[ $SLURM_ARRAY_TASK_ID =~ ^[0-9]{1,9}$ ]] || fail "the array task $SLURM_ARRAY_TASK_ID is not a number"
SLURM_ARRAY_TASK_ID=$((10#$SLURM_ARRAY_TASK_ID))

first=$((SLURM_ARRAY_TASK_ID * chunk))
last=$((first + chunk - 1))
[[ $last -lt $count ]] || last=$((count - 1))
if [[ $first -gt $last ]]; then
  echo "occusim2-replicates.slurm: task $SLURM_ARRAY_TASK_ID has no replicates below $count"
  exit 0
fi

replicates=${OCCUSIM2_REPLICATES:-}
if [[ -z $replicates ]]; then
  replicates=$(command -v occusim2-replicates) ||
    replicates=${SLURM_SUBMIT_DIR:-.}/scripts/occusim2-replicates
fi
exec "$replicates" --task "$first-$last" -s "$seed" -o "$out" --occusim2 "$occusim2" -- "$@"
