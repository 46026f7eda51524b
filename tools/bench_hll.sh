#!/usr/bin/env bash
# Part of `make bench` (tools/bench.sh runs it): estimates from sketches beside
# PostgreSQL 15 with the postgresql-hll extension, and the Python package's
# vectorised estimate beside the same estimates inside the C++ library. Writes
# a section of docs/performance.md to WORK/hll.md.
#
# usage: tools/bench_hll.sh BUILD_DIR [--smoke]
#
#   --smoke   small sizes, one run each, checks only (make test's bench smoke
#             test); PostgreSQL or the Python package missing is noted, not a fault.
#
# PostgreSQL is set up as its users would: a private cluster made with initdb
# in a temporary directory (as the postgres user when run as root), started on
# a free port of 127.0.0.1 with its default settings and stopped at the end;
# the regions in a table with a GiST-indexed box column, one hll per
# (timestamp, region) of 64 registers of 5 bits (hll_add_agg(hash, 6, 5); at
# 6 bits the extension's estimates come out NaN), a b-tree on (t, region);
# the queries through one psql connection, after a warm-up pass of the same
# queries. Ours: the whole `evaluate` command on a signature file of HLL
# 64 x 6 (with its index file when `stsketch index` exists), the Python
# package through SignatureSet.estimate over numpy arrays.
#
# Environment: BENCH_REPEAT (runs per figure, the median is taken; default 3),
# BENCH_HLL_CORES (the cores every program is pinned to; default 5,6),
# BENCH_HLL_WORK (the work directory; default BUILD_DIR/bench-hll).
set -euo pipefail

