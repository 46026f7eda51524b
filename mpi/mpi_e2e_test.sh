#!/usr/bin/env bash
# End-to-end test of stsketch-mpi against stsketch on a small data set.
#
# usage: mpi_e2e_test.sh STSKETCH STSKETCH_MPI CASE
#
# CASE: locate, stream, sort, signatures, queries, evaluate (each output
# byte-identical to stsketch's for 1, 2, 3 and 4 ranks, with the edge inputs of
# that stage),
# faults (a damaged part on one rank ends every rank with its message, status
# 1 and no output), options (the same options as stsketch). Exits 77 (skipped)
# when mpirun is absent.
set -uo pipefail
stsketch=$(realpath "$1")
mpi=$(realpath "$2")
case_name=$3

if ! command -v mpirun >/dev/null 2>&1; then
  echo "mpirun not found: the MPI tests are skipped"
  exit 77
fi
run_mpi=(mpirun --oversubscribe -np)
[ "$(id -u)" -eq 0 ] && run_mpi=(mpirun --allow-run-as-root --oversubscribe -np)

work=$(mktemp -d "${TMPDIR:-/tmp}/stsketch-mpi-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# mpi K ARGS...: stsketch-mpi on K ranks, standard output and error to mpi.out, mpi.err;
# no standard input (mpirun would take the rest of a table of cases read by a loop).
# In a sanitizer build the leak check stays off for the ranks: Open MPI keeps
# its allocations to the end of the process.
mpi() {
  local k=$1
  shift
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "${run_mpi[@]}" "$k" "$mpi" "$@" </dev/null >mpi.out 2>mpi.err
}
# same ONE MANY WHAT: the two files must be byte-identical.
same() { cmp -s "$1" "$2" || fail "$3: $2 differs from $1"; }
# no_output FILE WHAT: neither FILE nor a temporary file beside it is left.
no_output() {
  [ ! -e "$1" ] || fail "$2: $1 was written"
  ls "$1".partial-* >/dev/null 2>&1 && fail "$2: a temporary file of $1 is left"
  return 0
}

regions=300 airplanes=500 timestamps=20
set -e
"$stsketch" generate --kind map --count $regions --side 10000 --seed 5 --out regions.txt >/dev/null
"$stsketch" build-tree --regions regions.txt --tree tree >/dev/null
"$stsketch" stream --regions regions.txt --tree tree --out plain.st --expected $regions \
  --airplanes $airplanes --timestamps $timestamps --seed 9 --yes 1 --threads 1 >/dev/null
"$stsketch" sort --in plain.st --out plain.sts >/dev/null
"$stsketch" signatures --stream plain.sts --out plain.sig >/dev/null
queries_args=(--regions regions.txt --count 20 --expected $regions --airplanes $airplanes
              --timestamps $timestamps --length 5 --seed 3)
"$stsketch" queries "${queries_args[@]}" --stream plain.sts --out plain.q >/dev/null
set +e

# Positions for locate, in coordinates that regions.txt.norm maps onto the
# regions' universe: cars with string ids (new ones keep appearing, some only
# late in the file, some quoted) at ISO times, the earliest time near the end,
# blank lines, CRLF line ends and positions beyond the map; the same with
# integer ids, integer times and a weight column.
printf 'dim\tminimum\textent\tside\n0\t-10\t20\t10000\n1\t40\t10\t10000\n' >regions.txt.norm
awk 'BEGIN {
  srand(5)
  print "car,when,lon,lat,w"
  for (i = 0; i < 4000; ++i) {
    id = "car-" int(rand() * (10 + i / 40))
    if (i % 13 == 0) id = "\"" id "\""
    s = i == 3600 ? 35887 : 36000 + 3 * i + int(rand() * 3)
    when = sprintf("2024-03-01T%02d:%02d:%02dZ", int(s / 3600), int(s % 3600 / 60), s % 60)
    printf "%s,%s,%.5f,%.5f,%d%s\n", id, when, -11 + rand() * 22, 39 + rand() * 12, i % 5,
           i % 11 == 0 ? "\r" : ""
    if (i % 97 == 0) print ""
  }
}' >cars.csv
awk -F, 'NR == 1 { print "id,t,x,y,w"; next } NF < 2 { print; next }
         { id = $1; gsub(/[^0-9]/, "", id); print id "," int((NR - 2) / 40) + 1 "," $3 "," $4 "," $5 }' \
  cars.csv >numbered.csv
head -n 1 cars.csv >header-only.csv

