#!/usr/bin/env bash
# The cost of each stage on one machine at 10M and 100M lines (the table of
# docs/scaling.md): wall clock, user time and peak resident memory of each
# stage as a whole command, one run each, pinned to the cores given ("all
# cores" is all of them, "1 thread" the first of them).
#
# usage: tools/bench_stages.sh BUILD_DIR WORK_DIR CORES
# The 100M-line files (1.7 GB each) are removed at the end.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: tools/bench_stages.sh BUILD WORK CORES" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
cores=$3
one=${cores%%[,-]*}
stsketch=$build/driver/stsketch
cd "$work"

# measure CORES COMMAND...: "wall s | user s | peak MB" of one run.
measure() {
  local on=$1
  shift
  /usr/bin/time -f "%e %U %M" -o time.txt taskset -c "$on" "$@" >/dev/null 2>>stages.log
  awk '{ printf "%.2f s | %.2f s | %.0f MB", $1, $2, $3 / 1024 }' time.txt
}

taskset -c "$cores" "$stsketch" generate --kind map --count 10000 --side 10000 --seed 20240612 \
  --out regions.txt >/dev/null
rm -f regions.tree
taskset -c "$cores" "$stsketch" build-tree --regions regions.txt --tree regions.tree >/dev/null
declare -A cell
for airplanes in 100000 1000000; do
  s=$airplanes
  if [ "$airplanes" = 100000 ]; then
    cell[stream1,$s]=$(measure "$one" "$stsketch" stream --regions regions.txt --tree regions.tree \
      --out s.st --airplanes "$airplanes" --yes 1 --seed 7 --threads 1)
  else
    cell[stream1,$s]="not run (about 10× the 10M figure) | |"
  fi
  cell[stream,$s]=$(measure "$cores" "$stsketch" stream --regions regions.txt --tree regions.tree \
    --out s.st --airplanes "$airplanes" --yes 1 --seed 7)
  cell[sort1,$s]=$(measure "$one" "$stsketch" sort --in s.st --out s.sts --threads 1)
  cell[sort,$s]=$(measure "$cores" "$stsketch" sort --in s.st --out s.sts)
  rm -f s.st
  cell[sig1,$s]=$(measure "$one" "$stsketch" signatures --stream s.sts --out s.sig)
  cell[sig,$s]=$(measure "$cores" "$stsketch" signatures --stream s.sts --out s.sig)
  cell[queries,$s]=$(measure "$one" "$stsketch" queries --regions regions.txt --stream s.sts \
    --out q.txt --count 50 --airplanes "$airplanes" --timestamps 100 --seed 20240612 --threads 1)
  cell[evaluate,$s]=$(measure "$one" "$stsketch" evaluate --regions regions.txt --signatures s.sig \
    --queries q.txt --csv q.csv)
  rm -f s.sts s.sig s.sig.meta
done
row() { echo "| $1 | ${cell[$2,100000]} | ${cell[$2,1000000]} |"; }
echo "| stage | 10M lines: wall | user | peak memory | 100M lines: wall | user | peak memory |"
echo "|---|---|---|---|---|---|---|"
row "stream, 1 thread" stream1
row "stream, all cores" stream
row "sort, 1 thread" sort1
row "sort, all cores" sort
row "signatures (16 × 24 bits, PCSA), 1 core" sig1
row "signatures, all cores" sig
row "queries (job 5, 50 exact answers, 1 thread)" queries
row "evaluate (50 queries)" evaluate