usage() { echo "usage: tools/bench_hll.sh BUILD_DIR [--smoke]" >&2; exit 2; }
[ $# -ge 1 ] || usage
smoke=0
if [ $# -ge 2 ]; then [ "$2" = --smoke ] || usage; smoke=1; fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seed=20240612

if [ $smoke = 1 ]; then
  regions=500 airplanes=2000 timestamps=20 few=10 many=100 repeat=1
  work=${BENCH_HLL_WORK:-$build/bench-hll-smoke}
else
  regions=10000 airplanes=100000 timestamps=100 few=50 many=10000 repeat=${BENCH_REPEAT:-3}
  work=${BENCH_HLL_WORK:-$build/bench-hll}
fi
cores=${BENCH_HLL_CORES:-5,6}
pin=""
if command -v taskset >/dev/null 2>&1 && taskset -c "$cores" true 2>/dev/null; then
  pin="taskset -c $cores"
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
section=$work/hll.md
rows=$work/hll-rows.md
targets=$work/hll-targets.md
notes=$work/hll-notes.md
log=$work/hll.log
: >"$rows"; : >"$targets"; : >"$notes"; : >"$log"
failed=0

stsketch=$build/driver/stsketch
estimate_bench=$build/bench/estimate_bench
python=$(awk -F= '/^Python3_EXECUTABLE:/ { print $2 }' "$build/CMakeCache.txt")
shown_build=$(realpath --relative-to="$work" "$build")
shown_root=$(realpath --relative-to="$work" "$root")

bench_name=bench-hll
# say, note, fault, run_timed, median, measure_pair, ratio
source "$root/tools/bench_common.sh"
port=""
shown() {
  local text=${1//$build/$shown_build}
  text=${text//$root/$shown_root}
  [ -z "$port" ] || text=${text//-p $port /-p PORT }
  echo "$text"
}
row() {
  local cmd="" part
  local workload=$1 ours=$2 peer=$3 r=$4
  shift 4
  for part in "$@"; do cmd+="${cmd:+<br>}\`$(shown "$part")\`"; done
  echo "| $workload | $ours | $peer | $r | $cmd |" >>"$rows"
}
target() {  # TEXT MEASURED GOAL: MEASURED a speed-up, at least GOAL
  local verdict
  verdict=$(awk -v m="$2" -v g="$3" 'BEGIN { print (m >= g) ? "met" : "not met" }')
  echo "- $1: at least ${3}×, measured $(printf '%.2f' "$2")× — $verdict" >>"$targets"
}
# rms_error ESTIMATES QUERIES: the RMS relative error of the estimates (one a
# line; empty for none) against the query file's exact answers (> 0 only).
rms_error() {
  paste -d' ' "$1" <(awk '{ print $7 }' "$2") | awk '
    $NF > 0 { e = ($1 == "" ? 0 : $1); r = (e - $NF) / $NF; s += r * r; n++ }
    END { if (n) printf "%.4f", sqrt(s / n); else print "–" }'
}

cd "$work"

# ---------------------------------------------------------------------------
# The data: the default experiment's sizes, HLL signatures of 64 x 6.
say "data: $regions regions, $airplanes airplanes, $timestamps timestamps"
for step in \
  "$stsketch generate --kind map --count $regions --side 10000 --seed $seed --out regions.txt" \
  "$stsketch build-tree --regions regions.txt --tree regions.tree" \
  "$stsketch stream --regions regions.txt --tree regions.tree --out stream.txt --expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed --yes --threads 0" \
  "$stsketch sort --in stream.txt --out stream.sorted.txt" \
  "$stsketch signatures --stream stream.sorted.txt --out hll.sig --sketch hll --registers 64 --width 6" \
  "$stsketch queries --regions regions.txt --stream stream.sorted.txt --out q$few.txt --count $few --timestamps $timestamps --airplanes $airplanes --seed $seed --threads 0" \
  "$stsketch queries --regions regions.txt --stream stream.sorted.txt --out q$many.txt --count $many --timestamps $timestamps --airplanes $airplanes --seed $((seed + 1)) --threads 0"; do
  run_timed "$step" >/dev/null
done
rm -f stream.txt
aggregated=0
index_note="the index built by each run (no \`stsketch index\` in this build)"
index_opening="the records loaded and indexed"
if "$stsketch" index --help >/dev/null 2>&1; then
  run_timed "$stsketch index --signatures hll.sig --regions regions.txt --expected $regions --out hll.sig.idx" >/dev/null
  index_note="its index file \`hll.sig.idx\` (\`stsketch index --signatures hll.sig --regions regions.txt --expected $regions --out hll.sig.idx\`)"
  index_opening="the index file mapped and checked"
  # The same signatures with an index file holding the aggregates too.
  if "$stsketch" index --help 2>&1 | grep -q -- --aggregate; then
    cp hll.sig hllagg.sig
    cp hll.sig.meta hllagg.sig.meta
    run_timed "$stsketch index --signatures hllagg.sig --regions regions.txt --expected $regions --aggregate 1 --out hllagg.sig.idx" >/dev/null
    aggregated=1
  fi
fi

# ---------------------------------------------------------------------------
# PostgreSQL + hll.
pg_bin=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)
pg_dir=""
stop_pg() {
  if [ -n "$pg_dir" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$pg_dir"
    pg_dir=""
  fi
}
trap stop_pg EXIT
as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
have_pg=0
if [ -n "$pg_bin" ] && [ -e /usr/share/postgresql/15/extension/hll.control ] && command -v psql >/dev/null; then
  have_pg=1
else
  note "PostgreSQL 15 with postgresql-15-hll is not installed: its rows are left out."
  [ $smoke = 1 ] || fault "PostgreSQL 15 + postgresql-15-hll missing (tools/bench_setup.sh installs them)"
fi
if [ $have_pg = 1 ]; then
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/stsketch-pg-XXXXXX")
  [ "$(id -u)" = 0 ] && chown postgres "$pg_dir"
  port=$("${python:-python3}" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  as_pg "$pg_bin/initdb" -D "$pg_dir/data" -U postgres --auth=trust -E UTF8 >>"$log" 2>&1
  as_pg $pin "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
    -o "-p $port -k $pg_dir -c listen_addresses=127.0.0.1" start >>"$log" 2>&1
  psql_cmd="psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p $port -U postgres -d postgres"
  # The regions as boxes, the stream into a staging table, one hll per
  # (timestamp, region).
  awk '{ printf "%d\t(%s,%s),(%s,%s)\n", $1, $2, $4, $3, $5 }' regions.txt >pg-regions.tsv
  cat >pg-load.sql <<'EOF'
CREATE EXTENSION hll;
CREATE TABLE regions (id integer PRIMARY KEY, area box NOT NULL);
\copy regions FROM 'pg-regions.tsv'
CREATE INDEX regions_area ON regions USING gist (area);
CREATE TABLE stream (t integer, region integer, airplane integer, weight integer);
\copy stream FROM 'stream.sorted.txt' WITH (DELIMITER ' ')
CREATE TABLE sketches AS
  SELECT t, region, hll_add_agg(hll_hash_integer(airplane), 6, 5) AS sketch
  FROM stream WHERE region >= 0 GROUP BY t, region;
CREATE INDEX sketches_t_region ON sketches (t, region);
DROP TABLE stream;
VACUUM ANALYZE;
EOF
  say "PostgreSQL: load"
  load_s=$(run_timed "$pin $psql_cmd -f pg-load.sql")
  note "PostgreSQL + hll: loading the stream and building its $(echo "SELECT count(*) FROM sketches" | $psql_cmd) sketches took $load_s s (not counted)."
  for n in $few $many; do
    awk '{ printf "SELECT hll_cardinality(hll_union_agg(s.sketch)) FROM regions r JOIN sketches s ON s.region = r.id WHERE r.area && box(point(%s, %s), point(%s, %s)) AND s.t BETWEEN %d AND %d;\n", $1, $3, $2, $4, $5, $6 }' \
      "q$n.txt" >"pg-q$n.sql"
    run_timed "$pin $psql_cmd -f pg-q$n.sql > pg-answers$n.txt" >/dev/null  # the warm-up pass
    lines=$(wc -l <"pg-answers$n.txt")
    [ "$lines" = "$n" ] || fault "PostgreSQL answered $lines of $n queries"
    if grep -qi nan "pg-answers$n.txt"; then fault "PostgreSQL + hll answered NaN"; fi
  done
fi

# ---------------------------------------------------------------------------
# Ours, the whole evaluate command, beside PostgreSQL's warm queries.
for n in $few $many; do
  ours="$pin $stsketch evaluate --regions regions.txt --signatures hll.sig --queries q$n.txt --csv ours$n.csv --expected $regions --airplanes $airplanes"
  ours_agg="$pin $stsketch evaluate --regions regions.txt --signatures hllagg.sig --queries q$n.txt --csv oursagg$n.csv --expected $regions --airplanes $airplanes"
  if [ $have_pg = 1 ]; then
    peer="$pin $psql_cmd -f pg-q$n.sql > pg-answers$n.txt"
    say "$n queries: evaluate and PostgreSQL"
    if [ $aggregated = 1 ]; then
      # The three in turn: ours, ours with the aggregates, the peer.
      agg_runs=""
      a="" b=""
      for ((i = 0; i < repeat; ++i)); do
        a+=" $(run_timed "$ours")"
        agg_runs+=" $(run_timed "$ours_agg")"
        b+=" $(run_timed "$peer")"
      done
      ours_s=$(echo "$a" | median) peer_s=$(echo "$b" | median) agg_s=$(echo "$agg_runs" | median)
      cmp -s "ours$n.csv" "oursagg$n.csv" || fault "$n queries: the estimates through the aggregates differ"
    else
      measure_pair "$ours" "$peer"
    fi
  else
    ours_s=$(run_timed "$ours"); peer_s=""
  fi
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "estimate") c = i; next } { print $c }' \
    "ours$n.csv" >"ours-estimates$n.txt"
  ours_rms=$(rms_error "ours-estimates$n.txt" "q$n.txt")
  if [ $have_pg = 1 ]; then
    pg_rms=$(rms_error "pg-answers$n.txt" "q$n.txt")
    row "$n queries (squares of side 1500, 10 timestamps): our whole \`evaluate\` (HLL 64 × 6) vs PostgreSQL + hll warm (64 × 5), RMS relative error $ours_rms vs $pg_rms" \
      "$ours_s s" "$peer_s s" "$(ratio "$peer_s" "$ours_s")" "${ours#"$pin "}" "${peer#"$pin "}"
    goal=2; [ "$n" = "$many" ] && goal=100
    [ $smoke = 1 ] || target "Whole evaluate of $n queries against PostgreSQL + hll's warm $n" \
      "$(awk -v p="$peer_s" -v o="$ours_s" 'BEGIN { print p / o }')" "$goal"
    if [ $aggregated = 1 ]; then
      row "$n queries, the same with the index file holding the aggregates (\`stsketch index ... --aggregate 1\`, not timed)" \
        "$agg_s s" "$peer_s s" "$(ratio "$peer_s" "$agg_s")" "${ours_agg#"$pin "}" "${peer#"$pin "}"
      [ $smoke = 1 ] || target "Whole evaluate of $n queries through the aggregates against PostgreSQL + hll's warm $n" \
        "$(awk -v p="$peer_s" -v o="$agg_s" 'BEGIN { print p / o }')" "$goal"
    fi
    awk -v a="$ours_rms" -v b="$pg_rms" 'BEGIN { exit !(a < 0.5 && b < 0.5) }' \
      || fault "$n queries: RMS relative errors $ours_rms (ours) and $pg_rms (PostgreSQL) are not both below 0.5"
  fi
done

# ---------------------------------------------------------------------------
# Python's vectorised estimate beside the library's.
if [ -n "$python" ] && [ -d "$build/python/stsketch" ]; then
  lib="$pin $estimate_bench regions.txt hll.sig q$many.txt 3 lib-estimates.txt"
  py="$pin env PYTHONPATH=$build/python $python $root/bench/python_estimate.py regions.txt hll.sig q$many.txt 3 py-estimates.txt"
  say "$many estimates: Python and the library"
  # The two programs in turn, each run the median of its passes.
  lib_runs="" py_runs=""
  for ((i = 0; i < repeat; ++i)); do
    run_timed "$lib > lib.txt" >/dev/null
    run_timed "$py > py.txt" >/dev/null
    lib_runs+=" $(awk '/^seconds_per_pass/ { print $2 }' lib.txt)"
    py_runs+=" $(awk '/^seconds_per_pass/ { print $2 }' py.txt)"
  done
  lib_s=$(echo "$lib_runs" | median)
  py_s=$(echo "$py_runs" | median)
  cmp -s lib-estimates.txt py-estimates.txt || fault "Python's estimates differ from the library's"
  row "$many estimates from the HLL file ($index_opening), one pass: Python's \`SignatureSet.estimate\` over numpy arrays vs the same estimates in C++ (\`SignatureSet::estimate\` a query at a time)" \
    "$(awk -v s="$py_s" 'BEGIN { printf "%.4f s", s }')" "$(awk -v s="$lib_s" 'BEGIN { printf "%.4f s", s }')" \
    "$(ratio "$lib_s" "$py_s")" "${py#"$pin "}" "${lib#"$pin "}"
  [ $smoke = 1 ] || awk -v p="$py_s" -v l="$lib_s" 'BEGIN {
    printf "- Python'"'"'s vectorised estimate of '"$many"' queries within 1.2× of the library'"'"'s: measured %.2f× — %s\n", p / l, (p <= 1.2 * l) ? "met" : "not met" }' >>"$targets"
  note "Opening the signature set ($index_opening) took $(awk '/^open_seconds/ { print $2 }' py.txt) s from Python, $(awk '/^open_seconds/ { print $2 }' lib.txt) s in C++ (the regions read too)."
else
  note "The Python package is not built (pybind11, numpy): its row is left out."
fi

stop_pg
{
  cat <<EOF
## Estimates beside PostgreSQL + hll, and from Python

From \`tools/bench_hll.sh\` (run by \`make bench\`), every program pinned to the cores $cores
(\`$pin\`), the median of $repeat runs taken in turn. The data: $regions map-like regions, $airplanes airplanes, $timestamps timestamps, seed $seed (the default experiment's sizes), the sorted
stream's sketches as HLL of 64 registers of 6 bits for ours (\`signatures --sketch hll\`), read with
$index_note. PostgreSQL 15 with postgresql-hll, set up as its users would: a private cluster
(initdb, default settings, a free port), the regions in a GiST-indexed box column, one hll per
(timestamp, region) of 64 registers of 5 bits (the extension answers NaN at 6 bits), a b-tree on
(t, region), one \`hll_cardinality(hll_union_agg(...))\` per query through one psql connection, timed
after a warm-up pass. Both answer the same query files; the RMS relative errors are against the
exact counts those files carry (PORT: the port the run chose). Python: \`bench/python_estimate.py\` against \`bench/estimate_bench\`,
the same estimates to the bit (checked), one pass over the queries: the median of three passes a
run, the two programs run in turn $repeat times, the median of the runs.

| workload | ours | peer | ratio | command |
|---|---|---|---|---|
EOF
  cat "$rows"
  if [ -s "$targets" ]; then
    echo
    echo "Targets, each a ratio in this run:"
    echo
    cat "$targets"
  fi
  if [ -s "$notes" ]; then
    echo
    echo "Notes from this run:"
    echo
    cat "$notes"
  fi
} >"$section"
say "wrote $section"
exit $failed