case $case_name in
locate)
  # name | positions | whether ids are renumbered | options: string ids and
  # ISO times in buckets, integer ids kept with a weight, integer ids
  # renumbered with --inside, several threads a rank, no positions at all (the
  # cases without --threads take the threads from the cores the ranks share)
  while read -r name positions renumbered options; do
    rm -f out.st out.st.objects.tsv
    # shellcheck disable=SC2086
    "$stsketch" locate --regions regions.txt --tree tree --positions $positions --out out.st --max-outside 100 \
      --threads 1 $options >one.out || fail "stsketch locate $name: status $?"
    mv out.st one.st
    rm -f one.objects.tsv
    mapped=0
    [ -e out.st.objects.tsv ] && mv out.st.objects.tsv one.objects.tsv && mapped=1
    [ $mapped = "$renumbered" ] || fail "stsketch locate $name: objects map written: $mapped"
    for k in 1 2 3 4; do
      # An objects map left by an earlier run goes when the ids are kept.
      echo "earlier" >out.st.objects.tsv
      # shellcheck disable=SC2086
      mpi $k locate --regions regions.txt --tree tree --positions $positions --out out.st --max-outside 100 $options ||
        fail "locate $name on $k ranks: status $? $(cat mpi.err)"
      same one.st out.st "locate $name: stream on $k ranks"
      same one.out mpi.out "locate $name: what it prints on $k ranks"
      if [ -e one.objects.tsv ]; then
        same one.objects.tsv out.st.objects.tsv "locate $name: objects on $k ranks"
      else
        [ ! -e out.st.objects.tsv ] || fail "locate $name on $k ranks: the earlier objects map is left"
      fi
    done
  done <<'CASES'
strings-iso cars.csv 1 --columns car,when,lon,lat --bucket 60
integers-weighted numbered.csv 0 --weight w
renumbered-inside numbered.csv 1 --renumber 1 --inside 1 --threads 2
no-positions header-only.csv 0 --columns car,when,lon,lat --bucket 60
CASES
  ;;
stream)
  # name | airplanes | timestamps | threads: more ranks than airplanes, several threads a rank,
  # the threads from the cores the ranks share (0)
  while read -r name planes times threads; do
    "$stsketch" stream --regions regions.txt --tree tree --out one.st --expected $regions \
      --airplanes "$planes" --timestamps "$times" --seed 11 --yes 1 --threads 1 >/dev/null
    for k in 1 2 3 4; do
      rm -f many.st
      mpi $k stream --regions regions.txt --tree tree --out many.st --expected $regions \
        --airplanes "$planes" --timestamps "$times" --seed 11 --yes 1 --threads "$threads" ||
        fail "stream $name on $k ranks: status $? $(cat mpi.err)"
      same one.st many.st "stream $name on $k ranks"
    done
  done <<'CASES'
default 500 20 1
fewer-airplanes-than-ranks 3 5 1
two-threads 500 6 2
shared-cores 500 6 0
CASES
  ;;
sort)
  mkdir scratch
  export TMPDIR=$PWD/scratch
  # The generated stream; one with blank lines and no final line break; one of
  # a single timestamp (every record to one rank); an empty one.
  cp plain.st generated.st
  awk 'NR % 97 == 0 { print "" } { print }' plain.st | head -c -1 >ragged.st
  awk '{ $1 = 7; print }' plain.st | head -n 3000 >one-timestamp.st
  : >empty.st
  # Runs of one record (every record its own run), of 50 and of the
  # records 1 MB holds; the default runs hold every input here whole.
  for input in generated ragged one-timestamp empty; do
    "$stsketch" sort --in $input.st --out one.sts >/dev/null
    "$stsketch" sort --in $input.st --out small-runs.sts --memory 1 --threads 3 >/dev/null
    same one.sts small-runs.sts "stsketch sort $input --memory 1"
    for k in 1 2 3 4; do
      for runs in "--run-size 100000" "--run-size 50" "--memory 1"; do
        rm -f many.sts
        # shellcheck disable=SC2086
        mpi $k sort --in $input.st --out many.sts $runs ||
          fail "sort $input $runs on $k ranks: $(cat mpi.err)"
        same one.sts many.sts "sort $input $runs on $k ranks"
      done
    done
    rm -f many.sts
    mpi 2 sort --in $input.st --out many.sts --run-size 1 ||
      fail "sort $input in runs of one record: $(cat mpi.err)"
    same one.sts many.sts "sort $input in runs of one record"
  done
  # More runs than a rank may open at once: merged in passes.
  (ulimit -n 160 && mpi 2 sort --in generated.st --out many.sts --run-size 20) ||
    fail "sort in passes: $(cat mpi.err)"
  "$stsketch" sort --in generated.st --out one.sts >/dev/null
  same one.sts many.sts "sort in merge passes"
  # A located stream's time buckets go with it, as stsketch sort carries
  # them; an earlier sort's are removed when the stream has none.
  printf 'bucket\t60\norigin\t1709287200\nlast\t20\n' >generated.st.time.tsv
  "$stsketch" sort --in generated.st --out one.sts >/dev/null
  for k in 1 3; do
    rm -f many.sts many.sts.time.tsv
    mpi $k sort --in generated.st --out many.sts || fail "sort with time buckets: $(cat mpi.err)"
    same one.sts.time.tsv many.sts.time.tsv "sort's time buckets on $k ranks"
  done
  rm generated.st.time.tsv
  mpi 2 sort --in generated.st --out many.sts || fail "sort without time buckets: $(cat mpi.err)"
  [ ! -e many.sts.time.tsv ] || fail "sort: an earlier sort's time buckets are left"
  # The ranks' run directories are in $TMPDIR, and none is left there.
  ls scratch | grep -q "^stsketch-sort-" && fail "a run directory is left in \$TMPDIR"
  ;;
