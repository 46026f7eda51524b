#!/usr/bin/env bash
# Job 5's workload answered by SQLite, for comparison with the stage's wall
# time: load the sorted stream and the regions, index the stream, and run one
# COUNT(DISTINCT airplane) per query of the query file. Each answer is checked
# against the one the query file holds.
#
#   tools/sqlite_compare.sh [DIR]
#
# DIR holds regions.txt, stream.sts and queries.txt as signature_bench leaves
# them (default: $TMPDIR/stsketch_signature_bench). Needs the sqlite3 shell.
set -euo pipefail

dir=${1:-${TMPDIR:-/tmp}/stsketch_signature_bench}
for f in regions.txt stream.sts queries.txt; do
  [[ -f $dir/$f ]] || { echo "missing $dir/$f (run signature_bench first)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }

db=$(mktemp -d)/compare.db
trap 'rm -rf "$(dirname "$db")"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# The region file's lines end in a blank: a sixth, empty column.
t0=$(now)
sqlite3 "$db" <<SQL 2>/dev/null
CREATE TABLE stream(t INTEGER, r INTEGER, a INTEGER, w INTEGER);
CREATE TABLE regions(id INTEGER PRIMARY KEY, xl REAL, xh REAL, yl REAL, yh REAL, pad TEXT);
.mode list
.separator " "
.import '$dir/stream.sts' stream
.import '$dir/regions.txt' regions
SQL
t1=$(now)
sqlite3 "$db" "CREATE INDEX stream_rt ON stream(r, t, a);"
t2=$(now)

# One query per line: x-low x-high y-low y-high first last answer. CROSS JOIN
# keeps the regions outermost, so each query reads only its regions' index
# ranges (the planner left to itself scans the whole stream).
sql=$(awk '{
  printf "SELECT COUNT(DISTINCT s.a) FROM regions g CROSS JOIN stream s "
  printf "WHERE s.r = g.id AND g.xl <= %s AND g.xh >= %s AND g.yl <= %s AND g.yh >= %s ", $2, $1, $4, $3
  printf "AND s.t BETWEEN %s AND %s;\n", $5, $6
}' "$dir/queries.txt")
answers=$(sqlite3 "$db" "$sql")
t3=$(now)

expected=$(awk '{ print $7 }' "$dir/queries.txt")
if [[ "$answers" != "$expected" ]]; then
  echo "SQLite's answers differ from the query file's" >&2
  diff <(echo "$expected") <(echo "$answers") >&2 || true
  exit 1
fi
queries=$(wc -l < "$dir/queries.txt")
echo "sqlite load $(elapsed "$t0" "$t1") s, index $(elapsed "$t1" "$t2") s, $queries queries $(elapsed "$t2" "$t3") s (answers agree)"
