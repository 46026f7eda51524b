#!/usr/bin/env bash
# The rows of `make bench` for stsketch-mpi: each distributed stage on 1, 2 and
# 4 ranks (one core each, one thread each) against the one-process stage with
# one core (the first of this script's, where rank 0 runs) and
# one thread, on the data that tools/bench.sh leaves in its work directory
# (and, for locate, a positions CSV made here). Every run's output must be
# byte-identical to the one-process output.
#
# usage: tools/bench_mpi.sh BUILD_DIR WORK_DIR REPEAT REGIONS AIRPLANES TIMESTAMPS QUERIES SEED
#
# Prints the table rows (markdown) on standard output, progress on standard
# error; exits 1 when an output differs, 77 when stsketch-mpi or mpirun is missing.
# BENCH_MPI_STAGES (a list of stream, sort, signatures, queries, evaluate,
# evaluate-index, locate; default all) runs only the stages named; the stream alone needs no
# stream.st in WORK_DIR.
#
# Every run writes a new file: the outputs of the run before are removed
# first, untimed, since replacing a large file costs the rename its
# writeback on ext4 (0.3 to 0.45 s for the stream's 1.7 GB at 10^8 lines,
# for one process and ranks alike).
set -euo pipefail
[ $# -eq 8 ] || { echo "usage: tools/bench_mpi.sh BUILD WORK REPEAT REGIONS AIRPLANES TIMESTAMPS QUERIES SEED" >&2; exit 2; }
tools=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
repeat=$3 regions=$4 airplanes=$5 timestamps=$6 queries=$7 seed=$8
stsketch=$build/driver/stsketch
mpi=$build/mpi/stsketch-mpi
[ -x "$mpi" ] && command -v mpirun >/dev/null 2>&1 || exit 77
shown_build=$(realpath --relative-to="$work" "$build")
# Rank k runs on the k-th core of the cores this script may use (its CPU
# affinity, as `taskset -c` set it): mpirun's own binding would count cores
# from 0 whatever the affinity. Fewer than 4 cores: the ranks share them
# (the figures then tell little).
cores=()
for range in $(grep Cpus_allowed_list /proc/self/status | cut -f2 | tr ',' ' '); do
  for ((c = ${range%-*}; c <= ${range#*-}; ++c)); do cores+=("$c"); done
done
export STSKETCH_RANK_CORES="${cores[*]}"
bind=$work/bind-rank.sh
cat >"$bind" <<'BIND'
#!/usr/bin/env bash
# Runs "$@" on core (rank mod count) of STSKETCH_RANK_CORES.
read -r -a cores <<<"$STSKETCH_RANK_CORES"
exec taskset -c "${cores[$((OMPI_COMM_WORLD_RANK % ${#cores[@]}))]}" "$@"
BIND
chmod +x "$bind"
launch="mpirun --bind-to none -x STSKETCH_RANK_CORES"
[ "${#cores[@]}" -lt 4 ] && launch+=" --oversubscribe"
[ "$(id -u)" -eq 0 ] && launch+=" --allow-run-as-root"
cd "$work"
log=$work/bench-mpi.log
: >"$log"
failed=0

stages=${BENCH_MPI_STAGES:-stream sort signatures queries evaluate evaluate-index locate}
wanted() { [[ " $stages " == *" $1 "* ]]; }
# removed OUT...: removes the outputs (ONE=MANY: both).
removed() {
  local out
  for out in "$@"; do rm -f "${out%%=*}" "${out#*=}" "${out%%=*}.mpi"; done
}

seconds() {
  local start end
  echo "+ $1" >>"$log"
  start=$(date +%s%N)
  bash -c "$1" >>"$log" 2>&1 || { echo "bench-mpi: command failed (see $log): $1" >&2; return 1; }
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { printf "%.2f×", p / o }'; }

# stage NAME WHAT ONE_COMMAND MPI_ARGS OUT...: the one-process command writes
# OUT..., `stsketch-mpi MPI_ARGS` on K ranks writes OUT... with ".mpi"
# appended (MPI_ARGS names them so), or the file MANY of an OUT given as
# ONE=MANY; both are timed in turn, REPEAT times. With BENCH_MPI_HASH=1 the
# outputs are compared by SHA-256 and removed after each run, so that only
# one run's outputs take disk at a time (for sizes where two would not fit).
many_of() {
  local many=${1#*=}
  [ "$many" = "$1" ] && many=$1.mpi
  echo "$many"
}
stage() {
  local name=$1 what=$2 one=$3 args=$4
  shift 4
  local outs=("$@") k one_times="" t1="" t2="" t4="" out t
  local -A hash=()
  wanted "$name" || return 0
  echo "bench-mpi: $name" >&2
  for ((i = 0; i < repeat; ++i)); do
    removed "${outs[@]}"
    t=$(seconds "taskset -c ${cores[0]} $one")
    one_times+=" $t"
    echo "= one process: $t s" >>"$log"
    if [ "${BENCH_MPI_HASH:-0}" = 1 ]; then
      for out in "${outs[@]}"; do
        hash[$out]=$(sha256sum <"${out%%=*}")
        rm -f "${out%%=*}"
      done
    fi
    for k in 1 2 4; do
      for out in "${outs[@]}"; do rm -f "$(many_of "$out")"; done
      t=$(seconds "$launch -np $k $bind $mpi $args")
      echo "= $k ranks: $t s" >>"$log"
      case $k in 1) t1+=" $t" ;; 2) t2+=" $t" ;; 4) t4+=" $t" ;; esac
      for out in "${outs[@]}"; do
        local many
        many=$(many_of "$out")
        if [ "${BENCH_MPI_HASH:-0}" = 1 ]; then
          [ "$(sha256sum <"$many")" = "${hash[$out]}" ] || { echo "bench-mpi: CHECK FAILED: $name on $k ranks: $many differs" >&2; failed=1; }
          rm -f "$many"
        else
          cmp -s "${out%%=*}" "$many" || { echo "bench-mpi: CHECK FAILED: $name on $k ranks: $many differs" >&2; failed=1; }
        fi
      done
    done
  done
  local o m1 m2 m4
  o=$(echo "$one_times" | median)
  m1=$(echo "$t1" | median) m2=$(echo "$t2" | median) m4=$(echo "$t4" | median)
  local cmd_one=${one//$build/$shown_build}
  local cmd_mpi="${launch//--allow-run-as-root/} -np K bind-rank.sh ${mpi//$build/$shown_build} $args"
  cmd_mpi=${cmd_mpi//  / }
  echo "| stsketch-mpi $name ($what): 1 / 2 / 4 ranks vs one process, one core each | $m1 s / $m2 s / $m4 s | $o s | $(ratio "$o" "$m1") / $(ratio "$o" "$m2") / $(ratio "$o" "$m4") | \`${cmd_mpi//|/\\|}\`<br>\`${cmd_one//|/\\|}\` |"
}

if [ -e stream.st ]; then lines=$(wc -l <stream.st); else lines=$((airplanes * timestamps)); fi
stage stream "$lines lines" \
  "$stsketch stream --regions regions.txt --tree tree --out stream-one.st --expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed --yes 1 --threads 1" \
  "stream --regions regions.txt --tree tree --out stream-one.st.mpi --expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed --yes 1 --threads 1" \
  stream-one.st
stage sort "$lines lines" \
  "$stsketch sort --in stream.st --out sorted-one.sts --threads 1" \
  "sort --in stream.st --out sorted-one.sts.mpi" sorted-one.sts
stage signatures "$lines lines" \
  "$stsketch signatures --stream sorted.sts --out stream-one.sig" \
  "signatures --stream sorted.sts --out stream-one.sig.mpi" stream-one.sig
stage queries "job 5, $queries exact answers over $lines lines" \
  "$stsketch queries --regions regions.txt --stream sorted.sts --out queries-one.txt --count $queries --expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed --threads 1" \
  "queries --regions regions.txt --stream sorted.sts --out queries-one.txt.mpi --count $queries --expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed --threads 1" \
  queries-one.txt
stage evaluate "$queries queries" \
  "$stsketch evaluate --regions regions.txt --signatures stream.sig --queries queries.txt --expected $regions --csv evaluation-one.csv --index 0" \
  "evaluate --regions regions.txt --signatures stream.sig --queries queries.txt --expected $regions --csv evaluation-one.csv.mpi --index 0" \
  evaluation-one.csv
# Through an index file with its aggregates (beside a copy of the signature
# file): each rank answers from its share of the index's timestamps, and
# checks the chunks of both files that hold its share.
if wanted evaluate-index; then
  cp stream.sig indexed.sig && cp stream.sig.meta indexed.sig.meta
  "$stsketch" index --signatures indexed.sig --regions regions.txt --aggregate 1 --expected "$regions" >>"$log"
  stage evaluate-index "through an index file, $queries queries" \
    "$stsketch evaluate --regions regions.txt --signatures indexed.sig --queries queries.txt --expected $regions --csv evaluation-index-one.csv" \
    "evaluate --regions regions.txt --signatures indexed.sig --queries queries.txt --expected $regions --csv evaluation-index-one.csv.mpi" \
    evaluation-index-one.csv
  # What each of 4 ranks touches of the two files: the resident bytes of its
  # mappings as they are unmapped (tools/mapped_bytes.c, preloaded, which
  # turns read-ahead off for them), against a quarter of the index.
  if cc -O2 -shared -fPIC -o "$work/mapped_bytes.so" "$tools/mapped_bytes.c" -ldl 2>>"$log"; then
    echo "bench-mpi: evaluate-index: bytes touched per rank" >&2
    # The files out of the page cache first (rank 0's check reads them in
    # again): pages the index's writer left in the cache may be mapped in
    # larger units than those read back, which the counts would show.
    for file in indexed.sig indexed.sig.idx; do
      dd of="$file" oflag=nocache conv=notrunc,fdatasync count=0 status=none
      dd if="$file" iflag=nocache count=0 status=none
    done
    $launch -x LD_PRELOAD="$work/mapped_bytes.so" -x MAPPED_BYTES_SUFFIXES=".idx .sig" \
      -x MAPPED_BYTES_OUT="$work/mapped" -np 4 "$bind" "$mpi" evaluate --regions regions.txt \
      --signatures indexed.sig --queries queries.txt --expected "$regions" \
      --csv evaluation-index-one.csv.mpi >>"$log" 2>&1 || { echo "bench-mpi: the measured evaluate failed" >&2; failed=1; }
    cmp -s evaluation-index-one.csv evaluation-index-one.csv.mpi || { echo "bench-mpi: CHECK FAILED: the measured evaluate's CSV differs" >&2; failed=1; }
    mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
    index_mb=$(mb "$(stat -c %s indexed.sig.idx)")
    sig_mb=$(mb "$(stat -c %s indexed.sig)")
    mapped=""
    for k in 0 1 2 3; do
      mapped+="${mapped:+; }$(mb "$(awk '$1 == ".idx" { print $2 }' "$work/mapped.$k")") / $(mb "$(awk '$1 == ".sig" { print $2 }' "$work/mapped.$k")")"
    done
    echo "| stsketch-mpi evaluate through an index file: MB of the index / of the signature file that each of 4 ranks touches (ranks 0; 1; 2; 3) | $mapped | index $index_mb MB (a quarter: $(awk -v m="$index_mb" 'BEGIN { printf "%.1f", m / 4 }')), signature file $sig_mb MB | each rank hashes the chunks of its share of both files; rank 0 also checks the record tables | \`LD_PRELOAD=mapped_bytes.so mpirun -np 4 stsketch-mpi evaluate --signatures indexed.sig ...\` |"
  fi
  rm -f "$work"/mapped.* "$work/mapped_bytes.so" indexed.sig* evaluation-index-one.csv*
fi
# Observed positions for locate, a fifth as many as the stream's lines: string
# ids of the airplanes, ISO times over the stream's timestamps in minutes, and
# points in the regions' universe (an identity mapping beside a copy of the
# region file).
if wanted locate; then
  positions=$((airplanes * timestamps / 5))
  cp regions.txt located-regions.txt
  printf 'dim\tminimum\textent\tside\n0\t0\t10000\t10000\n1\t0\t10000\t10000\n' >located-regions.txt.norm
  awk -v n=$positions -v a="$airplanes" -v t="$timestamps" -v s="$seed" 'BEGIN {
    srand(s)
    print "id,t,x,y"
    for (i = 0; i < n; ++i) {
      m = int(i * t / n)
      printf "plane-%d,2024-03-01T%02d:%02d:%02dZ,%.3f,%.3f\n", int(rand() * a), int(m / 60), m % 60,
             int(rand() * 60), rand() * 10000, rand() * 10000
    }
  }' >positions.csv
  stage locate "$positions positions, string ids, ISO times" \
    "$stsketch locate --regions located-regions.txt --tree tree --positions positions.csv --out located-one.st --bucket 60 --threads 1 --max-outside 100" \
    "locate --regions located-regions.txt --tree tree --positions positions.csv --out located-one.st.mpi --bucket 60 --threads 1 --max-outside 100" \
    located-one.st located-one.st.objects.tsv=located-one.st.mpi.objects.tsv
fi
rm -f stream-one.st* sorted-one.sts* stream-one.sig* queries-one.txt* evaluation-one.csv* located-one.st*
rm -f positions.csv located-regions.txt*
exit $failed