signatures)
  # name | input | options: PCSA, plain FM, bulk, signatures of an empty stream,
  # HLL and ULL registers (default and other sizes and seeds); the file and
  # its sidecar as stsketch writes them
  : >empty.sts
  while read -r name input options; do
    # shellcheck disable=SC2086
    "$stsketch" signatures --stream $input --out one.sig $options >/dev/null
    for k in 1 2 3 4; do
      rm -f many.sig many.sig.meta
      # shellcheck disable=SC2086
      mpi $k signatures --stream $input --out many.sig $options ||
        fail "signatures $name on $k ranks: $(cat mpi.err)"
      same one.sig many.sig "signatures $name on $k ranks"
      same one.sig.meta many.sig.meta "signatures $name on $k ranks: sidecar"
    done
  done <<'CASES'
pcsa plain.sts --n 16 --bitlen 24
fm plain.sts --n 8 --bitlen 32 --pcsa 0
bulk plain.sts --n 16 --bitlen 24 --bulk 1
empty empty.sts --n 16 --bitlen 24
hll plain.sts --sketch hll
hll-wide plain.sts --sketch hll --registers 128 --width 5 --hash-seed 7
ull plain.sts --sketch ull
ull-small plain.sts --sketch ull --registers 20 --hash-seed 3
ull-empty empty.sts --sketch ull
ell plain.sts --sketch ell
ell-wide plain.sts --sketch ell --registers 20 --t 1 --d 9 --hash-seed 3
CASES
  # Usage errors as stsketch tells them.
  while read -r name options; do
    # shellcheck disable=SC2086
    "$stsketch" signatures --stream plain.sts --out none.sig $options 2>one.err
    # shellcheck disable=SC2086
    mpi 2 signatures --stream plain.sts --out none.sig $options
    [ $? -eq 2 ] || fail "signatures $name: not a usage error"
    [ "$(head -n 1 mpi.err)" = "stsketch-mpi $(head -n 1 one.err | sed 's/^stsketch //')" ] ||
      fail "signatures $name: $(head -n 1 mpi.err) against $(head -n 1 one.err)"
    no_output none.sig "signatures $name"
  done <<'CASES'
hll-registers --sketch hll --registers 48
bulk-ull --sketch ull --bulk 1
ell-width --sketch ell --t 3 --d 24
bitlen --bitlen 12
CASES
  ;;
queries)
  # The sorted stream, the stream as generated (any order answers alike), and
  # one with blank lines, runs of blanks and no final line break, on one
  # thread and two threads a rank.
  awk 'NR % 89 == 0 { print "" } NR % 7 == 0 { $2 = $2 "  "; print; next } { print }' plain.sts |
    head -c -1 >ragged.sts
  for input in plain.sts plain.st ragged.sts; do
    "$stsketch" queries "${queries_args[@]}" --stream $input --out one.q >/dev/null
    for k in 1 2 3 4; do
      # 0: the threads from the cores the ranks share.
      for threads in 1 2 0; do
        rm -f many.q
        mpi $k queries "${queries_args[@]}" --stream $input --out many.q --threads $threads ||
          fail "queries over $input on $k ranks: $(cat mpi.err)"
        same one.q many.q "queries over $input on $k ranks, $threads threads each"
      done
    done
  done
  ;;
evaluate)
  # The index options change how stsketch answers, never the answers. The
  # register files are read through their sidecars, as stsketch reads them.
  "$stsketch" signatures --stream plain.sts --out hll.sig --sketch hll --registers 128 \
    --hash-seed 5 >/dev/null
  "$stsketch" signatures --stream plain.sts --out ull.sig --sketch ull >/dev/null
  "$stsketch" signatures --stream plain.sts --out ell.sig --sketch ell --registers 16 >/dev/null
  # evaluate_like_stsketch LABEL: each line "FILE OPTIONS" of standard input
  # evaluated on 1 to 4 ranks must give stsketch evaluate's CSV and summary.
  evaluate_like_stsketch() {
    local label=$1 file options k
    while read -r file options; do
      # shellcheck disable=SC2086
      "$stsketch" evaluate --regions regions.txt --signatures $file --queries plain.q \
        --expected $regions --csv one.csv $options >one.out
      for k in 1 2 3 4; do
        rm -f many.csv
        # shellcheck disable=SC2086
        mpi $k evaluate --regions regions.txt --signatures $file --queries plain.q \
          --expected $regions --csv many.csv $options ||
          fail "evaluate $file$label $options on $k ranks: $(cat mpi.err)"
        same one.csv many.csv "evaluate $file$label $options: CSV on $k ranks"
        same one.out mpi.out "evaluate $file$label $options: summary on $k ranks"
      done
    done
  }
  evaluate_like_stsketch "" <<'CASES'
