#!/usr/bin/env bash
# The chain at a given size on one process and on 1, 2 and 4 MPI ranks: per
# stage the wall time, the peak memory (per rank: the largest of the ranks)
# and the disk it writes (its output; for the sort also the runs' peak), and
# whether every output is byte-identical to the one-process output.
#
# usage: tools/bench_scale.sh BUILD_DIR WORK_DIR LINES [CORES] [SORT_MEMORY_MB]
#
# Each cell: wall time (launch included), then peak resident / peak anonymous
# memory of the process (of the largest rank).
# LINES = airplanes x 100 timestamps over 10000 map-like regions (the data of
# docs/scaling.md); CORES: a comma-separated list of at least 4 cores (default
# 7,8,9,10), the one-process stages run on the first, rank r on the (r+1)-th;
# SORT_MEMORY_MB: the sort's --memory per rank (default 512). Every stage runs
# one thread per process. The runs of the sort go to WORK_DIR/tmp ($TMPDIR).
# Prints the table (markdown) on standard output, progress on standard error;
# leaves the one-process files in WORK_DIR; exits 1 when an output differs.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: tools/bench_scale.sh BUILD WORK LINES [CORES] [SORT_MEMORY_MB]" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
lines=$3 cores=${4:-7,8,9,10} sort_memory=${5:-512}
stsketch=$build/driver/stsketch
mpi=$build/mpi/stsketch-mpi
[ -x "$mpi" ] && command -v mpirun >/dev/null 2>&1 || { echo "bench-scale: no stsketch-mpi or mpirun" >&2; exit 77; }
timestamps=100 regions=10000 seed=20240612
airplanes=$((lines / timestamps))
first_core=${cores%%,*}
launch="mpirun --bind-to none"
[ "$(id -u)" -eq 0 ] && launch+=" --allow-run-as-root"
cd "$work"
mkdir -p tmp
export TMPDIR=$work/tmp
log=$work/bench-scale.log
: >"$log"
failed=0

# Each process on its own core, its peak resident memory (VmHWM, which
# counts the pages of mapped files too) and the peak of its anonymous memory
# (RssAnon, sampled every 0.1 s: what the process needs beyond the page
# cache) in KB to mem.<rank>. A rank's number comes from Open MPI's environment.
cat >rank.sh <<'EOF'
#!/bin/bash
r=${OMPI_COMM_WORLD_RANK:-0}
core=$(echo "$BENCH_CORES" | cut -d, -f$((r + 1)))
taskset -c "$core" "$@" &
pid=$!
hwm=0 anon=0
while kill -0 $pid 2>/dev/null; do
  read -r h a < <(awk '/^VmHWM/ { h = $2 } /^RssAnon/ { a = $2 } END { print h + 0, a + 0 }' /proc/$pid/status 2>/dev/null)
  [ "${h:-0}" -gt "$hwm" ] && hwm=$h
  [ "${a:-0}" -gt "$anon" ] && anon=$a
  sleep 0.1
done
wait $pid
status=$?
echo "$hwm $anon" >"$BENCH_DIR/mem.$r"
exit $status
EOF
chmod +x rank.sh
export BENCH_DIR=$work BENCH_CORES=$cores

# The largest size of $TMPDIR while the command runs, in bytes, to scratch.peak.
watch_scratch() {
  local peak=0 now
  while :; do
    now=$(du -sb "$TMPDIR" 2>/dev/null | cut -f1)
    [ "${now:-0}" -gt "$peak" ] && peak=$now && echo "$peak" >scratch.peak
    sleep 0.5
  done
}

