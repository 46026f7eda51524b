# The benchmark scripts' shared steps (tools/bench.sh, tools/bench_hll.sh),
# sourced after they set `bench_name` (the prefix of their lines), `work`
# (where the commands run), `log` (their output) and `notes` (the notes of the
# report). `repeat` is how often measure_pair runs each command.

say() { echo "$bench_name: $*"; }
note() { echo "- $*" >>"$notes"; say "$*"; }
fault() { echo "$bench_name: CHECK FAILED: $*" >&2; echo "- check failed: $*" >>"$notes"; failed=1; }

# run_timed CMD: runs CMD (a shell command) in the work directory, its output
# to the log, and prints its wall-clock seconds. Fails when CMD fails.
run_timed() {
  local start end
  echo "+ $1" >>"$log"
  start=$(date +%s%N)
  if ! (cd "$work" && bash -c "$1") >>"$log" 2>&1; then
    echo "$bench_name: command failed (see $log): $1" >&2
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

# ratio PEER OURS: PEER / OURS as "N.NN×", "–" when OURS is 0.
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f×", p / o; else print "–" }'; }
