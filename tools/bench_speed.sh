#!/usr/bin/env bash
# The speed of the experiment's stages as a user meets it: whole commands,
# pinned to the cores given, each comparison run in turn REPEAT times (the
# median shown), every output checked against a reference run or the peer's.
#
#   - the default experiment (stsketch experiment --seed 1) on 2 and 4 cores
#   - job 5 (stsketch queries, 50 queries, one thread) against plain_exact_scan,
#     the one-pass scan a user writes first, on one core
#   - the sort of LINES stream lines on 4 threads against GNU sort (LC_ALL=C
#     sort -s -k1,1n -k2,2n --parallel=4, the same bytes), with our peak memory
#   - the signatures of those lines on 1 and 4 cores
#   - 10,000 queries of the default size and 10,000 large ones (side 5000, 50
#     timestamps): the whole `stsketch evaluate --aggregate 1` (its index built
#     in memory, and mapped from an index file written beforehand by `stsketch
#     index --aggregate 1`) against job 5 making the same query file with one
#     thread, on one core; and inside evaluate_bench, per large query, the
#     index with aggregates against the scan of the records, with the index's
#     size beside the signature file's
#
# usage: tools/bench_speed.sh BUILD_DIR WORK_DIR CORES [REPEAT] [AIRPLANES]
#   CORES: a taskset list of 4 cores (e.g. 11-14); the 2-core and 1-core
#   figures use its first ones. AIRPLANES: the large stream's airplanes over
#   100 timestamps (1000000: 10^8 lines, 1.7 GB in WORK_DIR, removed after).
#   PLAIN=path: the plain scan to use (default BUILD_DIR/bench/plain_exact_scan);
#   GNU=0: leave GNU sort out; ONLY=evaluate: the evaluate rows alone.
# Prints markdown rows on standard output, progress on standard error; exits 1
# when an output differs.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: tools/bench_speed.sh BUILD WORK CORES [REPEAT] [AIRPLANES]" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
cores=$3
repeat=${4:-3}
airplanes=${5:-1000000}
stsketch=$build/driver/stsketch
plain=${PLAIN:-$build/bench/plain_exact_scan}
gnu=${GNU:-1}
list=()
for range in ${cores//,/ }; do
  for ((c = ${range%-*}; c <= ${range#*-}; ++c)); do list+=("$c"); done
done
[ "${#list[@]}" -ge 4 ] || { echo "bench_speed: CORES must hold 4 cores" >&2; exit 2; }
four="${list[0]},${list[1]},${list[2]},${list[3]}"
two="${list[0]},${list[1]}"
one="${list[0]}"
cd "$work"
failed=0

# seconds CORES COMMAND...: the wall time (to the millisecond); the peak
# memory (KB) goes to $work/rss.
seconds() {
  local on=$1 start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/rss" taskset -c "$on" "$@" >/dev/null 2>>"$work/bench-speed.log" ||
    { echo "bench_speed: command failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
same() { cmp -s "$1" "$2" || { echo "bench_speed: CHECK FAILED: $2 differs from $1" >&2; failed=1; }; }

only=${ONLY:-}
rm -rf exp-ref exp-2 exp-4
taskset -c "$four" "$stsketch" experiment --dir exp-ref --seed 1 >/dev/null
e=exp-ref

evaluate_rows() {
  echo "bench_speed: 10000 queries, the whole evaluate against job 5" >&2
  local evaluate_bench=$build/bench/evaluate_bench shape file large_args te ti tj r
  # A copy of the signature file with its index file beside it; the original
  # has none, so that evaluate builds its index in memory.
  cp $e/signatures.sig indexed.sig
  cp $e/signatures.sig.meta indexed.sig.meta
  taskset -c "$one" "$stsketch" index --signatures indexed.sig --regions $e/regions.txt --expected 10000 \
    --aggregate 1 >/dev/null
  for shape in default large; do
    file=q10k-$shape.txt large_args=""
    [ $shape = large ] && large_args=" --side 5000 --length 50"
    te="" ti="" tj=""
    for ((r = 0; r < repeat; ++r)); do
      tj+=" $(seconds "$one" "$stsketch" queries --regions $e/regions.txt --stream $e/stream.sorted.txt \
        --out $file --count 10000 --expected 10000 --airplanes 100000 --timestamps 100 --seed 20240612 \
        --threads 1$large_args)"
      te+=" $(seconds "$one" "$stsketch" evaluate --regions $e/regions.txt --signatures $e/signatures.sig \
        --queries $file --expected 10000 --csv ev-$shape.csv --aggregate 1)"
      ti+=" $(seconds "$one" "$stsketch" evaluate --regions $e/regions.txt --signatures indexed.sig \
        --queries $file --expected 10000 --csv evi-$shape.csv)"
      same ev-$shape.csv evi-$shape.csv
    done
    local me mi mj
    me=$(echo $te | median) mi=$(echo $ti | median) mj=$(echo $tj | median)
    echo "| 10000 queries ($shape size), whole \`evaluate --aggregate 1\` (index built in memory / mapped from its file) vs job 5 writing the same query file, one thread, one core | $me s / $mi s vs $mj s: $(awk -v a="$me" -v b="$mj" 'BEGIN { printf "%.1f×", b / a }') / $(awk -v a="$mi" -v b="$mj" 'BEGIN { printf "%.1f×", b / a }') | \`stsketch queries --regions regions.txt --stream stream.sorted.txt --out $file --count 10000 --expected 10000 --airplanes 100000 --timestamps 100 --seed 20240612 --threads 1$large_args\`<br>\`stsketch evaluate --regions regions.txt --signatures signatures.sig --queries $file --expected 10000 --csv ev-$shape.csv --aggregate 1\`<br>\`stsketch index --signatures indexed.sig --regions regions.txt --expected 10000 --aggregate 1\` (not timed), then \`stsketch evaluate --regions regions.txt --signatures indexed.sig --queries $file --expected 10000 --csv evi-$shape.csv\` |"
  done
  echo "bench_speed: large queries per query, the aggregates against the scan" >&2
  local json=evaluate-large.json args
  args="--regions=$e/regions.txt --signatures=$e/signatures.sig --queries=q10k-large.txt --scan-queries=200"
  taskset -c "$one" "$evaluate_bench" $args --benchmark_filter='answer_(scan|aggregate)|aggregate_build' \
    --benchmark_repetitions="$repeat" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$json" >/dev/null 2>>"$work/bench-speed.log" ||
    { echo "bench_speed: CHECK FAILED: evaluate_bench (an estimate differs from the scan's)" >&2; failed=1; return 0; }
  field() {
    /usr/bin/python3 -c 'import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2]: print(b[sys.argv[3]])' "$json" "$1" "$2"
  }
  local scan agg bytes sig
  scan=$(field evaluate/answer_scan_median per_query_us)
  agg=$(field evaluate/answer_aggregate_median per_query_us)
  bytes=$(field evaluate/aggregate_build_median index_bytes)
  sig=$(stat -c %s $e/signatures.sig)
  echo "| 10000 large queries (side 5000, 50 timestamps), per query in evaluate_bench: the index with aggregates vs a scan of the records (the first 200); the index's size vs the signature file's | $(printf '%.2f' "$agg") µs vs $(printf '%.1f' "$scan") µs: $(awk -v a="$agg" -v b="$scan" 'BEGIN { printf "%.0f×", b / a }'); $(printf '%.0f' "$bytes") vs $sig bytes: $(awk -v a="$bytes" -v b="$sig" 'BEGIN { printf "%.2f×", a / b }') | \`taskset -c $one evaluate_bench $args --benchmark_filter='answer_(scan\\|aggregate)\\|aggregate_build' --benchmark_repetitions=$repeat --benchmark_enable_random_interleaving=true\` |"
  rm -f indexed.sig indexed.sig.meta indexed.sig.idx
}
if [ "$only" = evaluate ]; then
  evaluate_rows
  exit "$failed"
fi

echo "bench_speed: the default experiment" >&2
t2="" t4=""
for ((i = 0; i < repeat; ++i)); do
  rm -rf exp-2 exp-4
  t2+=" $(seconds "$two" "$stsketch" experiment --dir exp-2 --seed 1)"
  t4+=" $(seconds "$four" "$stsketch" experiment --dir exp-4 --seed 1)"
  for f in stream.txt stream.sorted.txt signatures.sig queries.txt evaluation.csv; do
    same exp-ref/$f exp-2/$f
    same exp-ref/$f exp-4/$f
  done
done
echo "| default experiment, whole command, 2 cores / 4 cores | $(echo $t2 | median) s / $(echo $t4 | median) s | \`taskset -c $two stsketch experiment --dir exp-2 --seed 1\` (and \`-c $four\`) |"

echo "bench_speed: job 5 against the plain scan" >&2
tj="" tp=""
for ((i = 0; i < repeat + 2; ++i)); do
  tj+=" $(seconds "$one" "$stsketch" queries --regions $e/regions.txt --stream $e/stream.sorted.txt \
    --out queries.txt --count 50 --expected 10000 --airplanes 100000 --timestamps 100 --seed 20240612 \
    --threads 1)"
  tp+=" $(seconds "$one" sh -c "'$plain' $e/regions.txt queries.txt $e/stream.sorted.txt 100000 >plain.txt")"
  awk '{ print $7 }' queries.txt | cmp -s - plain.txt ||
    { echo "bench_speed: CHECK FAILED: the plain scan's answers differ" >&2; failed=1; }
done
mj=$(echo $tj | median) mp=$(echo $tp | median)
echo "| job 5 (50 queries, one thread) vs the plain scan, whole commands, one core | $mj s vs $mp s: $(awk -v a="$mj" -v b="$mp" 'BEGIN { printf "%.2f×", b / a }') | \`stsketch queries --regions regions.txt --stream stream.sorted.txt --out queries.txt --count 50 --expected 10000 --airplanes 100000 --timestamps 100 --seed 20240612 --threads 1\`<br>\`plain_exact_scan regions.txt queries.txt stream.sorted.txt 100000\` |"

echo "bench_speed: $airplanes airplanes over 100 timestamps" >&2
taskset -c "$four" "$stsketch" stream --regions $e/regions.txt --tree $e/regions.tree --out big.st \
  --airplanes "$airplanes" --timestamps 100 --yes 1 --seed 7 >/dev/null
lines=$(wc -l <big.st)
ts="" tg="" rss=""
for ((i = 0; i < repeat; ++i)); do
  ts+=" $(seconds "$four" "$stsketch" sort --in big.st --out big.sts --threads 4)"
  rss+=" $(cat rss)"
  if [ "$gnu" = 1 ]; then
    tg+=" $(seconds "$four" env LC_ALL=C sort -s -k1,1n -k2,2n --parallel=4 -T . -o big-gnu.sts big.st)"
    same big-gnu.sts big.sts
  fi
done
ms=$(echo $ts | median)
if [ "$gnu" = 1 ]; then
  mg=$(echo $tg | median)
  echo "| sort, $lines lines, 4 threads vs GNU sort --parallel=4 | $ms s vs $mg s: $(awk -v a="$ms" -v b="$mg" 'BEGIN { printf "%.2f×", b / a }'); our peak $(echo $rss | median) KB | \`stsketch sort --in big.st --out big.sts --threads 4\`<br>\`LC_ALL=C sort -s -k1,1n -k2,2n --parallel=4 -T . -o big-gnu.sts big.st\` |"
else
  echo "| sort, $lines lines, 4 threads | $ms s; peak $(echo $rss | median) KB | \`stsketch sort --in big.st --out big.sts --threads 4\` |"
fi
rm -f big.st big-gnu.sts

echo "bench_speed: signatures" >&2
s1="" s4=""
for ((i = 0; i < repeat; ++i)); do
  s1+=" $(seconds "$one" "$stsketch" signatures --stream big.sts --out big-1.sig)"
  s4+=" $(seconds "$four" "$stsketch" signatures --stream big.sts --out big-4.sig)"
  same big-1.sig big-4.sig
done
m1=$(echo $s1 | median) m4=$(echo $s4 | median)
echo "| signatures, $lines lines, 1 core / 4 cores | $m1 s / $m4 s: $(awk -v a="$m4" -v b="$m1" 'BEGIN { printf "%.2f×", b / a }') | \`taskset -c $one stsketch signatures --stream big.sts --out big-1.sig\` (and \`-c $four\`) |"
rm -f big.sts big-1.sig big-4.sig big-1.sig.meta big-4.sig.meta
evaluate_rows
exit "$failed"
