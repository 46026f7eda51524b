#!/usr/bin/env bash
# The equal-memory comparison of docs/accuracy.md: five default experiments
# (10,000 synthetic regions, 100,000 airplanes, 100 timestamps) with 500
# queries each, seeds 1 to 5 and hash seeds 0 to 4, every sketch at 384 and
# 768 bits per record; the register sketches over five hash seeds on one of
# those workloads; then the known-set table of bench/sketch_accuracy.
# Prints the tables (Markdown) on standard output; the runs stay in WORK.
#
# usage: tools/accuracy.sh BUILD_DIR [WORK]   (WORK: BUILD_DIR/accuracy-work)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/accuracy.sh BUILD_DIR [WORK]" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=${2:-$build/accuracy-work}
mkdir -p "$work"
stsketch=$build/driver/stsketch
cmake --build "$build" --target stsketch sketch_accuracy -j "$(nproc)" >/dev/null

for seed in 1 2 3 4 5; do
  "$stsketch" experiment --dir "$work/seed$seed" --seed "$seed" --hash-seed $((seed - 1)) \
    --queries 500 --threads 4 --sketches pcsa,hll,ull --budgets 384,768 >"$work/seed$seed.out" 2>&1
done

# The rows of the comparison table of every run: label, bits, parameters,
# mean, median, p90, rms, theory, coverage, bytes, seconds.
python3 - "$work" <<'PY'
import re, sys, statistics
work = sys.argv[1]
rows = {}
order = []
for seed in range(1, 6):
    text = open(f"{work}/seed{seed}/summary.txt").read()
    table = text[text.index("sketches at equal memory"):].splitlines()[2:]
    for line in table:
        m = re.match(r"\s+(\S+)\s+(\d+)\s+(\d+ x \d+ bits)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)"
                     r"\s+([\d.]+) %\s+([\d.]+) %\s+([\d.]+) %\s+(\d+)\s+([\d.]+)", line)
        if not m:
            break
        label = m.group(1)
        if label not in rows:
            rows[label] = []
            order.append(label)
        rows[label].append([m.group(i) for i in range(2, 14)])
print("| sketch | bits | parameters | RMS rel. error per seed (1-5) | mean RMS | theory | mean / theory | mean abs. error | in 1 / 2 / 3 se (%) | file MB | seconds |")
print("|---|---:|---|---|---:|---:|---:|---:|---|---:|---:|")
means = {}
for label in order:
    r = rows[label]
    rms = [float(x[5]) for x in r]
    theory = float(r[0][6])
    mean = statistics.mean(rms)
    means[label] = (mean, theory, int(r[0][0]))
    cover = " / ".join(f"{statistics.mean(float(x[k]) for x in r):.1f}" for k in (7, 8, 9))
    print(f"| {label} | {r[0][0]} | {r[0][1]} | {', '.join(f'{v:.3f}' for v in rms)} | {mean:.4f} | "
          f"{theory:.4f} | {mean / theory:.2f} | {statistics.mean(float(x[2]) for x in r):.4f} | {cover} | "
          f"{statistics.mean(int(x[10]) for x in r) / 1e6:.2f} | {statistics.median(float(x[11]) for x in r):.2f} |")
print()
for bits in sorted({v[2] for v in means.values()}):
    at = {k: v for k, v in means.items() if v[2] == bits}
    names = {re.sub(r"\d+$", "", k): v for k, v in at.items()}
    if "pcsa" in names and "hll" in names:
        print(f"- {bits} bits: measured HLL / PCSA RMS ratio {names['hll'][0] / names['pcsa'][0]:.2f} "
              f"(theory {names['hll'][1] / names['pcsa'][1]:.2f})" +
              (f"; ULL / HLL {names['ull'][0] / names['hll'][0]:.2f} (theory {names['ull'][1] / names['hll'][1]:.2f})"
               if "ull" in names else ""))
PY

# One workload, seed 1's 500 queries, and the register sketches over hash
# seeds 0 to 4: one hash seed's errors are correlated over the workload's
# overlapping queries, so the mean over the seeds is what meets the theory.
# PCSA's bits have no seed: its error on the same queries is the ratio's base.
w=$work/seed1
echo
echo "| sketch | bits | RMS rel. error per hash seed (0-4) on seed 1's workload | mean | theory | mean / theory | mean / PCSA's (same bits) |"
echo "|---|---:|---|---:|---:|---:|---:|"
for setup in "hll 64 6 384 pcsa 1.04" "ull 48 8 384 pcsa 0.761" "hll 128 6 768 pcsa768 1.04" \
            "ull 96 8 768 pcsa768 0.761"; do
  read -r kind m width bits base constant <<<"$setup"
  values=""
  for h in 0 1 2 3 4; do
    "$stsketch" signatures --stream "$w/stream.sorted.txt" --out "$work/hash.sig" --sketch "$kind" \
      --registers "$m" --hash-seed "$h" >/dev/null
    values+=" $("$stsketch" evaluate --regions "$w/regions.txt" --signatures "$work/hash.sig" \
      --queries "$w/queries.txt" --expected 10000 --csv "$work/hash.csv" |
      sed -n 's/^RMS relative error: \([0-9.]*\) against.*/\1/p')"
  done
  # The base's RMS: the tenth field of its row in the comparison table.
  base_rms=$(awk -v l="$base" '$1 == l && $2 ~ /^[0-9]+$/ { print $10 }' "$w/summary.txt")
  echo "$values" | awk -v k="$kind" -v m="$m" -v wd="$width" -v b="$bits" -v c="$constant" \
    -v p="$base_rms" '{
      s = 0; list = ""
      for (i = 1; i <= NF; ++i) { s += $i; list = list (i > 1 ? ", " : "") sprintf("%.3f", $i) }
      mean = s / NF; theory = c / sqrt(m)
      printf "| %s | %d | %d x %d bits: %s | %.4f | %.4f | %.2f | %.2f |\n", k, b, m, wd, list, mean,
             theory, mean / theory, mean / p }'
done
rm -f "$work/hash.sig" "$work/hash.sig.meta" "$work/hash.csv" "$work/hash.csv.json"

echo
"$build/bench/sketch_accuracy" 2000