# run K COMMAND...: the command on one process (K = 0, through rank.sh on the
# first core) or on K ranks; prints "seconds peak_mb scratch_mb".
run() {
  local k=$1
  shift
  rm -f mem.* scratch.peak
  echo 0 >scratch.peak
  watch_scratch &
  local watcher=$! start end
  echo "+ [$k] $*" >>"$log"
  start=$(date +%s%N)
  if [ "$k" -eq 0 ]; then
    BENCH_CORES=$first_core ./rank.sh "$@" >>"$log" 2>&1 || { echo "bench-scale: failed: $*" >&2; kill $watcher; return 1; }
  else
    $launch -np "$k" ./rank.sh "$@" >>"$log" 2>&1 || { echo "bench-scale: failed on $k ranks: $*" >&2; kill $watcher; return 1; }
  fi
  end=$(date +%s%N)
  kill $watcher 2>/dev/null
  wait $watcher 2>/dev/null || true
  local hwm anon
  hwm=$(cut -d' ' -f1 mem.* | sort -n | tail -n 1)
  anon=$(cut -d' ' -f2 mem.* | sort -n | tail -n 1)
  awk -v a="$start" -v b="$end" -v m="$hwm" -v n="$anon" -v s="$(cat scratch.peak)" \
    'BEGIN { printf "%.1f %.0f %.0f %.0f", (b - a) / 1e9, m / 1024, s / 1048576, n / 1024 }'
}
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f", b / 1048576 }'; }

echo "bench-scale: data ($airplanes airplanes x $timestamps timestamps)" >&2
[ -e regions.txt ] || "$stsketch" generate --kind map --count $regions --out regions.txt --seed $seed >>"$log"
[ -e tree ] || "$stsketch" build-tree --regions regions.txt --tree tree >>"$log"

# stage NAME OUT ONE_ARGS... -- MPI_ARGS...: OUT is the one-process output;
# the MPI runs write OUT.mpi (MPI_ARGS name it so), compared and removed.
# Prints one row: time and peak memory for one process and each rank count,
# the output's size and the runs' peak (sort), whether all are identical.
stage() {
  local name=$1 out=$2
  shift 2
  local one=() many=()
  while [ "$1" != "--" ]; do one+=("$1"); shift; done
  shift
  many=("$@")
  echo "bench-scale: $name" >&2
  local row r scratch=0 same=yes
  r=($(run 0 "$stsketch" "${one[@]}"))
  row="| $name | ${r[0]} s, ${r[1]} / ${r[3]} MB"
  [ "${r[2]}" -gt "$scratch" ] && scratch=${r[2]}
  for k in 1 2 4; do
    r=($(run $k "$mpi" "${many[@]}"))
    row+=" | ${r[0]} s, ${r[1]} / ${r[3]} MB"
    [ "${r[2]}" -gt "$scratch" ] && scratch=${r[2]}
    if ! cmp -s "$out" "$out.mpi"; then
      echo "bench-scale: CHECK FAILED: $name on $k ranks: $out.mpi differs from $out" >&2
      same=NO
      failed=1
    fi
    rm -f "$out.mpi" "$out.mpi.meta"
  done
  echo "$row | $(mb "$out") MB | $scratch MB | $same |"
}

echo "| stage | one process | 1 rank | 2 ranks | 4 ranks | output | scratch (peak) | identical |"
echo "|---|---|---|---|---|---|---|---|"
stream_args=(--regions regions.txt --tree tree --expected $regions --airplanes $airplanes
             --timestamps $timestamps --seed $seed --yes 1 --threads 1)
stage stream stream.st stream "${stream_args[@]}" --out stream.st -- \
  stream "${stream_args[@]}" --out stream.st.mpi
stage sort sorted.sts sort --in stream.st --out sorted.sts --threads 1 -- \
  sort --in stream.st --out sorted.sts.mpi --memory "$sort_memory"
stage signatures stream.sig signatures --stream sorted.sts --out stream.sig -- \
  signatures --stream sorted.sts --out stream.sig.mpi
query_args=(--regions regions.txt --stream sorted.sts --timestamps $timestamps --count 50
            --airplanes $airplanes --expected $regions --seed 7 --threads 1)
stage queries queries.q queries "${query_args[@]}" --out queries.q -- \
  queries "${query_args[@]}" --out queries.q.mpi
eval_args=(--regions regions.txt --signatures stream.sig --queries queries.q --expected $regions
           --airplanes $airplanes)
stage evaluate evaluation.csv evaluate "${eval_args[@]}" --csv evaluation.csv -- \
  evaluate "${eval_args[@]}" --csv evaluation.csv.mpi
rm -f rank.sh mem.* scratch.peak
exit $failed