plain.sig --index 1
plain.sig --index 0
plain.sig --aggregate 1
hll.sig --index 1
hll.sig --sketch hll --registers 128 --hash-seed 5
ull.sig --aggregate 1
ell.sig --index 1
ell.sig --aggregate 1
CASES
  # Options that disagree with the sidecar are refused as stsketch refuses
  # them, once, and no CSV is written.
  while read -r file options; do
    # shellcheck disable=SC2086
    "$stsketch" evaluate --regions regions.txt --signatures $file --queries plain.q \
      --expected $regions --csv none.csv $options >/dev/null 2>one.err
    expected_status=$?
    [ $expected_status -ne 0 ] || fail "stsketch evaluate $file $options: accepted"
    # shellcheck disable=SC2086
    mpi 3 evaluate --regions regions.txt --signatures $file --queries plain.q \
      --expected $regions --csv none.csv $options
    status=$?
    [ $status -eq $expected_status ] ||
      fail "evaluate $file $options: status $status, stsketch's $expected_status"
    [ "$(grep -cxF "$(head -n 1 one.err)" mpi.err)" -eq 1 ] ||
      fail "evaluate $file $options: $(cat mpi.err) against $(head -n 1 one.err)"
    no_output none.csv "evaluate $file $options"
  done <<'CASES'
hll.sig --sketch pcsa
hll.sig --registers 64
hll.sig --hash-seed 6
ull.sig --sketch hll
plain.sig --sketch ull
plain.sig --n 32
CASES
  # With an index file beside the signature file the ranks answer through
  # their shares of it, with stsketch's answers.
  set -e
  "$stsketch" index --signatures plain.sig --regions regions.txt >/dev/null
  "$stsketch" index --signatures hll.sig --regions regions.txt --aggregate 1 >/dev/null
  "$stsketch" index --signatures ull.sig --regions regions.txt >/dev/null
  "$stsketch" index --signatures ell.sig --regions regions.txt --aggregate 1 >/dev/null
  set +e
  evaluate_like_stsketch .idx <<'CASES'
plain.sig --index 1
hll.sig --index 1
ull.sig --index 1
ell.sig --index 1
plain.sig --index 0
CASES
  # An index file that is stale, of another signature file or damaged is
  # refused on every rank with stsketch's message, status 1 and no CSV,
  # whichever rank's chunks hold the change.
  cp plain.sig stale.sig && cp plain.sig.meta stale.sig.meta
  "$stsketch" index --signatures stale.sig --regions regions.txt >/dev/null
  cp plain.sig foreign.sig && cp plain.sig.meta foreign.sig.meta && cp plain.sig.idx foreign.sig.idx
  cp plain.sig damaged.sig && cp plain.sig.meta damaged.sig.meta && cp plain.sig.idx damaged.sig.idx
  # An index file of an older version: refused, naming the rebuilding command.
  cp plain.sig old.sig && cp plain.sig.meta old.sig.meta && cp plain.sig.idx old.sig.idx
  printf '\002' | dd of=old.sig.idx bs=1 seek=8 conv=notrunc 2>/dev/null
  # A payload byte changed: still a sound signature file, but not the one indexed.
  printf '\125' | dd of=stale.sig bs=1 seek=100 conv=notrunc 2>/dev/null
  printf '\125' | dd of=foreign.sig bs=1 seek=100 conv=notrunc 2>/dev/null
  size=$(stat -c %s damaged.sig.idx)
  printf '\125' | dd of=damaged.sig.idx bs=1 seek=$((size - 9)) conv=notrunc 2>/dev/null
  for file in stale.sig foreign.sig damaged.sig old.sig; do
    "$stsketch" evaluate --regions regions.txt --signatures $file --queries plain.q \
      --expected $regions --csv none.csv >/dev/null 2>one.err
    [ $? -eq 1 ] || fail "stsketch evaluate through $file.idx: not status 1"
    for k in 1 3 4; do
      mpi $k evaluate --regions regions.txt --signatures $file --queries plain.q \
        --expected $regions --csv none.csv
      status=$?
      [ $status -eq 1 ] || fail "evaluate through $file.idx on $k ranks: status $status"
      [ "$(grep -cxF "$(head -n 1 one.err)" mpi.err)" -eq 1 ] ||
        fail "evaluate through $file.idx on $k ranks: $(cat mpi.err) against $(head -n 1 one.err)"
      no_output none.csv "evaluate through $file.idx on $k ranks"
    done
  done
  ;;
