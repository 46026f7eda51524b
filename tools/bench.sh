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
  many=200 large_length=10 scan_many=20
  work=${BENCH_WORK:-$build/bench-smoke}
  report=$work/performance.md
else
  regions=10000 airplanes=100000 timestamps=100 queries=50 repeat=${BENCH_REPEAT:-3}
  many=10000 large_length=50 scan_many=200
  work=${BENCH_WORK:-$build/bench-work}
  report=$root/docs/performance.md
  "$root/tools/bench_setup.sh"
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target stsketch tree_bench evaluate_bench exact_bench estimate_bench plain_exact_scan -j "$cores"
  cmake --build "$build" --target stsketch_python -j "$cores" >/dev/null 2>&1 || true  # with pybind11 only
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
exact_bench=$build/bench/exact_bench
# The table's commands run in the work directory: paths are shown relative to it.
shown_build=$(realpath --relative-to="$work" "$build")
shown_root=$(realpath --relative-to="$work" "$root")
shown_work=$(realpath --relative-to="$root" "$work")

bench_name=bench
# say, note, fault, run_timed, median, measure_pair, ratio
source "$root/tools/bench_common.sh"
have() { command -v "$1" >/dev/null 2>&1; }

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
# speed-up factors (ours against the other figure). An empty MEASURED (a figure
# missing from this run) is listed as not measured.
target() {
  local verdict
  if [ -z "$2" ]; then
    echo "- $1: at least ${3}×, not measured in this run — not met" >>"$targets"
    return 0
  fi
  verdict=$(awk -v m="$2" -v g="$3" 'BEGIN { print (m >= g) ? "met" : "not met" }')
  echo "- $1: at least ${3}×, measured $(printf '%.2f' "$2")× — $verdict" >>"$targets"
}

# target_within TEXT OURS OTHER LIMIT: one line of the targets list for a time
# that may exceed another by at most LIMIT times (OURS / OTHER <= LIMIT).
target_within() {
  local measured verdict
  measured=$(awk -v o="$2" -v p="$3" 'BEGIN { printf "%.2f", o / p }')
  verdict=$(awk -v o="$2" -v p="$3" -v l="$4" 'BEGIN { print (o <= l * p) ? "met" : "not met" }')
  echo "- $1: at most ${4}× its time, measured ${measured}× — $verdict" >>"$targets"
}

