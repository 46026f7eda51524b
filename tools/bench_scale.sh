#!/usr/bin/env bash
# The chain (stream, sort, signatures, queries, evaluate) at a given size on
# one process and on 1, 2 and 4 MPI ranks: per stage the wall time, the peak
# resident and peak anonymous memory of every process (the table shows the
# largest rank), the output's size and the disk the stage took at its peak
# (output and scratch, files already unlinked but still open included), and
# whether every output is byte-identical to the one-process output.
#
# usage: tools/bench_scale.sh BUILD_DIR WORK_DIR LINES [SORT_MEMORY_MB]
#        tools/bench_scale.sh BUILD_DIR WORK_DIR --smoke
#
# LINES = airplanes x 100 timestamps over 10000 map-like regions (the data of
# docs/scaling.md); SORT_MEMORY_MB: the sort's --memory per process (default
# 512), for the one-process sort as for each rank. --smoke: 20000 lines over
# 500 regions and the sort's runs of one MB, every check, for `make test`.
#
# Each configuration runs the whole chain on its own outputs, one after the
# other, and its files are deleted as soon as no later stage needs them: of
# the one-process outputs only their SHA-256 is kept, against which each
# rank count's outputs are checked. So the disk the run needs is about the
# largest stage's at a time (at 10^9 lines: the stream and the sorted stream,
# 18 GB each), not the chain's.
#
# Cores: the CPU affinity the script runs with (taskset -c 11-14 ...); the
# one-process stages run on its first core, rank r on its (r+1)-th (shared
# when there are fewer than 4). Every stage runs one thread a process. The
# ranks' scratch ($TMPDIR) is WORK_DIR/tmp; the one-process sort keeps its
# runs beside its output.
#
# BENCH_CONFIGS: the configurations to run (default "0 1 2 4"; 0 is one
# process); without 0, the one-process checksums of an earlier run in
# WORK_DIR (kept when a run stops) are the reference.
#
# Free space: before each stage, the free space of WORK_DIR's file system
# less what the stage is expected to write must stay above BENCH_MIN_FREE_GB
# (default 12); while it runs, the free space is watched every half second.
# Either way the run stops cleanly: the stage's processes are ended, its
# files deleted, the figures so far printed, status 3.
#
# Prints the table (markdown) on standard output, progress on standard
# error, every figure per rank in WORK_DIR/results.tsv and the commands'
# output in WORK_DIR/bench-scale.log; deletes the data files at the end and
# exits 1 when an output differs.
set -euo pipefail
usage() {
  echo "usage: tools/bench_scale.sh BUILD WORK LINES [SORT_MEMORY_MB] | BUILD WORK --smoke" >&2
  exit 2
}
[ $# -ge 3 ] || usage
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$3" = --smoke ]; then
  [ $# -eq 3 ] || usage
  lines=20000 regions=500 sort_memory=1
else
  [[ "$3" =~ ^[0-9]+$ ]] || usage
  lines=$3 regions=10000 sort_memory=${4:-512}
fi
min_free_gb=${BENCH_MIN_FREE_GB:-12}
stsketch=$build/driver/stsketch
mpi=$build/mpi/stsketch-mpi
[ -x "$mpi" ] && command -v mpirun >/dev/null 2>&1 || { echo "bench-scale: no stsketch-mpi or mpirun" >&2; exit 77; }
timestamps=100 seed=20240612
airplanes=$((lines / timestamps))

cores=()
for range in $(grep Cpus_allowed_list /proc/self/status | cut -f2 | tr ',' ' '); do
  for ((c = ${range%-*}; c <= ${range#*-}; ++c)); do cores+=("$c"); done
done
launch="mpirun --bind-to none -x BENCH_CORES -x BENCH_DIR -x TMPDIR"
[ "${#cores[@]}" -lt 4 ] && launch+=" --oversubscribe"
[ "$(id -u)" -eq 0 ] && launch+=" --allow-run-as-root"
# In a sanitizer build the leak check stays off for the ranks: Open MPI keeps
# its allocations to the end of the process (as in mpi/mpi_e2e_test.sh).
launch+=" -x ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
cd "$work"
mkdir -p tmp
export TMPDIR=$work/tmp BENCH_DIR=$work
log=$work/bench-scale.log
results=$work/results.tsv
: >"$log"
printf 'config\tstage\tseconds\trank\tresident_kb\tanonymous_kb\toutput_bytes\tdisk_peak_bytes\n' >"$results"
failed=0

# Runs "$@" on core (rank mod count) of BENCH_CORES; its pid to pid.<rank>,
# its peak resident memory (VmHWM, which counts the pages of mapped files
# too) and the peak of its anonymous memory (RssAnon, sampled every 0.1 s:
# what the process needs beyond the page cache), in KB, to mem.<rank>.
cat >rank.sh <<'EOF'
#!/usr/bin/env bash
r=${OMPI_COMM_WORLD_RANK:-0}
read -r -a cores <<<"$BENCH_CORES"
taskset -c "${cores[$((r % ${#cores[@]}))]}" "$@" &
pid=$!
echo $pid >"$BENCH_DIR/pid.$r"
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

free_bytes() { df --output=avail -B1 "$work" | tail -n 1 | tr -d ' '; }
gb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e9 }'; }

# The disk the work directory takes, in bytes: its files' blocks, and the
# blocks of the files the running processes hold open that are no longer
# named (the sort's runs while they are merged, the ranks' spools).
disk_used() {
  local used pid fd
  used=$(du -sB1 "$work" 2>/dev/null | cut -f1)
  for pid in $(cat pid.* 2>/dev/null); do
    for fd in /proc/"$pid"/fd/*; do
      case $(readlink "$fd" 2>/dev/null) in
        "$work"/*" (deleted)") used=$((used + $(stat -L -c '%b * %B' "$fd" 2>/dev/null || echo 0))) ;;
      esac
    done
  done
  echo "${used:-0}"
}

# Samples disk_used every half second into disk.peak until killed; when the
# free space falls below the floor, ends the stage (`stop` names it).
watch_disk() {
  local base=$1 target=$2 peak=0 now
  while :; do
    now=$(($(disk_used) - base))
    [ "$now" -gt "$peak" ] && peak=$now && echo "$peak" >disk.peak
    if [ "$(free_bytes)" -lt $((min_free_gb * 1000000000)) ]; then
      echo "free space below $min_free_gb GB" >stop
      kill "$target" 2>/dev/null
      for pid in $(cat pid.* 2>/dev/null); do kill "$pid" 2>/dev/null; done
      return
    fi
    sleep 0.5
  done
}

# Ends the run cleanly: the data files deleted, the figures so far printed.
stop_run() {
  echo "bench-scale: STOPPED: $1" >&2
  find "$work" -mindepth 1 -maxdepth 1 ! -name bench-scale.log ! -name results.tsv ! -name 'sum.*' \
    ! -name differs -exec rm -rf {} +
  print_table
  exit 3
}

# run CONFIG STAGE OUT NEED COMMAND...: the command on one process (CONFIG 0)
# or on CONFIG ranks, after the free-space check for NEED bytes; its figures
# go to results.tsv, and "seconds resident_kb anonymous_kb disk_bytes" (the
# memory of the largest rank) to the array `figures`.
run() {
  local config=$1 stage=$2 out=$3 need=$4
  shift 4
  local free
  free=$(free_bytes)
  if [ $((free - need)) -lt $((min_free_gb * 1000000000)) ]; then
    stop_run "$stage on $(name_of "$config") needs about $(gb "$need") GB, $(gb "$free") GB free, $min_free_gb GB must stay free"
  fi
  rm -f mem.* pid.* disk.peak stop
  echo 0 >disk.peak
  local base start end status=0 launcher
  base=$(disk_used)
  echo "+ [$(name_of "$config"), load $(cut -d' ' -f1-3 /proc/loadavg)] $*" >>"$log"
  start=$(date +%s%N)
  if [ "$config" -eq 0 ]; then
    BENCH_CORES=${cores[0]} ./rank.sh "$@" >>"$log" 2>&1 &
  else
    BENCH_CORES="${cores[*]}" $launch -np "$config" ./rank.sh "$@" >>"$log" 2>&1 &
  fi
  launcher=$!
  watch_disk "$base" "$launcher" &
  local watcher=$!
  wait "$launcher" || status=$?
  end=$(date +%s%N)
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null || true
  [ -e stop ] && stop_run "$(cat stop) during $stage on $(name_of "$config")"
  [ "$status" -eq 0 ] || { echo "bench-scale: failed on $(name_of "$config"): $* (see $log)" >&2; exit 1; }
  local seconds out_bytes peak r h a
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
  out_bytes=$(stat -c %s "$out")
  peak=$(cat disk.peak)
  for f in mem.*; do
    r=${f#mem.}
    read -r h a <"$f"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(name_of "$config")" "$stage" "$seconds" "$r" "$h" "$a" \
      "$out_bytes" "$peak" >>"$results"
  done
  figures=("$seconds" "$(cut -d' ' -f1 mem.* | sort -n | tail -n 1)"
           "$(cut -d' ' -f2 mem.* | sort -n | tail -n 1)" "$peak")
}

name_of() { case $1 in 0) echo "one process" ;; 1) echo "1 rank" ;; *) echo "$1 ranks" ;; esac; }

# check CONFIG STAGE FILE...: the files' SHA-256 recorded (one process) or
# compared with the one-process files'.
check() {
  local config=$1 stage=$2
  shift 2
  local sum
  if command -v openssl >/dev/null 2>&1; then
    sum=$(cat "$@" | openssl dgst -sha256 -r | cut -d' ' -f1)
  else
    sum=$(cat "$@" | sha256sum | cut -d' ' -f1)
  fi
  if [ "$config" -eq 0 ]; then
    echo "$sum" >"sum.$stage"
  elif [ "$sum" != "$(cat "sum.$stage")" ]; then
    echo "bench-scale: CHECK FAILED: $stage on $(name_of "$config") differs from one process" >&2
    echo "$stage" >>differs
    failed=1
  fi
}

# cell[stage,config]: "time, resident / anonymous MB"; disk[stage,config]: MB.
declare -A cell disk outsize
stages=(stream sort signatures queries evaluate)
read -r -a configs <<<"${BENCH_CONFIGS:-0 1 2 4}"

print_table() {
  local s k row disks same header="| stage" rule="|---" names=""
  for k in "${configs[@]}"; do
    header+=" | $(name_of "$k")" rule+="|---" names+="${names:+ / }$(name_of "$k")"
  done
  echo "$header | output | disk at the peak ($names) | identical |"
  echo "$rule|---|---|---|"
  for s in "${stages[@]}"; do
    [ -n "${cell[$s,${configs[0]}]:-}" ] || continue
    row="| $s" disks=""
    for k in "${configs[@]}"; do
      row+=" | ${cell[$s,$k]:-–}"
      disks+="${disks:+ / }${disk[$s,$k]:-–}"
    done
    same=yes
    grep -qx "$s" differs 2>/dev/null && same=NO
    [ -n "${cell[$s,4]:-}" ] || same="${same} (so far)"
    echo "$row | ${outsize[$s]} MB | $disks MB | $same |"
  done
}

# record CONFIG STAGE FIGURES...: the figures of run into the table's cells.
record() {
  local config=$1 stage=$2 seconds=$3 hwm=$4 anon=$5 peak=$6 out=$7
  cell[$stage,$config]=$(awk -v s="$seconds" -v h="$hwm" -v a="$anon" \
    'BEGIN { printf "%s s, %.0f / %.0f MB", s, h / 1024, a / 1024 }')
  disk[$stage,$config]=$(awk -v b="$peak" 'BEGIN { printf "%.0f", b / 1048576 }')
  outsize[$stage]=$(awk -v b="$(stat -c %s "$out")" 'BEGIN { printf "%.0f", b / 1048576 }')
}

echo "bench-scale: $lines lines ($airplanes airplanes x $timestamps timestamps), $regions regions," \
  "sort --memory $sort_memory, cores ${cores[*]}, commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)," \
  "$(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2) build" >&2
if [ "${configs[0]}" -eq 0 ]; then
  rm -f differs sum.*
else
  for s in "${stages[@]}"; do
    [ -e "sum.$s" ] || { echo "bench-scale: no one-process checksums (sum.*) in $work" >&2; exit 2; }
  done
fi
[ -e regions.txt ] || "$stsketch" generate --kind map --count $regions --out regions.txt --seed $seed >>"$log"
[ -e tree ] || "$stsketch" build-tree --regions regions.txt --tree tree >>"$log"

stream_args=(--regions regions.txt --tree tree --expected $regions --airplanes $airplanes
             --timestamps $timestamps --seed $seed --yes 1 --threads 1)
query_args=(--regions regions.txt --stream sorted.sts --timestamps $timestamps --count 50
            --airplanes $airplanes --expected $regions --seed 7 --threads 1)
# PCSA 16 x 32 bits: 24 bits would lack the levels that 10^7 airplanes reach.
sketch_args=(--n 16 --bitlen 32)
eval_args=(--regions regions.txt --signatures stream.sig --queries queries.q --expected $regions
           --airplanes $airplanes "${sketch_args[@]}")
# A stream line takes 14 to 19 bytes: what the stream and the sort write.
text=$((lines * 19))
for k in "${configs[@]}"; do
  if [ "$k" -eq 0 ]; then prog=$stsketch; else prog=$mpi; fi
  echo "bench-scale: $(name_of "$k") (load $(cut -d' ' -f1-3 /proc/loadavg), $(gb "$(free_bytes)") GB free)" >&2
  run "$k" stream stream.st "$text" "$prog" stream "${stream_args[@]}" --out stream.st
  record "$k" stream "${figures[@]}" stream.st
  check "$k" stream stream.st
  # The sort's runs and output together take about its input's size (the
  # merge gives the runs' disk back as it reads them).
  run "$k" sort sorted.sts $(($(stat -c %s stream.st) + (64 << 20))) "$prog" sort --in stream.st --out sorted.sts \
    --memory "$sort_memory" --threads 1
  record "$k" sort "${figures[@]}" sorted.sts
  rm -f stream.st
  check "$k" sort sorted.sts
  run "$k" signatures stream.sig $((lines / 8)) "$prog" signatures --stream sorted.sts --out stream.sig \
    "${sketch_args[@]}"
  record "$k" signatures "${figures[@]}" stream.sig
  check "$k" signatures stream.sig stream.sig.meta
  run "$k" queries queries.q 0 "$prog" queries "${query_args[@]}" --out queries.q
  record "$k" queries "${figures[@]}" queries.q
  rm -f sorted.sts sorted.sts.*
  check "$k" queries queries.q
  run "$k" evaluate evaluation.csv 0 "$prog" evaluate "${eval_args[@]}" --csv evaluation.csv
  record "$k" evaluate "${figures[@]}" evaluation.csv
  check "$k" evaluate evaluation.csv
  rm -f stream.sig stream.sig.meta queries.q evaluation.csv evaluation.csv.*
done
print_table
echo "bench-scale: load $(cut -d' ' -f1-3 /proc/loadavg) at the end" >&2
rm -rf rank.sh mem.* pid.* disk.peak stop tmp regions.txt tree*
exit $failed