experiment)
  # The chain on the ranks writes the files of stsketch experiment, byte for
  # byte, and the same accuracy summary; PCSA and HLL, small runs in the sort.
  while read -r name options; do
    # shellcheck disable=SC2086
    "$stsketch" experiment --dir one --synthetic 200 --airplanes 300 --timestamps 12 --queries 15 \
      --interval 4 --seed 21 --threads 1 $options >one.out || fail "stsketch experiment $name"
    for k in 1 3 4; do
      rm -rf many
      # shellcheck disable=SC2086
      mpi $k experiment --dir many --synthetic 200 --airplanes 300 --timestamps 12 --queries 15 \
        --interval 4 --seed 21 --threads 1 --memory 1 $options ||
        fail "experiment $name on $k ranks: $(cat mpi.err)"
      for file in regions.txt regions.tree stream.txt stream.sorted.txt signatures.sig \
        queries.txt evaluation.csv; do
        same one/$file many/$file "experiment $name on $k ranks: $file"
      done
      # The sidecar names the stream by its path, in the run's directory.
      sed 's|^stream = many/|stream = one/|' many/signatures.sig.meta >many.meta
      same one/signatures.sig.meta many.meta "experiment $name on $k ranks: the sidecar"
      sed -n '/^queries:/,$p' one/summary.txt >one.summary
      sed -n '/^queries:/,$p' many/summary.txt >many.summary
      [ -s one.summary ] || fail "experiment $name: no accuracy summary in summary.txt"
      same one.summary many.summary "experiment $name on $k ranks: the accuracy summary"
      for file in report.html accuracy.svg errors.svg error_by_count.svg summary.json stages.log; do
        [ -s many/$file ] || fail "experiment $name on $k ranks: no $file"
      done
      grep -q "on $k ranks" many/summary.txt || fail "experiment $name: the ranks not named"
      grep -q "timestamp 12" many/stages.log || fail "experiment $name: the stages' lines not logged"
    done
  done <<'CASES'
