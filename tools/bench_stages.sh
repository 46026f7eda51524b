#!/usr/bin/env bash
# The cost of each stage on one machine at 10M and 100M lines (the table of
# docs/scaling.md, which `make bench` writes): wall clock, user time and peak
# resident memory of each stage as a whole command, one run each, pinned to
# the cores given ("all cores" is all of them, "1 thread" the first of them).
#
# usage: tools/bench_stages.sh BUILD_DIR WORK_DIR CORES [--smoke]
#   --smoke   500 regions and 20000 / 200000 lines, for make test's bench
#             smoke run.
# Prints the table and a line of the files' sizes (markdown) on standard
# output. The large files (1.7 GB each at 100M lines) are removed at the end.
set -euo pipefail
usage() { echo "usage: tools/bench_stages.sh BUILD WORK CORES [--smoke]" >&2; exit 2; }
[ $# -eq 3 ] || { [ $# -eq 4 ] && [ "$4" = --smoke ]; } || usage
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
cores=$3
one=${cores%%[,-]*}
stsketch=$build/driver/stsketch
if [ $# -eq 4 ]; then
  regions=500 small=200 large=2000
else
  regions=10000 small=100000 large=1000000
fi
cd "$work"

# measure CORES COMMAND...: "wall s | user s | peak MB" of one run.
measure() {
  local on=$1
  shift
  /usr/bin/time -f "%e %U %M" -o time.txt taskset -c "$on" "$@" >/dev/null 2>>stages.log
  awk '{ printf "%.2f s | %.2f s | %.0f MB", $1, $2, $3 / 1024 }' time.txt
}
# lines AIRPLANES: the lines of a stream of AIRPLANES over 100 timestamps, as
# the table names them (10M, 100M).
lines() {
  awk -v n="$1" 'BEGIN { l = n * 100; if (l % 1000000 == 0) printf "%dM", l / 1000000; else print l }'
}
mb() {
  awk -v b="$(stat -c %s "$1")" 'BEGIN {
    if (b >= 1e9) printf "%.1f GB", b / 1e9; else if (b >= 1e7) printf "%.0f MB", b / 1e6; else printf "%.1f MB", b / 1e6
  }'
}

: >stages.log
taskset -c "$cores" "$stsketch" generate --kind map --count $regions --side 10000 --seed 20240612 \
  --out regions.txt >/dev/null
rm -f regions.tree
taskset -c "$cores" "$stsketch" build-tree --regions regions.txt --tree regions.tree >/dev/null
declare -A cell size
for airplanes in $small $large; do
  s=$airplanes
  if [ "$airplanes" = $small ]; then
    cell[stream1,$s]=$(measure "$one" "$stsketch" stream --regions regions.txt --tree regions.tree \
      --out s.st --expected $regions --airplanes "$airplanes" --yes 1 --seed 7 --threads 1)
  else
    cell[stream1,$s]="not run (about 10× the $(lines $small) figure) | |"
  fi
  cell[stream,$s]=$(measure "$cores" "$stsketch" stream --regions regions.txt --tree regions.tree \
    --out s.st --expected $regions --airplanes "$airplanes" --yes 1 --seed 7)
  cell[sort1,$s]=$(measure "$one" "$stsketch" sort --in s.st --out s.sts --threads 1)
  cell[sort,$s]=$(measure "$cores" "$stsketch" sort --in s.st --out s.sts)
  size[stream,$s]=$(mb s.st)
  rm -f s.st
  cell[sig1,$s]=$(measure "$one" "$stsketch" signatures --stream s.sts --out s.sig)
  cell[sig,$s]=$(measure "$cores" "$stsketch" signatures --stream s.sts --out s.sig)
  cell[queries,$s]=$(measure "$one" "$stsketch" queries --regions regions.txt --stream s.sts \
    --out q.txt --count 50 --expected $regions --airplanes "$airplanes" --timestamps 100 --seed 20240612 --threads 1)
  cell[evaluate,$s]=$(measure "$one" "$stsketch" evaluate --regions regions.txt --signatures s.sig \
    --queries q.txt --expected $regions --csv q.csv)
  size[sig,$s]=$(mb s.sig)
  rm -f s.sts s.sig s.sig.meta
done
row() { echo "| $1 | ${cell[$2,$small]} | ${cell[$2,$large]} |"; }
echo "| stage | $(lines $small) lines: wall | user | peak memory | $(lines $large) lines: wall | user | peak memory |"
echo "|---|---|---|---|---|---|---|"
row "stream, 1 thread" stream1
row "stream, all cores" stream
row "sort, 1 thread" sort1
row "sort, all cores" sort
row "signatures (16 × 24 bits, PCSA), 1 core" sig1
row "signatures, all cores" sig
row "queries (job 5, 50 exact answers, 1 thread)" queries
row "evaluate (50 queries)" evaluate
echo
echo "Files: the stream and the sorted stream are ${size[stream,$small]} at $(lines $small) lines and" \
  "${size[stream,$large]} at $(lines $large); the signature file ${size[sig,$small]} and ${size[sig,$large]}" \
  "(one record per non-empty (timestamp, region) group, so it grows with timestamps × regions, not with airplanes)."
rm -f q.txt q.csv time.txt regions.tree
