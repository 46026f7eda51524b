#!/usr/bin/env bash
# Runs the README's "Your own data" section as written, on examples/: every
# shell block of the section in turn, in a scratch directory that holds the
# examples, with the section's S=... line pointing at the stsketch under test.
# Then checks what the section promises: the report, no empty query, the
# sketches' warnings, and the estimate of a real-unit query from the sketches
# alone.
# usage: tools/own_data_test.sh STSKETCH
set -euo pipefail
stsketch=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$root/examples" "$scratch/examples"

# The section's shell blocks, S=... set to the program under test.
awk '/^## Your own data/ { inside = 1; next }
     /^## / { inside = 0 }
     inside && /^```sh$/ { block = 1; next }
     inside && /^```$/ { block = 0; next }
     inside && block { print }' "$root/README.md" |
  sed "s|^S=.*|S='$stsketch'|" >"$scratch/section.sh"
grep -q "^S='" "$scratch/section.sh" || { echo "no S= line in the section" >&2; exit 1; }
cd "$scratch"
bash -e section.sh >section.out 2>section.err || {
  echo "the section failed:" >&2
  cat section.err >&2
  exit 1
}

fail() { echo "FAIL: $*" >&2; exit 1; }
summary=out/storms/summary.txt
[ -s "$summary" ] || fail "no $summary"
grep -q "^regions: 372 from lab/counties.txt$" "$summary" || fail "summary: regions"
grep -q "^positions: 1335 of 138 objects over " "$summary" || fail "summary: positions"
grep -q " 0 with an actual count of 0" "$summary" || fail "summary: empty queries"
grep -q "^warning: pcsa 16x24: the median actual count" "$summary" || fail "summary: PCSA not flagged"
grep -q "^warning: hll\|^warning: ull" "$summary" && fail "summary: HLL or ULL flagged"
grep -q "^universe query: --x-low " section.out || fail "estimate: no universe query"
grep -q "	est=" section.out || fail "estimate: no estimate"
grep -q "	act=" section.out && fail "estimate: an exact count without the stream"
[ -s lab/storms.sts.time.tsv ] || fail "sort: no time buckets beside the sorted stream"
grep -q "^crs	EPSG:4326$" lab/counties.txt.norm || fail "import-regions: no CRS in the .norm file"
echo "the README's own-data section ran on examples/"
