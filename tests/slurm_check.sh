#!/usr/bin/env bash
# A one-node Slurm cluster on this machine (munged, slurmctld and slurmd with a slurm.conf
# written here, in a temporary directory): scripts/occusim2-replicates.slurm sizes and submits
# a study's array with its index job, one task is cancelled mid-run, the index job reports the
# gap, the task resubmitted with --resume runs only what was missing, and every byte of the
# study is then that of a local run. The daemons started here are stopped by their ids.
#   slurm_check.sh SOURCE_DIR OCCUSIM2_BINARY_DIR
set -euo pipefail
src=$1 bin_dir=$2
tool=$bin_dir/occusim2-replicates

fail() {
  echo "slurm_check: $*" >&2
  [[ -z ${work:-} || ! -d $work ]] || tail -n 5 "$work"/*.log >&2 2>/dev/null || true
  exit 1
}
if [[ $(id -u) -ne 0 ]]; then
  echo "slurm_check: skipped: the one-node cluster's daemons need root, and this runs as $(id -un)"
  exit 0
fi
for command in munged mungekey slurmctld slurmd sbatch scancel squeue sinfo; do
  command -v "$command" >/dev/null ||
    fail "$command is missing (Debian packages slurm-wlm and munge; ./scripts/check installs them)"
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((tries = 0; tries < 100; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_daemons EXIT

# munge: a key of this cluster alone, its socket in the temporary directory.
mkdir -m 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" 2>/dev/null ||
  dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munge/seed" 2>>"$work/munged.log" &
pids+=($!)
for ((tries = 0; tries < 100; tries++)); do [[ ! -S $work/munge/socket ]] || break; sleep 0.1; done
[[ -S $work/munge/socket ]] || fail "munged did not start"

# Slurm: one node of two CPUs, this machine; ports from the process id, so that two checks at
# once do not meet.
host=$(hostname -s)
port=$((20000 + ($$ % 2000) * 2))
mkdir "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<CONF
ClusterName=occusim2check
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
KillWait=5
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=2048 State=UNKNOWN
PartitionName=check Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" 2>>"$work/slurmctld.log" &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" 2>>"$work/slurmd.log" &
pids+=($!)
for ((tries = 0; tries < 300; tries++)); do
  [[ $(sinfo -h -o %T 2>/dev/null) != idle ]] || break
  sleep 0.1
done
[[ $(sinfo -h -o %T 2>/dev/null) == idle ]] || fail "the node did not come up: $(sinfo 2>&1)"

# Waits until the job $1 has left the queue (at most two minutes).
wait_job() {
  local tries
  for ((tries = 0; tries < 1200; tries++)); do
    [[ -n $(squeue -h -j "$1" 2>/dev/null) ]] || return 0
    sleep 0.1
  done
  fail "job $1 did not end in two minutes: $(squeue 2>&1)"
}

# The study: 120 replicates of a twentieth to a third of a second each, as busy as the machine
# is. The script measures the rate and sizes chunks of at least 1 s of work in at most 4 tasks:
# anywhere from 10 ms to 1 s a replicate, that is 2 to 4 tasks, so one can be cancelled.
study=(-4 200 0.5 LAMBDA=20000)
count=120 seed=700
export OCCUSIM2_REPLICATES=$tool
cd "$work"
bash "$src/scripts/occusim2-replicates.slurm" --chunk-seconds 1 --tasks-max 4 -n $count -s $seed \
  -o "$work/study" -- "${study[@]}" >"$work/submitted" 2>&1 || fail "submission: $(cat "$work/submitted")"
read -r array tasks chunk index < <(sed -En \
  's/.*array job ([0-9]+): ([0-9]+) tasks of ([0-9]+) replicates .*index job ([0-9]+) .*/\1 \2 \3 \4/p' \
  "$work/submitted")
[[ -n ${index:-} ]] || fail "no job ids in: $(cat "$work/submitted")"
[[ $tasks -le 4 && $((tasks * chunk)) -ge $count && $(((tasks - 1) * chunk)) -lt $count ]] ||
  fail "$tasks tasks of $chunk do not cover $count replicates in at most 4 tasks"
[[ $tasks -ge 2 ]] || fail "one task alone: nothing to cancel beside another ($(cat "$work/submitted"))"

# Task 1 is cancelled once its first replicate has ended, before its last.
first=$chunk last=$((2 * chunk - 1))
[[ $last -lt $count ]] || last=$((count - 1))
printf -v first_dir 'rep%06d' "$first"
printf -v last_dir 'rep%06d' "$last"
for ((tries = 0; tries < 1200; tries++)); do
  [[ ! -s $work/study/$first_dir/status ]] || break
  sleep 0.05
done
[[ -s $work/study/$first_dir/status ]] || fail "task 1 did not start: $(squeue 2>&1)"
[[ ! -e $work/study/$last_dir/status ]] || fail "task 1 ended before it could be cancelled"
scancel "${array}_1"
wait_job "$array"
wait_job "$index"

# The index job saw the gap, and the index names it.
grep -Eq "^occusim2-replicates: [0-9]+ of $count replicates did not end with status 0 \\(0 failed, 0 damaged, [0-9]+ missing\\)" \
  "$work/slurm-$array-index.out" || fail "index job: $(cat "$work/slurm-$array-index.out")"
missing=$(grep -c $'\tmissing$' "$work/study/index.tsv") || true
[[ $missing -ge 1 && $missing -lt $((last - first + 1)) ]] ||
  fail "the index lists $missing missing, not part of task 1: $(cat "$work/study/index.tsv")"
awk -F'\t' -v a="$first" -v b="$last" 'NR > 1 && $3 != 0 {
  i = substr($1, 4) + 0; if (i < a || i > b) { print "outside task 1: " $0; bad = 1 } }
  END { exit bad }' "$work/study/index.tsv" || fail "the gap is not task 1's"

# Task 1 again, with --resume: it runs exactly the missing replicates.
resumed=$(sbatch --parsable --array=1 "$src/scripts/occusim2-replicates.slurm" -c "$chunk" --resume \
  -n $count -s $seed -o "$work/study" -- "${study[@]}") || fail "the resubmission was refused"
resumed=${resumed%%;*}
wait_job "$resumed"
[[ $(grep -c $'\t0\t$' "$work/slurm-${resumed}_1.out") -eq $missing && $(wc -l <"$work/slurm-${resumed}_1.out") -eq $missing ]] ||
  fail "the resumed task ran other than the $missing missing: $(cat "$work/slurm-${resumed}_1.out")"
"$tool" --index --quiet -o "$work/study" || fail "the study is not whole after --resume"

# Every byte is that of a local run of the same study.
"$tool" -n $count -s $seed -o "$work/local" --quiet -- "${study[@]}" || fail "the local run failed"
diff -r "$work/local" "$work/study" >"$work/diff" || fail "cluster and local differ: $(head -c 600 "$work/diff")"
echo "slurm_check: $tasks tasks of $chunk replicates on a one-node cluster, one cancelled and resumed," \
  "byte-identical to a local run"
