#!/usr/bin/env bash
# `make bench`: runs every workload of the benchmark suite on one generated data
# set, ours beside the tool a user would pick instead, checks that the tools
# agree, and writes the table to docs/performance.md.
#
# usage: tools/bench.sh BUILD_DIR [--smoke]
#
#   --smoke   small sizes, one run each, checks only; the table goes to
#             BUILD_DIR/bench-smoke/performance.md. A peer that is not
#             installed is left out (the run says so) instead of failing.
#
# Environment: BENCH_REPEAT (runs per whole-program figure, the median is
# taken; default 3), BENCH_WORK (the work directory; default
# BUILD_DIR/bench-work).
set -euo pipefail

usage() { echo "usage: tools/bench.sh BUILD_DIR [--smoke]" >&2; exit 2; }
[ $# -ge 1 ] || usage
build_arg=$1
smoke=0
if [ $# -ge 2 ]; then [ "$2" = --smoke ] || usage; smoke=1; fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build_arg" && pwd)
cores=$(nproc)
seed=20240612

if [ $smoke = 1 ]; then
  regions=2000 airplanes=2000 timestamps=20 queries=10 repeat=1
  work=${BENCH_WORK:-$build/bench-smoke}
  report=$work/performance.md
else
  regions=10000 airplanes=100000 timestamps=100 queries=50 repeat=${BENCH_REPEAT:-3}
  work=${BENCH_WORK:-$build/bench-work}
  report=$root/docs/performance.md
  "$root/tools/bench_setup.sh"
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target stsketch tree_bench evaluate_bench -j "$cores"
  cmake --build "$build" --target stsketch-mpi -j "$cores" >/dev/null 2>&1 || true  # with MPI only
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
log=$work/bench.log
: >"$log"
rows=$work/rows.md
: >"$rows"
notes=$work/notes.md
: >"$notes"
failed=0
targets=$work/targets.md
: >"$targets"

stsketch=$build/driver/stsketch
tree_bench=$build/bench/tree_bench
evaluate_bench=$build/bench/evaluate_bench
# The table's commands run in the work directory: paths are shown relative to it.
shown_build=$(realpath --relative-to="$work" "$build")
shown_root=$(realpath --relative-to="$work" "$root")
shown_work=$(realpath --relative-to="$root" "$work")

say() { echo "bench: $*"; }
note() { echo "- $*" >>"$notes"; say "$*"; }
fault() { echo "bench: CHECK FAILED: $*" >&2; echo "- check failed: $*" >>"$notes"; failed=1; }
have() { command -v "$1" >/dev/null 2>&1; }

# run_timed CMD: runs CMD (a shell command) in the work directory, its output
# to the log, and prints its wall-clock seconds. Fails when CMD fails.
run_timed() {
  local start end
  echo "+ $1" >>"$log"
  start=$(date +%s%N)
  if ! (cd "$work" && bash -c "$1") >>"$log" 2>&1; then
    echo "bench: command failed (see $log): $1" >&2
    return 1
  fi
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure_pair OURS PEER: runs the two commands in turn, `repeat` times each
# (ours, peer, ours, peer, ...), and sets ours_s and peer_s to the medians.
measure_pair() {
  local a="" b="" i
  for ((i = 0; i < repeat; ++i)); do
    a+=" $(run_timed "$1")"
    b+=" $(run_timed "$2")"
  done
  ours_s=$(echo "$a" | median)
  peer_s=$(echo "$b" | median)
}

measure_one() {
  local a="" i
  for ((i = 0; i < repeat; ++i)); do a+=" $(run_timed "$1")"; done
  echo "$a" | median
}

# bench_field FILE NAME FIELD: a field of benchmark NAME in Google Benchmark's
# JSON output (one field per line); empty when the benchmark is absent or
# reported an error.
bench_field() {
  awk -v name="$2" -v field="$3" '
    /"name": / { current = $0; sub(/.*"name": "/, "", current); sub(/",?$/, "", current) }
    current == name && /"error_occurred": true/ { bad = 1 }
    current == name && index($0, "\"" field "\": ") {
      value = $0; sub(/.*": /, "", value); sub(/,$/, "", value); found = value
    }
    END { if (!bad && found != "") print found }' "$1"
}

# target TEXT MEASURED GOAL: one line of the targets list; MEASURED and GOAL are
# speed-up factors.
target() {
  local verdict
  verdict=$(awk -v m="$2" -v g="$3" 'BEGIN { print (m >= g) ? "met" : "not met" }')
  echo "- $1: at least ${3}×, measured $(printf '%.2f' "$2")× — $verdict" >>"$targets"
}

ratio() { awk -v p="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f×", p / o; else print "–" }'; }

# row WORKLOAD OURS PEER RATIO COMMAND...: one line of the table.
row() {
  local workload=$1 ours=$2 peer=$3 r=$4
  shift 4
  local cmd="" part
  for part in "$@"; do cmd+="${cmd:+<br>}\`${part//|/\\|}\`"; done
  echo "| $workload | $ours | $peer | $r | $cmd |" >>"$rows"
}

cd "$work"

# ---------------------------------------------------------------------------
# The data: map-like regions, their tree (job 1), the stream (job 2), sorted.
gen_regions="$stsketch generate --kind map --count $regions --side 10000 --seed $seed --out regions.txt"
run_timed "$gen_regions" >/dev/null
build_tree="$stsketch build-tree --regions regions.txt --tree tree"
run_timed "rm -f tree && $build_tree" >/dev/null

stream_cmd() {
  echo "$stsketch stream --regions regions.txt --tree tree --out $1 --expected $regions" \
    "--airplanes $airplanes --timestamps $timestamps --seed $seed --yes 1 --threads $2"
}
if "$stsketch" stream --help >/dev/null 2>&1; then
  stream_all=$(stream_cmd stream.st 0)
  stream_one=$(stream_cmd stream-1.st 1)
  say "job 2: the stream, all cores and one thread"
  measure_pair "$stream_all" "$stream_one"
  row "Job 2 end to end ($airplanes airplanes × $timestamps timestamps), all cores vs one thread" \
    "${ours_s} s" "${peer_s} s" "$(ratio "$peer_s" "$ours_s")" \
    "${stream_all//$build/$shown_build}" "${stream_one//$build/$shown_build}"
  cmp -s stream.st stream-1.st || fault "job 2: the streams of one thread and all cores differ"
  rm -f stream-1.st
else
  note "stsketch stream is not built yet: the stream is a stand-in (uniform random regions," \
    "weight 1) made with awk, and job 2 is not measured."
  awk -v n="$airplanes" -v t="$timestamps" -v r="$regions" -v s="$seed" 'BEGIN {
    srand(s)
    for (ts = 1; ts <= t; ++ts) for (p = 0; p < n; ++p) printf "%d %d %d 1\n", ts, int(rand() * r), p
  }' >stream.st
fi
lines=$(wc -l <stream.st)

# ---------------------------------------------------------------------------
# Sort: job 2.5 against GNU sort, one thread and all cores.
for threads in 1 "$cores"; do
  if [ "$threads" = 1 ]; then ours_threads=1; label="one thread"; else ours_threads=0; label="all $cores cores"; fi
  ours="$stsketch sort --in stream.st --out sorted-ours.sts --threads $ours_threads"
  peer="LC_ALL=C sort -k1,1n -k2,2n --parallel=$threads -T . -o sorted-gnu.sts stream.st"
  say "sort, $label"
  measure_pair "$ours" "$peer"
  row "External sort of $lines stream lines, $label" "${ours_s} s" "${peer_s} s (GNU sort)" \
    "$(ratio "$peer_s" "$ours_s")" "${ours//$build/$shown_build}" "$peer"
  target "External sort against GNU sort, $label" "$(awk -v p="$peer_s" -v o="$ours_s" 'BEGIN { print p / o }')" 3
  if [ "$threads" = 1 ]; then mv sorted-ours.sts sorted.sts; fi
done
# GNU sort breaks ties by the whole line, so it must equal ours re-sorted the
# same way; ours must be ordered by (timestamp, region) and not depend on threads.
LC_ALL=C sort -C -s -k1,1n -k2,2n sorted.sts || fault "sort: our output is not in timestamp and region order"
cmp -s sorted.sts sorted-ours.sts || fault "sort: our outputs with one thread and all cores differ"
LC_ALL=C sort -k1,1n -k2,2n sorted.sts | cmp -s - sorted-gnu.sts ||
  fault "sort: our output and GNU sort's hold different lines"
rm -f sorted-ours.sts sorted-gnu.sts
ln -sf sorted.sts stream.sts

# ---------------------------------------------------------------------------
# Exact answers of the query workload: job 5 against SQLite and DuckDB.
jobs5="$stsketch queries --regions regions.txt --stream sorted.sts --out queries.txt --count $queries"
jobs5+=" --expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed"
say "job 5: exact answers"
exact_s=$(measure_one "$jobs5")
shown_jobs5=${jobs5//$build/$shown_build}
answers=$(awk '{ print $7 }' queries.txt)

if have sqlite3; then
  say "SQLite: load, index, queries"
  awk '{ printf "SELECT COUNT(DISTINCT s.airplane) FROM regions r CROSS JOIN stream s ON s.region = r.id" \
         " WHERE s.t BETWEEN %s AND %s AND r.xlo <= %s AND r.xhi >= %s AND r.ylo <= %s AND r.yhi >= %s;\n",
         $5, $6, $2, $1, $4, $3 }' queries.txt >sqlite-queries.sql
  rm -f exact.db
  load_s=$(run_timed "sqlite3 exact.db < $root/bench/sqlite_load.sql")
  index_s=$(run_timed "sqlite3 exact.db < $root/bench/sqlite_index.sql")
  query_s=$(run_timed "sqlite3 exact.db < sqlite-queries.sql > sqlite-answers.txt")
  [ "$(cat sqlite-answers.txt)" = "$answers" ] || fault "SQLite's answers differ from job 5's"
  total=$(awk -v a="$load_s" -v b="$index_s" -v c="$query_s" 'BEGIN { printf "%.3f", a + b + c }')
  target "Exact workload against SQLite's load, index and query" \
    "$(awk -v p="$total" -v o="$exact_s" 'BEGIN { print p / o }')" 10
  row "Exact answers of $queries queries over $lines lines: job 5 vs SQLite load + index + query" \
    "${exact_s} s" "${total} s (load ${load_s} s, index ${index_s} s, query ${query_s} s)" \
    "$(ratio "$total" "$exact_s")" "$shown_jobs5" \
    "rm -f exact.db; sqlite3 exact.db < $shown_root/bench/sqlite_load.sql" \
    "sqlite3 exact.db < $shown_root/bench/sqlite_index.sql" "sqlite3 exact.db < sqlite-queries.sql"
  rm -f exact.db
else
  note "sqlite3 is not installed: the SQLite row is left out."
fi

duckdb_js=$root/bench/duckdb/exact_queries.mjs
if have node && [ -d "$root/bench/duckdb/node_modules/@duckdb/node-api" ]; then
  for threads in 1 "$cores"; do
    say "DuckDB, $threads thread(s)"
    cmd="node $duckdb_js sorted.sts regions.txt queries.txt $threads"
    echo "+ $cmd" >>"$log"
    if out=$(cd "$work" && node "$duckdb_js" sorted.sts regions.txt queries.txt "$threads" 2>>"$log"); then
      eval "$(echo "$out" | tr ' ' '\n' | sed 's/^/duck_/')"
      total=$(awk -v a="$duck_load" -v c="$duck_query" 'BEGIN { printf "%.3f", a + c }')
      if [ "$threads" = 1 ]; then
        label="one thread"
        target "Exact workload (one thread) against DuckDB's load and query with one thread" \
          "$(awk -v p="$total" -v o="$exact_s" 'BEGIN { print p / o }')" 1
      else
        label="$cores threads"
      fi
      row "Exact answers of $queries queries: job 5 (one thread) vs DuckDB load + query, $label" \
        "${exact_s} s" "${total} s (load ${duck_load} s, query ${duck_query} s; index ${duck_index} s not counted)" \
        "$(ratio "$total" "$exact_s")" "$shown_jobs5" \
        "node $shown_root/bench/duckdb/exact_queries.mjs sorted.sts regions.txt queries.txt $threads"
    else
      fault "DuckDB's answers differ from job 5's, or it failed (see $log)"
    fi
  done
else
  note "DuckDB (node and bench/duckdb/node_modules) is not installed: its rows are left out."
fi

# ---------------------------------------------------------------------------
# Answering the same queries from signatures, against the exact computation.
signatures="$stsketch signatures --stream sorted.sts --out stream.sig"
run_timed "$signatures" >/dev/null
evaluate="$stsketch evaluate --regions regions.txt --signatures stream.sig --queries queries.txt"
evaluate+=" --expected $regions --csv evaluation.csv"
say "evaluate"
evaluate_s=$(measure_one "$evaluate")
row "The $queries queries from signatures, whole \`evaluate\` command (reading the file included) vs exact job 5" \
  "${evaluate_s} s" "${exact_s} s" "$(ratio "$exact_s" "$evaluate_s")" \
  "${evaluate//$build/$shown_build}" "$shown_jobs5"
eval_args="--regions=regions.txt --signatures=stream.sig --queries=queries.txt"
run_timed "$evaluate_bench $eval_args --benchmark_out=evaluate.json" >/dev/null
answer_ms=$(bench_field evaluate.json evaluate/answer real_time)
answer_s=$(awk -v m="$answer_ms" 'BEGIN { printf "%.6f", m / 1000 }')
row "The $queries queries from signatures already in memory vs exact job 5" \
  "${answer_s} s" "${exact_s} s" "$(ratio "$exact_s" "$answer_s")" \
  "$shown_build/bench/evaluate_bench $eval_args --benchmark_filter=answer" "$shown_jobs5"
sig_bytes=$(stat -c %s stream.sig)
stream_bytes=$(stat -c %s sorted.sts)
row "Signature file size vs the sorted stream's (16 × 24 bits per group)" "$sig_bytes bytes" \
  "$stream_bytes bytes" "$(ratio "$stream_bytes" "$sig_bytes")" "${signatures//$build/$shown_build}"

# ---------------------------------------------------------------------------
# The distributed stages (stsketch-mpi) on 1, 2 and 4 ranks, against one process.
say "stsketch-mpi: the distributed stages"
mpi_status=0
mpi_rows=$("$root/tools/bench_mpi.sh" "$build" "$work" "$repeat" "$regions" "$airplanes" \
  "$timestamps" "$queries" "$seed") || mpi_status=$?
if [ $mpi_status = 77 ]; then
  note "stsketch-mpi (Open MPI) or mpirun is missing: the MPI rows are left out."
else
  [ -n "$mpi_rows" ] && echo "$mpi_rows" >>"$rows"
  [ $mpi_status = 0 ] || fault "stsketch-mpi: a run failed or an output differs from stsketch's (see bench-mpi.log)"
fi

# ---------------------------------------------------------------------------
# The tree workloads (Google Benchmark): nearest, range, build.
if [ $smoke = 1 ]; then
  tree_points=5000 tree_squares=100 tree_large=20000
else
  tree_points=1000000 tree_squares=1000 tree_large=1000000
fi
tree_args="--regions=regions.txt --points=$tree_points --squares=$tree_squares --large=$tree_large"
say "tree workloads (this takes a few minutes)"
run_timed "$tree_bench $tree_args --work-dir=tree-work --benchmark_out=tree.json" \
  >/dev/null || fault "tree_bench: a tool's answers failed their check (see $log)"
rm -rf tree-work

# tree_rate NAME: items per second of a tree benchmark (the median when it was
# repeated); empty when it did not run or failed.
tree_rate() {
  local rate
  rate=$(bench_field tree.json "$1/iterations:1/repeats:3/real_time_median" items_per_second)
  [ -n "$rate" ] || rate=$(bench_field tree.json "$1/iterations:1/real_time" items_per_second)
  echo "$rate"
}
fmt_rate() { awk -v r="$1" -v u="$2" 'BEGIN { printf "%.0f %s/s", r, u }' | sed -E ':a;s/([0-9])([0-9]{3})( |,)/\1,\2\3/;ta'; }
# tree_rows WORKLOAD PREFIX UNIT: one row per peer, beside our tree read from
# its file without a cache and through a cache of 64 blocks.
tree_rows() {
  local workload=$1 prefix=$2 unit=$3 peer file_rate cache_rate peer_rate
  file_rate=$(tree_rate "$prefix/ours_file")
  cache_rate=$(tree_rate "$prefix/ours_cache64")
  [ -n "$file_rate" ] && [ -n "$cache_rate" ] || return 0
  for peer in boost_rstar50_insert boost_rstar50_pack spatialindex_memory spatialindex_disk1k; do
    peer_rate=$(tree_rate "$prefix/$peer")
    [ -n "$peer_rate" ] || continue
    row "$workload: ours vs ${peer_names[$peer]}" \
      "$(fmt_rate "$file_rate" "$unit") (no cache)<br>$(fmt_rate "$cache_rate" "$unit") (cache of 64)" \
      "$(fmt_rate "$peer_rate" "$unit")" \
      "$(ratio "$file_rate" "$peer_rate")<br>$(ratio "$cache_rate" "$peer_rate")" \
      "$shown_build/bench/tree_bench $tree_args --benchmark_filter='^$prefix/(ours_.*|$peer)/'"
  done
}
declare -A peer_names=(
  [boost_rstar50_insert]="Boost.Geometry rtree rstar<50>, inserted"
  [boost_rstar50_pack]="Boost.Geometry rtree rstar<50>, packed"
  [spatialindex_memory]="libspatialindex R*-tree in memory"
  [spatialindex_disk1k]="libspatialindex R*-tree on disk, 1024-byte pages"
)
tree_rows "Nearest region, one thread" nearest lookups
tree_rows "Range queries, squares of side 1500" range queries
for size in $(grep -o '"name": "build/[0-9]*/' tree.json | cut -d/ -f2 | sort -un); do
  tree_rows "Build from $size rectangles" "build/$size" rectangles
done
if [ -n "$(tree_rate nearest/boost_rstar50_insert)" ] && [ -n "$(tree_rate nearest/ours_file)" ]; then
  target "Nearest-region lookups of our file-backed tree against Boost's in-memory rstar<50>, one thread" \
    "$(awk -v o="$(tree_rate nearest/ours_file)" -v p="$(tree_rate nearest/boost_rstar50_insert)" \
      'BEGIN { print o / p }')" 2.5
else
  note "Boost.Geometry (libboost-dev) was not found when tree_bench was built: its rows are left out."
fi
if [ -z "$(tree_rate nearest/spatialindex_memory)" ]; then
  note "libspatialindex (libspatialindex-dev) was not found when tree_bench was built: its rows are left out."
fi

# ---------------------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mkdir -p "$(dirname "$report")"
{
  cat <<EOF
# Performance

Every figure below comes from one run of \`make bench\` (\`tools/bench.sh $build_arg\`) on this
machine: $cores cores ($cpu), $(date -u +%Y-%m-%d). Ours and the peer run side by side in the
same run, on the same data; whole programs are timed from outside (wall clock, the median of
$repeat runs taken in turn, ours then the peer's), the tree workloads inside one Google Benchmark
program (one pass over the workload a measurement; the median of three passes where a pass takes
about a second or less, a single pass for libspatialindex and for the large build). The ratio says how many times faster ours is (the
peer's time over ours, or our rate over the peer's); below 1 the peer is faster.

The data: $regions map-like regions in the 10000 × 10000 universe (seed $seed), the R*-tree built
over them by job 1 (1024-byte blocks), a stream of $airplanes airplanes over $timestamps
timestamps ($lines lines), sorted by job 2.5, a workload of $queries queries (squares of side
1500, intervals of 10 timestamps) and its signature file (16 bit vectors of 24 bits, PCSA). The
tree workloads ask $tree_points points and $tree_squares squares, and build from those regions and
from $tree_large map-like rectangles made with the same seed. The commands run in the work directory
\`$shown_work\` (paths in them are relative to it), where the script leaves the data.

The peers as set up here: Boost.Geometry's \`rtree\` with \`rstar<50>\` over double
coordinates (built by insertion and by its packing constructor); libspatialindex's R*-tree
variant with node capacity 50 and fill factor 0.7 (its default), in memory and through its disk
storage manager with 1024-byte pages and no buffer (a node of 50 entries spans several pages);
SQLite through its command-line shell, the stream imported as text, an index on
(region, t, airplane) and one \`COUNT(DISTINCT airplane)\` per query driven from the regions
table; DuckDB through its node package, the stream read with \`read_csv\`, one
\`COUNT(DISTINCT airplane)\` per query (its index is built and timed, but not counted); GNU sort
with \`LC_ALL=C\`, its temporary files in the work directory.

Every tool's answers are checked in the same run: each nearest-region answer must lie at the
minimal distance (recomputed with our \`min_dist\`; ids differ only on ties), each range answer
must equal a scan of all regions, GNU sort's output must hold the same lines as ours, and
SQLite's and DuckDB's counts must equal job 5's.

To reproduce: \`make bench\` installs the missing peers (\`tools/bench_setup.sh\`: Debian packages
and the DuckDB node package), builds, makes the data and runs every row; a single row runs again
with its command from the work directory once the data is there. \`tools/bench.sh BUILD --smoke\`
is the quick version that \`make test\` runs: small sizes, checks only.

| workload | ours | peer | ratio | command |
|---|---|---|---|---|
EOF
  cat "$rows"
  if [ $smoke = 0 ] && [ -s "$targets" ]; then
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
} >"$report"
say "wrote $report"
exit $failed