# quotient A B: A / B, empty when either is missing or B is not positive.
quotient() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) print a / b }' || true; }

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
# The passes are told apart by name, not by thread count: on one core both
# run one thread, and the first one's output is the one kept.
for pass in one all; do
  if [ $pass = one ]; then
    threads=1 ours_threads=1 label="one thread"
  else
    threads=$cores ours_threads=0 label="all $cores cores"
  fi
  ours="$stsketch sort --in stream.st --out sorted-ours.sts --threads $ours_threads"
  peer="LC_ALL=C sort -k1,1n -k2,2n --parallel=$threads -T . -o sorted-gnu.sts stream.st"
  say "sort, $label"
  measure_pair "$ours" "$peer"
  row "External sort of $lines stream lines, $label" "${ours_s} s" "${peer_s} s (GNU sort)" \
    "$(ratio "$peer_s" "$ours_s")" "${ours//$build/$shown_build}" "$peer"
  target "External sort against GNU sort, $label" "$(awk -v p="$peer_s" -v o="$ours_s" 'BEGIN { print p / o }')" 3
  if [ $pass = one ]; then mv sorted-ours.sts sorted.sts; fi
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
# Exact answers of the query workload: job 5 on one core and on all, against
# a plain one-pass scan, SQLite and DuckDB.
# queries_cmd OUT COUNT THREADS [MORE OPTIONS]: job 5's command.
queries_cmd() {
  echo "$stsketch queries --regions regions.txt --stream sorted.sts --out $1 --count $2" \
    "--expected $regions --airplanes $airplanes --timestamps $timestamps --seed $seed --threads $3${4:+ $4}"
}
jobs5=$(queries_cmd queries.txt "$queries" 1)
jobs5_all=$(queries_cmd queries-all.txt "$queries" 0)
say "job 5: exact answers, one thread and all cores"
measure_pair "$jobs5" "$jobs5_all"
exact_s=$ours_s exact_all_s=$peer_s
cmp -s queries.txt queries-all.txt || fault "job 5: the query files of one thread and all cores differ"
shown_jobs5=${jobs5//$build/$shown_build}
shown_jobs5_all=${jobs5_all//$build/$shown_build}
answers=$(awk '{ print $7 }' queries.txt)
row "Exact answers of $queries queries over $lines lines: job 5 on all $cores cores vs one thread" \
  "${exact_all_s} s" "${exact_s} s" "$(ratio "$exact_s" "$exact_all_s")" "$shown_jobs5_all" "$shown_jobs5"

# Job 5's scan inside one program, beside the plain one-pass scan that answers
# every query at once (file read in blocks, from_chars, a bitmap per query).
run_timed "$exact_bench --regions=regions.txt --stream=sorted.sts --queries=queries.txt --airplanes=$airplanes --benchmark_out=exact.json" \
  >/dev/null || fault "exact_bench: answers differ from job 5's (see $log)"
exact_ms() {
  local v
  v=$(bench_field exact.json "$1/iterations:1/repeats:3/real_time_median" real_time)
  [ -z "$v" ] || printf '%.1f' "$v"
}
plain_ms=$(exact_ms exact/plain_scan)
one_ms=$(exact_ms exact/ours/threads:1)
all_ms=$(exact_ms "exact/ours/threads:$cores")
if [ -n "$plain_ms" ] && [ -n "$one_ms" ] && [ -n "$all_ms" ]; then
  shown_exact="$shown_build/bench/exact_bench --regions=regions.txt --stream=sorted.sts --queries=queries.txt --airplanes=$airplanes"
  row "Exact answers of $queries queries, the scan alone: job 5's on one core vs a plain one-pass scan" \
    "${one_ms} ms" "${plain_ms} ms" "$(ratio "$plain_ms" "$one_ms")" "$shown_exact"
  row "Exact answers of $queries queries, the scan alone: job 5's on all $cores cores vs a plain one-pass scan" \
    "${all_ms} ms" "${plain_ms} ms" "$(ratio "$plain_ms" "$all_ms")" "$shown_exact"
  target_within "Job 5's scan on one core against the plain one-pass scan that answers every query at once" \
    "$one_ms" "$plain_ms" 1.2
else
  fault "exact_bench: a benchmark is missing from exact.json"
fi

if have sqlite3; then
  say "SQLite: load, index, queries"
  awk '{ printf "SELECT COUNT(DISTINCT s.airplane) FROM regions r CROSS JOIN stream s ON s.region = r.id" \
         " WHERE s.t BETWEEN %s AND %s AND r.xlo <= %s AND r.xhi >= %s AND r.ylo <= %s AND r.yhi >= %s;\n",
         $5, $6, $2, $1, $4, $3 }' queries.txt >sqlite-queries.sql
  # Each step `repeat` times, from a fresh database, the median of each.
  loads="" indexes="" queries_s=""
  for ((i = 0; i < repeat; ++i)); do
    rm -f exact.db
    loads+=" $(run_timed "sqlite3 exact.db < $root/bench/sqlite_load.sql")"
    indexes+=" $(run_timed "sqlite3 exact.db < $root/bench/sqlite_index.sql")"
    queries_s+=" $(run_timed "sqlite3 exact.db < sqlite-queries.sql > sqlite-answers.txt")"
    [ "$(cat sqlite-answers.txt)" = "$answers" ] || fault "SQLite's answers differ from job 5's"
  done
  load_s=$(echo "$loads" | median)
  index_s=$(echo "$indexes" | median)
  query_s=$(echo "$queries_s" | median)
  total=$(awk -v a="$load_s" -v b="$index_s" -v c="$query_s" 'BEGIN { printf "%.3f", a + b + c }')
  target "Exact workload against SQLite's load, index and query" \
    "$(awk -v p="$total" -v o="$exact_s" 'BEGIN { print p / o }')" 10
  row "Exact answers of $queries queries over $lines lines: job 5 vs SQLite load + index + query" \
    "${exact_s} s" "${total} s (load ${load_s} s, index ${index_s} s, query ${query_s} s)" \
    "$(ratio "$total" "$exact_s")" "$shown_jobs5" \
    "rm -f exact.db; sqlite3 exact.db < $shown_root/bench/sqlite_load.sql" \
    "sqlite3 exact.db < $shown_root/bench/sqlite_index.sql" "sqlite3 exact.db < sqlite-queries.sql"
  # Query time against query time: job 5 reads the stream as it is, SQLite
  # answers from its loaded and indexed database.
  row "Exact answers of $queries queries: job 5 (one thread, reading the sorted stream) vs SQLite's queries alone (loaded and indexed beforehand)" \
    "${exact_s} s" "${query_s} s" "$(ratio "$query_s" "$exact_s")" "$shown_jobs5" \
    "sqlite3 exact.db < sqlite-queries.sql"
  rm -f exact.db
else
  note "sqlite3 is not installed: the SQLite row is left out."
fi

duckdb_js=$root/bench/duckdb/exact_queries.mjs
if have node && [ -d "$root/bench/duckdb/node_modules/@duckdb/node-api" ]; then
  # In memory and as a file database (created afresh by each run), on one
  # thread and on all cores; each `repeat` times, the median of each step.
  for database in :memory: duckdb-exact.db; do
    for threads in 1 "$cores"; do
      say "DuckDB ($database), $threads thread(s)"
      cmd="node $duckdb_js sorted.sts regions.txt queries.txt $threads $database"
      loads="" indexes="" queries_s="" ok=1
      for ((i = 0; i < repeat; ++i)); do
        rm -f duckdb-exact.db duckdb-exact.db.wal
        echo "+ $cmd" >>"$log"
        if out=$(cd "$work" && bash -c "$cmd" 2>>"$log"); then
          eval "$(echo "$out" | tr ' ' '\n' | sed 's/^/duck_/')"
          loads+=" $duck_load" indexes+=" $duck_index" queries_s+=" $duck_query"
        else
          ok=0
        fi
      done
      rm -f duckdb-exact.db duckdb-exact.db.wal
      if [ $ok = 0 ]; then
        fault "DuckDB's answers differ from job 5's, or it failed (see $log)"
        continue
      fi
      duck_load=$(echo "$loads" | median)
      duck_index=$(echo "$indexes" | median)
      duck_query=$(echo "$queries_s" | median)
      total=$(awk -v a="$duck_load" -v c="$duck_query" 'BEGIN { printf "%.3f", a + c }')
      if [ "$database" = :memory: ]; then kind="in memory" fresh=""; else kind="a file database" fresh="rm -f $database; "; fi
      if [ "$threads" = 1 ]; then
        label="one thread" ours_job=$exact_s shown_ours=$shown_jobs5
        duck_one_s=$(awk -v a="${duck_one_s:-}" -v b="$total" 'BEGIN { print (a == "" || b < a) ? b : a }')
      else
        label="$cores threads" ours_job=$exact_all_s shown_ours=$shown_jobs5_all
        duck_all_s=$(awk -v a="${duck_all_s:-}" -v b="$total" 'BEGIN { print (a == "" || b < a) ? b : a }')
      fi
      row "Exact answers of $queries queries: job 5 vs DuckDB ($kind) load + query, both $label" \
        "${ours_job} s" "${total} s (load ${duck_load} s, query ${duck_query} s; index ${duck_index} s not counted)" \
        "$(ratio "$total" "$ours_job")" "$shown_ours" \
        "${fresh}node $shown_root/bench/duckdb/exact_queries.mjs sorted.sts regions.txt queries.txt $threads $database"
    done
  done
else
  note "DuckDB (node and bench/duckdb/node_modules) is not installed: its rows are left out."
fi
# Against the faster of DuckDB's two setups (in memory, a file database).
target "Exact workload (job 5, one thread) against DuckDB's load and query with one thread, its faster setup" \
  "$(quotient "${duck_one_s:-}" "$exact_s")" 1
target "Exact workload (job 5, all $cores cores) against DuckDB's load and query on all $cores cores, its faster setup" \
  "$(quotient "${duck_all_s:-}" "$exact_all_s")" 1

# ---------------------------------------------------------------------------
# Answering the same queries from signatures, against the exact computation:
# the whole `evaluate` command, and inside one program the scan of the loaded
# records per query, the index and the index with aggregates, each estimate
# checked against the scan's. Four workloads: the default one, 10000 queries of
# the default size, and both again with large queries (side 5000, intervals of
# 50 timestamps).
signatures="$stsketch signatures --stream sorted.sts --out stream.sig"
run_timed "$signatures" >/dev/null
sig_bytes=$(stat -c %s stream.sig)
evaluate_cmd() {
  echo "$stsketch evaluate --regions regions.txt --signatures stream.sig --queries $1" \
    "--expected $regions --csv evaluation-$1.csv${2:+ $2}"
}
say "job 5: the larger workloads"
# The first run makes the query file; job 5 is timed beside evaluate below.
jobs5_many=$(queries_cmd queries-many.txt "$many" 1)
run_timed "$jobs5_many" >/dev/null
run_timed "$(queries_cmd queries-large.txt "$queries" 0 "--side 5000 --length $large_length")" >/dev/null
run_timed "$(queries_cmd queries-large-many.txt "$many" 0 "--side 5000 --length $large_length")" >/dev/null

# eval_field FILE NAME FIELD: a field of evaluate_bench's benchmark
# evaluate/NAME, the median of its repetitions (the one measurement without
# them).
eval_field() {
  local v
  v=$(bench_field "$1" "evaluate/$2_median" "$3")
  [ -n "$v" ] || v=$(bench_field "$1" "evaluate/$2" "$3")
  echo "$v"
}

# eval_rows FILE LABEL JOB5_COMMAND SCANNED: the rows of one workload. With a
# JOB5_COMMAND (the one that wrote FILE), the whole evaluate command and job 5
# run in turn, `repeat` times each.
eval_rows() {
  local file=$1 label=$2 job_raw=$3 scanned=$4 cmd evaluate_s="" job_s="" job_cmd json args
  cmd=$(evaluate_cmd "$file")
  job_cmd=${job_raw//$build/$shown_build}
  say "evaluate: $label"
  if [ -n "$job_raw" ]; then
    measure_pair "$cmd" "$job_raw"
    evaluate_s=$ours_s job_s=$peer_s
    row "$label from signatures, whole \`evaluate\` command (reading the file and indexing included) vs exact job 5 (one thread)" \
      "${evaluate_s} s" "${job_s} s" "$(ratio "$job_s" "$evaluate_s")" "${cmd//$build/$shown_build}" "$job_cmd"
  fi
  json=evaluate-$file.json
  args="--regions=regions.txt --signatures=stream.sig --queries=$file --scan-queries=$scanned"
  run_timed "$evaluate_bench $args --benchmark_repetitions=$repeat --benchmark_out=$json" >/dev/null ||
    fault "evaluate_bench on $file failed (see $log)"
  local scan_us index_us aggregate_us index_ms aggregate_ms
  scan_us=$(eval_field "$json" answer_scan per_query_us)
  index_us=$(eval_field "$json" answer_index per_query_us)
  aggregate_us=$(eval_field "$json" answer_aggregate per_query_us)
  index_ms=$(eval_field "$json" answer_index real_time)
  aggregate_ms=$(eval_field "$json" answer_aggregate real_time)
  if [ -z "$scan_us" ] || [ -z "$index_us" ] || [ -z "$aggregate_us" ]; then
    fault "evaluate_bench on $file: an estimate differs from the scan's, or a benchmark is missing"
    return 0
  fi
  local shown="$shown_build/bench/evaluate_bench $args --benchmark_repetitions=$repeat"
  us() { awk -v v="$1" 'BEGIN { printf "%.2f µs", v }'; }
  row "$label from signatures in memory, per query: the index vs a scan of the records (the first $scanned queries)" \
    "$(us "$index_us")" "$(us "$scan_us")" "$(ratio "$scan_us" "$index_us")" "$shown"
  row "$label from signatures in memory, per query: the index with aggregates vs a scan of the records" \
    "$(us "$aggregate_us")" "$(us "$scan_us")" "$(ratio "$scan_us" "$aggregate_us")" "$shown"
  if [ -n "$job_s" ]; then
    local index_s aggregate_s
    index_s=$(awk -v m="$index_ms" 'BEGIN { printf "%.6f", m / 1000 }')
    aggregate_s=$(awk -v m="$aggregate_ms" 'BEGIN { printf "%.6f", m / 1000 }')
    row "$label from signatures already in memory (the index; with aggregates) vs exact job 5 (one thread)" \
      "${index_s} s<br>${aggregate_s} s" "${job_s} s" \
      "$(ratio "$job_s" "$index_s")<br>$(ratio "$job_s" "$aggregate_s")" "$shown" "$job_cmd"
  fi
  eval_index_us=$index_us eval_aggregate_us=$aggregate_us eval_scan_us=$scan_us
  eval_index_ms=$index_ms eval_evaluate_s=$evaluate_s eval_job_s=$job_s eval_json=$json
}

eval_rows queries.txt "The $queries queries" "$jobs5" "$queries"
target "The $queries queries from signatures in memory through the index against exact job 5 (one thread)" \
  "$(quotient "$(awk -v s="$eval_job_s" 'BEGIN { print s * 1000 }')" "$eval_index_ms")" 100
index_build_ms=$(eval_field "$eval_json" index_build real_time)
aggregate_build_ms=$(eval_field "$eval_json" aggregate_build real_time)
index_bytes=$(eval_field "$eval_json" index_build index_bytes)
aggregate_bytes=$(eval_field "$eval_json" aggregate_build index_bytes)
shown_build_cmd="$shown_build/bench/evaluate_bench --regions=regions.txt --signatures=stream.sig --queries=queries.txt --benchmark_filter=build --benchmark_repetitions=$repeat"
row "Signature index: build time; its size (grid, record tables, payloads in index order) vs the signature file's" \
  "$(printf '%.1f' "$index_build_ms") ms, $(printf '%.0f' "$index_bytes") bytes" "$sig_bytes bytes" \
  "$(ratio "$sig_bytes" "$index_bytes")" "$shown_build_cmd"
row "Signature index with aggregates: build time; its size vs the signature file's" \
  "$(printf '%.1f' "$aggregate_build_ms") ms, $(printf '%.0f' "$aggregate_bytes") bytes" "$sig_bytes bytes" \
  "$(ratio "$sig_bytes" "$aggregate_bytes")" "$shown_build_cmd"

eval_rows queries-many.txt "$many queries" "$jobs5_many" "$scan_many"
target "$many queries: the whole evaluate command against exact job 5 (one thread)" \
  "$(quotient "$eval_job_s" "$eval_evaluate_s")" 10
# FILE:QUERIES:SCANNED of each large workload.
for workload in "queries-large.txt:$queries:$queries" "queries-large-many.txt:$many:$scan_many"; do
  IFS=: read -r file count scanned <<<"$workload"
  eval_rows "$file" "$count large queries (side 5000, $large_length timestamps)" "" "$scanned"
  target "$count large queries (side 5000, $large_length timestamps), per query: the index with aggregates against the scan of the records" \
    "$(quotient "$eval_scan_us" "$eval_aggregate_us")" 1000
done
note "DuckDB and SQLite answer only the $queries-query workload: at $many queries they would take minutes."
stream_bytes=$(stat -c %s sorted.sts)
row "Signature file size vs the sorted stream's (16 × 24 bits per group)" "$sig_bytes bytes" \
  "$stream_bytes bytes" "$(ratio "$stream_bytes" "$sig_bytes")" "${signatures//$build/$shown_build}"

# The register sketches of the same stream at the same 384 bits a record (64
# HLL registers of 6 bits, 48 ULL registers of 8 bits) beside the PCSA
# signatures: the time to compute each file and its size. Each file holds the
# same records as the signature file, so the sizes must be equal.
for kind in hll ull; do
  if [ $kind = hll ]; then shape="64 × 6 bits" m=64; else shape="48 × 8 bits" m=48; fi
  sketch="$stsketch signatures --stream sorted.sts --out stream-$kind.sig --sketch $kind --registers $m"
  say "signatures: $kind beside pcsa"
  measure_pair "$sketch" "$signatures"
  kind_bytes=$(stat -c %s "stream-$kind.sig")
  [ "$kind_bytes" = "$sig_bytes" ] ||
    fault "the $kind file holds $kind_bytes bytes, the signature file $sig_bytes"
  cmp -s stream.sig stream-$kind.sig && fault "the $kind file is the PCSA file"
  row "Sketch file of $lines stream lines at 384 bits a record: $kind ($shape) vs PCSA (16 × 24 bits), time to compute; size" \
    "${ours_s} s; $kind_bytes bytes" "${peer_s} s; $sig_bytes bytes" "$(ratio "$peer_s" "$ours_s")" \
    "${sketch//$build/$shown_build}" "${signatures//$build/$shown_build}"
done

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
# The experiment's stages as whole commands on 2 and 4 cores, job 5 against
# the plain scan as a whole command, and the sort and the signatures of 10^8
# lines (tools/bench_speed.sh), on the first 4 cores this script may use.
speed_rows=$work/speed.md
: >"$speed_rows"
if [ $smoke = 0 ]; then
  allowed=()
  for range in $(grep Cpus_allowed_list /proc/self/status | cut -f2 | tr ',' ' '); do
    for ((c = ${range%-*}; c <= ${range#*-}; ++c)); do allowed+=("$c"); done
  done
  if [ "${#allowed[@]}" -ge 4 ]; then
    say "the stages as whole commands (tools/bench_speed.sh)"
    first4="${allowed[0]},${allowed[1]},${allowed[2]},${allowed[3]}"
    if ! "$root/tools/bench_speed.sh" "$build" "$work/speed" "$first4" "$repeat" >"$speed_rows"; then
      fault "tools/bench_speed.sh: an output differs (see $work/speed/bench-speed.log)"
    fi
  else
    note "fewer than 4 cores: the whole-command stage rows are left out"
  fi
fi

# ---------------------------------------------------------------------------
# The tree workloads (Google Benchmark): nearest, range, build.
if [ $smoke = 1 ]; then
  tree_points=5000 tree_squares=100 tree_large=20000
else
  tree_points=1000000 tree_squares=1000 tree_large=1000000
fi
tree_args="--regions=regions.txt --points=$tree_points --squares=$tree_squares --large=$tree_large"
# The tree workloads run on one core (the first this process may use), ours
# and the peers side by side in the same program, their repetitions in random
# interleaved order so that a change of the machine's load meets them all.
one_core=$(taskset -pc $$ | sed 's/.*: //' | cut -d, -f1 | cut -d- -f1)
pin="taskset -c $one_core"
interleave="--benchmark_enable_random_interleaving=true"
tree_args+=" $interleave"
say "tree workloads on core $one_core (this takes a few minutes)"
run_timed "$pin $tree_bench $tree_args --work-dir=tree-work --benchmark_out=tree.json" \
  >/dev/null || fault "tree_bench: a tool's answers failed their check (see $log)"
rm -rf tree-work
# The queries again over 100,000 and 1,000,000 generated map-like rectangles
# (libspatialindex left out: its nearest search alone would take minutes).
if [ $smoke = 1 ]; then big_sizes="20000"; big_points=2000; else big_sizes="100000 1000000"; big_points=200000; fi
declare -A big_args
big_filter="^(nearest|range)/(ours_file|ours_packed|boost_rstar50_insert|boost_rstar50_pack)/"
for size in $big_sizes; do
  big_args[$size]="--count=$size --points=$big_points --squares=$tree_squares --large=1000 $interleave"
  say "tree queries over $size rectangles"
  run_timed "$pin $tree_bench ${big_args[$size]} --work-dir=tree-work-$size --benchmark_filter='$big_filter' --benchmark_out=tree-$size.json" \
    >/dev/null || fault "tree_bench --count=$size: a tool's answers failed their check (see $log)"
  rm -rf "tree-work-$size"
done

# tree_rate NAME [FILE]: items per second of a tree benchmark (the median when
# it was repeated); empty when it did not run or failed.
tree_rate() {
  local rate file=${2:-tree.json}
  rate=$(bench_field "$file" "$1/iterations:1/repeats:3/real_time_median" items_per_second)
  [ -n "$rate" ] || rate=$(bench_field "$file" "$1/iterations:1/real_time" items_per_second)
  echo "$rate"
}
fmt_rate() { awk -v r="$1" -v u="$2" 'BEGIN { printf "%.0f %s/s", r, u }' | sed -E ':a;s/([0-9])([0-9]{3})( |,)/\1,\2\3/;ta'; }
# tree_rows WORKLOAD PREFIX UNIT: one row per peer, beside our tree read from
# its file without a cache and through a cache of 64 blocks.
# Ours: inserted (job 1) without a cache and through a cache of 64 blocks,
# and packed (build-tree --packed) without a cache. FILE and ARGS: the
# benchmark's output and options (default: the 10,000 regions' run).
tree_rows() {
  local workload=$1 prefix=$2 unit=$3 file=${4:-tree.json} args=${5:-$tree_args}
  local peer file_rate cache_rate packed_rate peer_rate ours_cell ratio_cell
  file_rate=$(tree_rate "$prefix/ours_file" "$file")
  cache_rate=$(tree_rate "$prefix/ours_cache64" "$file")
  packed_rate=$(tree_rate "$prefix/ours_packed" "$file")
  [ -n "$file_rate" ] || return 0
  for peer in boost_rstar50_insert boost_rstar50_pack spatialindex_memory spatialindex_disk1k; do
    peer_rate=$(tree_rate "$prefix/$peer" "$file")
    [ -n "$peer_rate" ] || continue
    ours_cell="$(fmt_rate "$file_rate" "$unit") (inserted, no cache)"
    ratio_cell="$(ratio "$file_rate" "$peer_rate")"
    if [ -n "$cache_rate" ]; then
      ours_cell+="<br>$(fmt_rate "$cache_rate" "$unit") (inserted, cache of 64)"
      ratio_cell+="<br>$(ratio "$cache_rate" "$peer_rate")"
    fi
    if [ -n "$packed_rate" ]; then
      ours_cell+="<br>$(fmt_rate "$packed_rate" "$unit") (packed, no cache)"
      ratio_cell+="<br>$(ratio "$packed_rate" "$peer_rate")"
    fi
    row "$workload: ours vs ${peer_names[$peer]}" "$ours_cell" "$(fmt_rate "$peer_rate" "$unit")" \
      "$ratio_cell" \
      "$pin $shown_build/bench/tree_bench $args --benchmark_filter='^$prefix/(ours_.*|$peer)/'"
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
for size in $big_sizes; do
  tree_rows "Nearest region among $size rectangles, one thread" nearest lookups "tree-$size.json" "${big_args[$size]}"
  tree_rows "Range queries among $size rectangles, squares of side 1500" range queries "tree-$size.json" "${big_args[$size]}"
done
cache_rate=$(tree_rate nearest/ours_cache64) file_rate=$(tree_rate nearest/ours_file)
if [ -n "$cache_rate" ] && [ -n "$file_rate" ]; then
  row "Nearest region among $regions rectangles, one thread: ours through a cache of 64 blocks vs ours without a cache, inserted tree" \
    "$(fmt_rate "$cache_rate" lookups)" "$(fmt_rate "$file_rate" lookups)" "$(ratio "$cache_rate" "$file_rate")" \
    "$pin $shown_build/bench/tree_bench $tree_args --benchmark_filter='^nearest/ours_(file|cache64)/'"
fi
if [ -z "$(tree_rate nearest/boost_rstar50_insert)" ]; then
  note "Boost.Geometry (libboost-dev) was not found when tree_bench was built: its rows are left out."
fi
# The tree's targets, one core: our inserted tree read without a cache against
# Boost's tree built by insertion, unless the line says otherwise.
# tree_target TEXT OURS PEER GOAL [FILE]: OURS and PEER name benchmarks of FILE.
tree_target() {
  target "$1" "$(quotient "$(tree_rate "$2" "${5:-tree.json}")" "$(tree_rate "$3" "${5:-tree.json}")")" "$4"
}
tree_target "Range queries among $regions rectangles, one core: our inserted tree without a cache against Boost's rstar<50> built by insertion" \
  range/ours_file range/boost_rstar50_insert 1.5
tree_target "Nearest region among $regions rectangles, one core: our inserted tree without a cache against Boost's rstar<50> built by insertion" \
  nearest/ours_file nearest/boost_rstar50_insert 3
for size in $big_sizes; do
  if [ "$size" = 100000 ]; then goal=2; else goal=1.5; fi
  tree_target "Nearest region among $size rectangles, one core: our inserted tree without a cache against Boost's rstar<50> built by insertion" \
    nearest/ours_file nearest/boost_rstar50_insert "$goal" "tree-$size.json"
done
for size in "$regions" "$tree_large"; do
  tree_target "Build by insertion from $size rectangles, one core: ours (job 1's tree file) against Boost's rstar<50> built by insertion" \
    "build/$size/ours_file" "build/$size/boost_rstar50_insert" 1
  tree_target "Packed build from $size rectangles, one core: ours (build-tree --packed) against Boost's rstar<50> packing constructor" \
    "build/$size/ours_packed" "build/$size/boost_rstar50_pack" 1
done
tree_target "Nearest region among $regions rectangles, one core: our inserted tree through a cache of 64 blocks against the same tree without a cache" \
  nearest/ours_cache64 nearest/ours_file 0.8
if [ -z "$(tree_rate nearest/spatialindex_memory)" ]; then
  note "libspatialindex (libspatialindex-dev) was not found when tree_bench was built: its rows are left out."
fi

# ---------------------------------------------------------------------------
# Estimates beside PostgreSQL + hll, and from the Python package: a section of
# its own (tools/bench_hll.sh).
hll_args=()
[ $smoke = 0 ] || hll_args=(--smoke)
say "estimates beside PostgreSQL + hll, and from Python (tools/bench_hll.sh)"
if ! BENCH_HLL_WORK=$work/hll BENCH_REPEAT=$repeat "$root/tools/bench_hll.sh" "$build" "${hll_args[@]}"; then
  fault "tools/bench_hll.sh: a check failed (see $work/hll/hll.log)"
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
program (one pass over the workload a measurement; the median of three passes for ours and
Boost.Geometry, a single pass for libspatialindex, whose passes take tens of seconds; the passes of
all tools in one random interleaved order, \`$interleave\`). The ratio says how
many times faster ours is (the peer's time over ours, or our rate over the peer's); below 1 the
peer is faster.

The data: $regions map-like regions in the 10000 × 10000 universe (seed $seed), the R*-tree built
over them by job 1 (1024-byte blocks), a stream of $airplanes airplanes over $timestamps
timestamps ($lines lines), sorted by job 2.5, a workload of $queries queries (squares of side
1500, intervals of 10 timestamps) and its signature file (16 bit vectors of 24 bits, PCSA). The
tree workloads ask $tree_points points and $tree_squares squares, and build from those regions and
from $tree_large map-like rectangles made with the same seed. The commands run in the work directory
\`$shown_work\` (paths in them are relative to it), where the script leaves the data.

Build type: $(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt") (\`-O2 -g\`,
\`-ffp-contract=off\`). The tree workloads run pinned to one core (\`taskset -c $one_core\`), every
tool in the same program. Our tree "without a cache" reads its nodes from a shared mapping of the
tree file, which the first pass has brought into the page cache: it is in memory as the peers'
in-memory indexes are, and no disk is read. "Packed" is the tree of \`build-tree --packed\` (STR
bulk loading), in the same file format.

The peers as set up here: Boost.Geometry's \`rtree\` with \`rstar<50>\` over float
coordinates, as the data are, compiled with \`NDEBUG\` (built by insertion and by its packing
constructor); libspatialindex's R*-tree
variant with node capacity 50 and fill factor 0.7 (its default), in memory and through its disk
storage manager with 1024-byte pages and no buffer (a node of 50 entries spans several pages);
SQLite through its command-line shell, the stream imported as text, an index on
(region, t, airplane) and one \`COUNT(DISTINCT airplane)\` per query driven from the regions
table (each step timed from a fresh database, $repeat times, the median of each; its queries alone
have a row too); DuckDB through its node package, in memory and as a file database made afresh each
run, the stream read with \`read_csv\`, one \`COUNT(DISTINCT airplane)\` per query (its index is
built and timed, but not counted); GNU sort
with \`LC_ALL=C\`, its temporary files in the work directory; the plain one-pass scan of
\`exact_bench\`, the program one writes first to answer every query at once (the sorted stream read
in blocks of 1 MiB, each line parsed with \`from_chars\`, per region the list of queries meeting it,
per query a bitmap of airplanes), beside job 5's own scan in the same program.

Estimates from signatures: \`evaluate_bench\` answers each workload from the loaded signature file
three ways — a scan of the records per query (today's \`SignatureSet\` without an index; on the
larger workloads only the first queries, its figure per query), the (timestamp, region) index, and
the index with aggregates — the median of $repeat repetitions of each, and fails when any estimate
differs in any bit from the scan's. The
workloads: the $queries queries above, $many queries of the same size, and both again with large
queries (squares of side 5000, intervals of $large_length timestamps); job 5 makes their exact
answers (the large ones on all cores, not timed). For the first two the whole \`evaluate\` command
and job 5 on one thread run in turn, $repeat times each (job 5's run that first writes the $many
queries is not counted).

Every tool's answers are checked in the same run: each nearest-region answer must lie at the
minimal distance (recomputed with our \`min_dist\`; ids differ only on ties), each range answer
must equal a scan of all regions, GNU sort's output must hold the same lines as ours,
SQLite's, DuckDB's and the plain scan's counts must equal job 5's, job 5's query files on one
thread and on all cores must be the same bytes, and every estimate through the index must equal
the scan's.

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
  if [ -s "$speed_rows" ]; then
    echo
    echo "The stages as a user meets them (\`tools/bench_speed.sh\`, in this run): whole commands"
    echo "pinned to the cores named, each pair in turn $repeat times, the median shown, every output"
    echo "checked (the experiment's files against a reference run, the plain scan's answers against"
    echo "job 5's, GNU sort's output against ours byte for byte, the signatures on 1 and 4 cores)."
    echo
    echo "| workload | figure | command |"
    echo "|---|---|---|"
    cat "$speed_rows"
  fi
  if [ -s "$notes" ]; then
    echo
    echo "Notes from this run:"
    echo
    cat "$notes"
  fi
  if [ -s "$work/hll/hll.md" ]; then
    echo
    cat "$work/hll/hll.md"
  fi
} >"$report"
say "wrote $report"
exit $failed