pcsa --n 8 --bitlen 16
hll --sketch hll --registers 32
CASES
  # Real data as stsketch experiment takes it: a region file with its .norm
  # and positions to locate, a GIS file to import (when stsketch reads GIS
  # files); the sketches compared at equal memory by default. Every file is
  # stsketch's but for the timings, the report's naming the program and the
  # ranks, and the sidecars' naming the stream by its path.
  examples=$(dirname "$(realpath "$0")")/../examples
  while IFS='|' read -r name options; do
    # shellcheck disable=SC2086
    "$stsketch" experiment --dir one --queries 15 --seed 21 --threads 1 $options >one.out 2>one.err ||
      {
        grep -q "GDAL" one.err && continue
        fail "stsketch experiment $name: $(cat one.err)"
        continue
      }
    for k in 1 3 4; do
      rm -rf many
      # shellcheck disable=SC2086
      mpi $k experiment --dir many --queries 15 --seed 21 --threads 1 --memory 1 $options ||
        fail "experiment $name on $k ranks: $(cat mpi.err)"
      for file in one/*; do
        file=${file#one/}
        case $file in
        summary.txt | summary.json | evaluation.csv.json | report.html | stages.log) ;;
        *.meta)
          sed 's|^stream = many/|stream = one/|' many/$file >many.meta
          same one/$file many.meta "experiment $name on $k ranks: $file"
          ;;
        *) same one/$file many/$file "experiment $name on $k ranks: $file" ;;
        esac
      done
      for file in summary.txt summary.json report.html; do
        [ -s many/$file ] || fail "experiment $name on $k ranks: no $file"
      done
      # The summary from the first sketch's on, without the seconds of the
      # comparison's table.
      for run in one many; do
        sed -n '/^queries:/,$p' $run/summary.txt | sed -E '/ %  /s/ +[0-9]+\.[0-9]+$//' >$run.summary
      done
      [ -s one.summary ] || fail "experiment $name: no accuracy summary in summary.txt"
      same one.summary many.summary "experiment $name on $k ranks: the accuracy summary"
      grep -q "on $k ranks" many/summary.txt || fail "experiment $name: the ranks not named"
    done
  done <<CASES
located|--regions regions.txt --positions cars.csv --columns car,when,lon,lat --bucket 60 --max-outside 100
one sketch|--regions regions.txt --positions numbered.csv --weight w --sketch hll --registers 32 --max-outside 100 --interval 3
imported|--regions-from $examples/counties.geojson --positions $examples/storms.csv --columns id,time,long,lat --bucket 21600 --max-outside 80 --budgets 384 --sketches pcsa,ull
CASES
  mpi 2 experiment --dir bad --interval 50 --timestamps 10
  [ $? -eq 2 ] || fail "experiment --interval past --timestamps is not a usage error"
  ;;
faults)
  # A line damaged three quarters into the stream lies in rank 2's part of 4.
  lines=$(wc -l <plain.sts)
  bad=$((lines * 3 / 4))
  awk -v bad=$bad 'NR == bad { print "12 x 3 1"; next } { print }' plain.sts >damaged.sts
  expected_message=$("$stsketch" sort --in damaged.sts --out one.sts | tail -n 1)
  case $expected_message in *"damaged.sts:$bad:"*) ;; *) fail "stsketch sort said: $expected_message" ;; esac
  while read -r stage args; do
    # shellcheck disable=SC2086
    mpi 4 $stage $args
    status=$?
    [ $status -eq 1 ] || fail "$stage with a damaged part: status $status, expected 1"
    grep -q "damaged.sts:$bad:" mpi.err || fail "$stage: no message naming line $bad: $(cat mpi.err)"
    [ "$(grep -c "damaged.sts:$bad:" mpi.err)" -eq 1 ] || fail "$stage: the message is not told once"
  done <<CASES
sort --in damaged.sts --out out.sts
signatures --stream damaged.sts --out out.sig
queries ${queries_args[*]} --stream damaged.sts --out out.q
CASES
  no_output out.sts "sort with a damaged part"

  # A negative timestamp (-1 would read as a signature file's end) in rank 2's
  # part of 4 is told as stsketch tells it.
  awk -v bad=$bad 'NR == bad { $1 = -1 } { print }' plain.sts >negative.sts
  expected_message=$("$stsketch" signatures --stream negative.sts --out out.sig | tail -n 1)
  case $expected_message in *"negative.sts:$bad: timestamp -1 is negative"*) ;;
    *) fail "stsketch signatures of negative.sts said: $expected_message" ;; esac
  mpi 4 signatures --stream negative.sts --out out.sig --sketch hll
  [ $? -eq 1 ] || fail "signatures with a negative timestamp: not status 1"
  [ "$(grep -cxF "$expected_message" mpi.err)" -eq 1 ] ||
    fail "signatures with a negative timestamp: $(cat mpi.err)"
  no_output out.sig "signatures with a negative timestamp"
  no_output out.sig "signatures with a damaged part"
  no_output out.q "queries with a damaged part"

  # locate: a damaged line in the last part (of 2, 3 or 4 ranks), damaged
  # lines in the second and last parts (the first one is told), a column the
  # header lacks, ISO times without --bucket: the one-process message, status
  # 1, neither the stream nor an objects map.
  lines=$(wc -l <cars.csv)
  late=$((lines * 7 / 8)) early=$((lines * 3 / 8))
  awk -v bad=$late 'NR == bad { print "car-1,2024-03-01T25:00:00Z,1,45,1"; next } { print }' \
    cars.csv >late.csv
  awk -v a=$early -v b=$late 'NR == a { print "car-2,2024-03-01T10:00:00Z,1"; next }
                              NR == b { print "car-1,2024-03-01T25:00:00Z,1,45,1"; next } { print }' \
    cars.csv >twice.csv
  while read -r name positions line options; do
    rm -f out.st out.st.objects.tsv
    # shellcheck disable=SC2086
    "$stsketch" locate --regions regions.txt --tree tree --positions $positions --out out.st --max-outside 100 \
      $options >one.out 2>one.err
    status=$?
    [ $status -eq 1 ] || fail "stsketch locate $name: status $status"
    grep -q "^locate: $positions:$line: " one.err || fail "stsketch locate $name said: $(cat one.err)"
    for k in 2 3 4; do
      # shellcheck disable=SC2086
      mpi $k locate --regions regions.txt --tree tree --positions $positions --out out.st --max-outside 100 $options
      status=$?
      [ $status -eq 1 ] || fail "locate $name on $k ranks: status $status, expected 1"
      [ "$(grep -cxF "$(cat one.err)" mpi.err)" -eq 1 ] ||
        fail "locate $name on $k ranks: not told once as stsketch tells it: $(cat mpi.err)"
      grep -q "^checked" mpi.out && fail "locate $name on $k ranks: the check passed"
      no_output out.st "locate $name on $k ranks"
      no_output out.st.objects.tsv "locate $name on $k ranks"
    done
  done <<CASES
late-line late.csv $late --columns car,when,lon,lat --bucket 60
two-lines twice.csv $early --columns car,when,lon,lat --bucket 60
missing-column cars.csv 1 --columns car,time,lon,lat --bucket 60
iso-without-bucket cars.csv 2 --columns car,when,lon,lat
CASES

  # A signature file cut inside its last record: every rank checks the whole
  # file and the run fails with the one-process message.
  head -c -10 plain.sig >cut.sig
  "$stsketch" evaluate --regions regions.txt --signatures cut.sig --queries plain.q \
    --expected $regions --csv one.csv >one.out 2>one.err
  expected_message=$(grep -h "cut.sig" one.out one.err | head -n 1)
  [ -n "$expected_message" ] || fail "stsketch evaluate of cut.sig said nothing about it"
  mpi 3 evaluate --regions regions.txt --signatures cut.sig --queries plain.q --expected $regions \
    --csv out.csv
  [ $? -eq 1 ] || fail "evaluate of a cut signature file: not status 1"
  grep -qF "$expected_message" mpi.err || fail "evaluate of cut.sig: $(cat mpi.err)"
  no_output out.csv "evaluate of a cut signature file"

  # An output that is the input is refused before anything is written.
  cp plain.st same.st
  mpi 2 sort --in same.st --out same.st
  [ $? -eq 1 ] || fail "sort onto its own input: not status 1"
  cmp -s plain.st same.st || fail "sort onto its own input changed it"
  grep -q "same.st" mpi.err || fail "sort onto its own input: $(cat mpi.err)"

  # An existing target stays as it was.
  echo "earlier" >kept.sts
  mpi 3 sort --in damaged.sts --out kept.sts
  [ "$(cat kept.sts)" = earlier ] || fail "a failed sort replaced the earlier target"

  # Unsorted only across the parts of two ranks: a block of timestamp 50,
  # itself sorted, two thirds of the file, before timestamps 1 and 2. Two
  # ranks cut inside the block and move the cut to where timestamp 1 begins.
  { awk '$1 >= 5 && $1 <= 8 { $1 = 50; print }' plain.sts | sort -s -n -k2,2
    awk '$1 <= 2' plain.sts; } >unsorted.sts
  "$stsketch" signatures --stream unsorted.sts --out one.sig >one.out
  grep -q "the file is not sorted" one.out || fail "stsketch takes unsorted.sts for sorted"
  for k in 2 3 4; do
    mpi $k signatures --stream unsorted.sts --out out.sig
    status=$?
    [ $status -eq 1 ] || fail "signatures of an unsorted stream on $k ranks: status $status"
    grep -q "the file is not sorted" mpi.err || fail "unsorted on $k ranks: $(cat mpi.err)"
    no_output out.sig "signatures of an unsorted stream on $k ranks"
  done

  # A rank that gives up inside a stage (a tree file that is not there) ends the run.
  mpi 3 stream --regions regions.txt --tree missing-tree --out out.st --expected $regions \
    --airplanes 50 --timestamps 3 --seed 1 --yes 1
  status=$?
  [ $status -eq 1 ] || fail "stream without its tree: status $status, expected 1"
  no_output out.st "stream without its tree"

  # Rank 0 ended by SIGTERM (what MPI_Abort on another rank, or mpirun ending
  # the run, sends) removes its temporary output. It is sent as soon as the
  # temporary appears; a run that finished first leaves none either.
  mpi 2 stream --regions regions.txt --tree tree --out big.st --expected $regions \
    --airplanes 20000 --timestamps 30 --seed 1 --yes 1 --threads 1 &
  run=$!
  temp=
  for _ in $(seq 1 3000); do
    temp=$(ls big.st.partial-* 2>/dev/null | head -n 1)
    [ -n "$temp" ] || ! kill -0 $run 2>/dev/null && break
    sleep 0.01
  done
  if [ -n "$temp" ]; then
    suffix=${temp##*.partial-}
    kill -TERM "${suffix%%-*}" 2>/dev/null
  fi
  wait $run
  ls big.st.partial-* >/dev/null 2>&1 && fail "rank 0 ended by SIGTERM left its temporary output"

  # A file that is not there.
  mpi 2 sort --in absent.st --out out.sts
  [ $? -eq 1 ] || fail "sort of an absent file: not status 1"
  grep -q "could not open the source file" mpi.err || fail "sort of an absent file: $(cat mpi.err)"

  # The stream's writes fail part-way: the ranks' file-size limit (20 KB,
  # set inside each rank so that mpirun's own files are spared; the ranks
  # talk over TCP, as shared-memory segments count against the limit) is
  # far below the stream's size. Every rank ends with status 1 and one line
  # naming the file, as stsketch stream writes it, and nothing is left.
  stream_args=(--regions regions.txt --tree tree --out out.st --expected "$regions"
               --airplanes "$airplanes" --timestamps "$timestamps" --seed 9 --yes 1)
  expected_message=$( (ulimit -f 20 && "$stsketch" stream "${stream_args[@]}" 2>&1 >/dev/null) | head -n 1)
  [ "$expected_message" = "stsketch: cannot write out.st: File too large" ] ||
    fail "stsketch stream past the file-size limit said: $expected_message"
  for k in 1 2 4; do
    rm -f out.st
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
      timeout 300 "${run_mpi[@]}" "$k" --mca btl self,tcp sh -c 'ulimit -f 20 && exec "$@"' sh \
      "$mpi" stream "${stream_args[@]}" </dev/null >mpi.out 2>mpi.err
    status=$?
    [ $status -eq 1 ] || fail "stream past the file-size limit on $k ranks: status $status"
    [ "$(grep -c '^stsketch' mpi.err)" -eq 1 ] && grep -qxF "$expected_message" mpi.err ||
      fail "stream past the file-size limit on $k ranks said: $(grep '^stsketch' mpi.err)"
    no_output out.st "stream past the file-size limit on $k ranks"
  done
  ;;
options)
  for stage in locate stream sort signatures queries evaluate; do
    "$stsketch" $stage --help | tail -n +2 >one.help
    mpi 2 $stage --help || fail "$stage --help: status $?"
    tail -n +2 mpi.out >many.help
    same one.help many.help "$stage --help"
  done
  mpi 2 sort --bogus 1
  [ $? -eq 2 ] || fail "an unknown option is not a usage error"
  [ "$(grep -c "unknown option" mpi.err)" -eq 1 ] || fail "the usage error is not told once: $(cat mpi.err)"
  mpi 2 bogus
  [ $? -eq 2 ] || fail "an unknown command is not a usage error"
  mpi 2 --version || fail "--version: status $?"
  version=$("$stsketch" --version | cut -d' ' -f2)
  grep -qx "stsketch-mpi $version (MPI [0-9]*\.[0-9]*)" mpi.out ||
    fail "--version printed: $(cat mpi.out)"
  # The stream's question cannot be answered under mpirun: without --yes the
  # run is refused at once, saying so, and writes nothing.
  mpi 2 stream --regions regions.txt --tree tree --out none.st --expected $regions \
    --airplanes 50 --timestamps 3 --seed 1
  [ $? -eq 2 ] || fail "stream without --yes is not a usage error"
  [ "$(grep -c -- "--yes: needed" mpi.err)" -eq 1 ] || fail "stream without --yes: $(cat mpi.err)"
  no_output none.st "stream without --yes"
  # Values that stsketch refuses are refused alike.
  "$stsketch" stream --regions regions.txt --tree tree --out none.st --airplanes 0 --yes 1 2>one.err
  mpi 2 stream --regions regions.txt --tree tree --out none.st --airplanes 0 --yes 1
  [ $? -eq 2 ] || fail "stream --airplanes 0 is not a usage error"
  [ "$(head -n 1 mpi.err)" = "stsketch-mpi $(head -n 1 one.err | sed 's/^stsketch //')" ] ||
    fail "stream --airplanes 0: $(head -n 1 mpi.err) against $(head -n 1 one.err)"
  # evaluate: values out of range.
  while read -r options; do
    # shellcheck disable=SC2086
    "$stsketch" evaluate --regions regions.txt --signatures plain.sig --queries plain.q \
      --csv none.csv $options 2>one.err
    # shellcheck disable=SC2086
    mpi 2 evaluate --regions regions.txt --signatures plain.sig --queries plain.q --csv none.csv \
      $options
    [ $? -eq 2 ] || fail "evaluate $options is not a usage error"
    [ "$(head -n 1 mpi.err)" = "stsketch-mpi $(head -n 1 one.err | sed 's/^stsketch //')" ] ||
      fail "evaluate $options: $(head -n 1 mpi.err) against $(head -n 1 one.err)"
  done <<'CASES'
--expected 0
--index 0 --aggregate 1
--airplanes -1
CASES
  mpi 2 locate --regions regions.txt --tree tree --positions cars.csv --out out.st --bucket -1
  [ $? -eq 2 ] || fail "a bad locate option is not a usage error"
  grep -q -- "--bucket: must not be negative" mpi.err || fail "locate --bucket -1: $(cat mpi.err)"
  "$stsketch" queries "${queries_args[@]}" --stream plain.sts --out none.q --count -5 2>one.err
  mpi 2 queries "${queries_args[@]}" --stream plain.sts --out none.q --count -5
  [ $? -eq 2 ] || fail "queries --count -5 is not a usage error"
  [ "$(head -n 1 mpi.err)" = "stsketch-mpi $(head -n 1 one.err | sed 's/^stsketch //')" ] ||
    fail "queries --count -5: $(head -n 1 mpi.err) against $(head -n 1 one.err)"
  no_output none.q "queries --count -5"
  # An output on an input or its companion is refused before any stage.
  cp plain.sig.meta meta.before
  mpi 2 evaluate --regions regions.txt --signatures plain.sig --queries plain.q --csv plain.sig.meta
  [ $? -eq 1 ] || fail "evaluate --csv on the sidecar: not refused"
  grep -q "also an input" mpi.err || fail "evaluate --csv on the sidecar: $(cat mpi.err)"
  same meta.before plain.sig.meta "evaluate --csv on the sidecar"
  mpi 2 sort --in plain.st --out plain.st
  [ $? -eq 1 ] || fail "sort --out on the input: not refused"
  # Ranks given other options, files or commands: refused before any stage,
  # one line naming the rank and the option, nothing written, no rank left
  # waiting.
  sig=(signatures --stream plain.sts --out two.sig)
  mkdir -p elsewhere && cp plain.sts elsewhere/plain.sts && head -c 100 plain.sts >short.sts
  while IFS='|' read -r rank1 expected; do
    # shellcheck disable=SC2086
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" timeout 120 \
      "${run_mpi[@]}" 1 "$mpi" "${sig[@]}" : -np 1 "$mpi" $rank1 </dev/null >mpi.out 2>mpi.err
    status=$?
    [ $status -eq 1 ] || fail "rank 1 given $rank1: status $status"
    [ "$(grep -c "rank 1 was given another command line than rank 0: $expected" mpi.err)" -eq 1 ] ||
      fail "rank 1 given $rank1: $(cat mpi.err)"
    no_output two.sig "rank 1 given $rank1"
  done <<'CASES'
signatures --stream plain.sts --out two.sig --n 8 --bitlen 48|--n: '8' here, '16' on rank 0
signatures --stream plain.sts --out two.sig --sketch hll|--sketch: 'hll' here, 'pcsa' on rank 0
signatures --stream short.sts --out two.sig|--stream: 'short.sts' here
signatures --stream elsewhere/plain.sts --out two.sig|--stream: 'elsewhere/plain.sts' here
sort --in plain.sts --out two.sig|command: 'sort' here, 'signatures' on rank 0
CASES
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

if [ $failures -gt 0 ]; then
  echo "$case_name: $failures failures"
  exit 1
fi
echo "$case_name: every check passed"
