#!/usr/bin/env bash
# The accuracy claims of docs/accuracy.md and the README, over random
# workloads: 15 default experiments (10,000 synthetic regions, 100,000
# airplanes, 100 timestamps) of 500 queries each, whose seeds (and hash
# seeds) are drawn at random from a generator started at 2027 (not chosen),
# every sketch at 384 bits per record. For each sketch: the RMS relative
# error, the bias, the ratio to PCSA's RMS, each with a bootstrap 95 %
# interval (2000 resamples of the workloads, the unit whose queries share one
# hash seed; seeded, so the numbers repeat), the ratio to its theory, and
# the bands' coverage with the misses below and above. Then the known-set
# bias table of bench/sketch_bias. Prints Markdown on standard output; the
# runs stay in WORK.
#
# usage: tools/accuracy.sh BUILD_DIR [WORK] [WORKLOADS]
#        (WORK: BUILD_DIR/accuracy-work; WORKLOADS: 15; the environment's
#        JOBS experiments at once, 3 by default, and SETS known sets per cell
#        of the bias table, 20000 by default). Runs already in WORK are kept.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/accuracy.sh BUILD_DIR [WORK] [WORKLOADS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=${2:-$build/accuracy-work}
count=${3:-15}
mkdir -p "$work"
stsketch=$build/driver/stsketch
cmake --build "$build" --target stsketch sketch_bias -j "$(nproc)" >/dev/null

seeds=$(python3 -c "import random; r = random.Random(2027); print(' '.join(str(r.randrange(1, 2**31)) for _ in range($count)))")
echo "$seeds" >"$work/seeds.txt"
for seed in $seeds; do
  [ -f "$work/s$seed/evaluation.csv" ] && continue
  echo "$stsketch experiment --dir $work/s$seed --seed $seed --hash-seed $seed --queries 500" \
       "--sketches pcsa,hll,ull,ell --budgets 384"
done | xargs -P "${JOBS:-3}" -I{} sh -c '{} --threads 4 >/dev/null 2>&1'

python3 - "$work" $seeds <<'PY'
import csv, math, random, sys
work, seeds = sys.argv[1], sys.argv[2:]
kinds = ["pcsa", "hll", "ull", "ell"]
runs = []  # per workload: {kind: [(actual, estimate, bands)]}
theory = {}
for seed in seeds:
    rows = list(csv.DictReader(open(f"{work}/s{seed}/evaluation.csv")))
    run = {}
    for k in kinds:
        run[k] = [(int(r["actual"]), float(r[f"{k}_estimate"]),
                   [(float(r[f"{k}_lower_{j}se"]), float(r[f"{k}_upper_{j}se"])) for j in (1, 2, 3)])
                  for r in rows if int(r["actual"]) > 0]
    runs.append(run)
    text = open(f"{work}/s{seed}/summary.txt").read()
    for line in text[text.index("sketches at equal memory"):].splitlines()[2:6]:
        f = line.split()
        theory[f[0]] = float(f[10])

def stats(sample, k):
    errors = [(e - a) / a for run in sample for a, e, _ in run[k]]
    rms = math.sqrt(sum(x * x for x in errors) / len(errors))
    return rms, sum(errors) / len(errors)

rng = random.Random(2027)
boot = [[runs[rng.randrange(len(runs))] for _ in runs] for _ in range(2000)]
def interval(values):
    values = sorted(values)
    return values[int(0.025 * len(values))], values[int(0.975 * len(values)) - 1]

queries = sum(len(r["pcsa"]) for r in runs)
print(f"{len(runs)} workloads, {queries} queries with a non-zero count, 384 bits a record")
print()
print("| sketch | RMS rel. error (95 % interval) | theory | RMS / theory (interval) | bias (interval) | RMS / PCSA's (interval) | theory ratio |")
print("|---|---|---:|---|---|---|---:|")
for k in kinds:
    rms, bias = stats(runs, k)
    rb = [stats(s, k) for s in boot]
    pb = [stats(s, "pcsa")[0] for s in boot]
    lo, hi = interval([x[0] for x in rb])
    blo, bhi = interval([x[1] for x in rb])
    ratio = rms / stats(runs, "pcsa")[0]
    qlo, qhi = interval([x[0] / p for x, p in zip(rb, pb)])
    t = theory[k]
    print(f"| {k} | {rms:.4f} ({lo:.4f}–{hi:.4f}) | {t:.4f} | {rms / t:.3f} ({lo / t:.3f}–{hi / t:.3f}) | "
          f"{bias:+.4f} ({blo:+.4f} to {bhi:+.4f}) | {ratio:.3f} ({qlo:.3f}–{qhi:.3f}) | {t / theory['pcsa']:.3f} |")
print()
print("| sketch | inside 1 / 2 / 3 se (%) | below 1 / 2 / 3 se (%) | above 1 / 2 / 3 se (%) |")
print("|---|---|---|---|")
for k in kinds:
    rows = [x for run in runs for x in run[k]]
    inside, below, above = [], [], []
    for j in range(3):
        b = sum(1 for a, e, bands in rows if a < bands[j][0])
        u = sum(1 for a, e, bands in rows if a > bands[j][1])
        below.append(100 * b / len(rows)); above.append(100 * u / len(rows))
        inside.append(100 - below[-1] - above[-1])
    f = lambda v: " / ".join(f"{x:.1f}" if x >= 1 else f"{x:.2f}" for x in v)
    print(f"| {k} | {f(inside)} | {f(below)} | {f(above)} |")
PY

echo
"$build/bench/sketch_bias" "${SETS:-20000}"
