#!/usr/bin/env bash
# Interrupted runs. Every job of the chain is killed with SIGKILL at random
# points, and after each kill the script checks that
#   - the job's inputs and every other file in the directory are unchanged
#     (decoy files named 1, 2 and 3, the old names of the sort's run files,
#     among them), and no file appears that is not the job's own;
#   - every output (written under a temporary name and renamed when whole)
#     is either absent or whole;
#   - a rerun with the same seed writes byte for byte what an uninterrupted
#     run wrote, files and standard output alike.
#
#   tools/interrupt_test.sh STSKETCH [KILLS per job, default 4]
#
# STSKETCH is the stsketch executable. INTERRUPT_SEED seeds the kill points
# (default: the process id; the seed is printed). Ends with status 1 on the
# first broken guarantee, naming the job, the kill and the file.
set -euo pipefail

exe=$(realpath "$1")
kills=${2:-4}
seed=${INTERRUPT_SEED:-$$}
RANDOM=$seed
root=$(mktemp -d "${TMPDIR:-/tmp}/stsketch-interrupt-XXXXXX")
trap 'rm -rf "$root"' EXIT
work=$root/work  # the jobs' working directory
refs=$root/refs  # what the uninterrupted runs wrote
mkdir "$work" "$refs"
cd "$work"
echo "interrupt_test: seed $seed, $kills kills per job, in $work"

fail() {
  echo "interrupt_test: $*" >&2
  exit 1
}

# Runs stsketch quietly; its standard output goes to the file $out_file.
out_file=/dev/null
run() { "$exe" "$@" >"$out_file" 2>&1 </dev/null; }

# The inputs of the jobs, made once by uninterrupted runs.
regions=5000
airplanes=5000
timestamps=40
run generate --kind map --count "$regions" --out regions.txt --seed 11
run generate --kind map --count 60000 --out many.txt --seed 14
run build-tree --regions regions.txt --tree regions.tree
run stream --regions regions.txt --tree regions.tree --out stream.st --expected "$regions" \
  --airplanes "$airplanes" --timestamps "$timestamps" --yes 1 --seed 12
run sort --in stream.st --out stream.sts --run-size 5000
run signatures --stream stream.sts --out stream.sig
run queries --out stream.q --regions regions.txt --stream stream.sts --expected "$regions" \
  --airplanes "$airplanes" --timestamps "$timestamps" --count 50 --seed 13
for decoy in 1 2 3; do echo "not the sort's" >"$decoy"; done

# Every job, fields separated by ';': a name, the files it writes (a regular expression over the
# paths that find prints, temporary files and directories included), its
# atomic output ("-": none) and its arguments.
jobs=(
  "generate;^\./gen\.txt(\.partial-.*)?$;gen.txt;generate --kind map --count 60000 --out gen.txt --seed 5"
  "normalise;^\./norm\.txt(\.norm)?(\.partial-.*)?$;norm.txt;normalise --in many.txt --out norm.txt --layout 4"
  "sample;^\./sample\.txt(\.ids\.tsv)?(\.partial-.*)?$;sample.txt;sample --in many.txt --out sample.txt --expected 60000 --size 4000 --seed 6"
  "build-tree;^\./built\.tree(\.partial-.*)?$;built.tree;build-tree --regions regions.txt --tree built.tree"
  "stream;^\./out\.st(\.partial-.*)?$;out.st;stream --regions regions.txt --tree regions.tree --out out.st --expected $regions --airplanes $airplanes --timestamps $timestamps --yes 1 --seed 7"
  "sort;^\./(out\.sts(\.partial-.*)?|stsketch-sort-[0-9]+/.*)$;out.sts;sort --in stream.st --out out.sts --run-size 2000"
  "signatures;^\./out\.sig(\.meta)?(\.partial-.*)?$;out.sig;signatures --stream stream.sts --out out.sig"
  "queries;^\./out\.q(\.partial-.*)?$;out.q;queries --out out.q --regions regions.txt --stream stream.sts --expected $regions --airplanes $airplanes --timestamps $timestamps --count 150 --seed 8"
  "estimate;^$;-;estimate --regions regions.txt --signatures stream.sig --stream stream.sts --expected $regions --airplanes $airplanes"
  "evaluate;^\./out\.csv(\.json)?(\.partial-.*)?$;out.csv;evaluate --regions regions.txt --signatures stream.sig --queries stream.q --expected $regions --csv out.csv"
)

# Checksums of the files that are not the job's own.
others() { find . -type f | grep -Ev "$1" | sort | xargs -r sha256sum; }
# The job's own files, as find prints them.
own() { find . \( -type f -o -type d \) | grep -E "$1" | sort || true; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

summary=()
for job in "${jobs[@]}"; do
  IFS=';' read -r name pattern atomic args <<<"$job"
  read -r -a argv <<<"$args"
  # Outputs are compared by content; temporary files and run directories are not.
  outputs=$(own "$pattern" | grep -Ev '\.partial-|stsketch-sort-' || true)
  for f in $outputs; do rm -f "$f"; done

  # The uninterrupted run: its files and its standard output.
  start=$(now_ms)
  out_file="ref.out"
  run "${argv[@]}" || fail "$name: the uninterrupted run failed"
  out_file=/dev/null
  took=$(($(now_ms) - start))
  made=$(own "$pattern" | grep -Ev '\.partial-|stsketch-sort-' || true)
  [ -n "$(own "$pattern" | grep -E '\.partial-|stsketch-sort-' || true)" ] &&
    fail "$name: the uninterrupted run left temporary files"
  ref=$refs/$name
  mkdir "$ref"
  for f in $made; do cp "$f" "$ref/"; done
  mv ref.out "$ref/stdout"
  for f in $made; do rm -f "$f"; done

  interrupted=0
  for ((k = 1; k <= kills; k++)); do
    before=$(others "$pattern")
    # A kill point from 0 to 1.2 times the uninterrupted run's duration.
    delay_ms=$((RANDOM % (took * 12 / 10 + 2)))
    "$exe" "${argv[@]}" >/dev/null 2>&1 </dev/null &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    wait "$pid" 2>/dev/null || status=$?
    [ "$status" -eq 137 ] && interrupted=$((interrupted + 1))

    [ "$(others "$pattern")" == "$before" ] ||
      fail "$name, kill $k after ${delay_ms} ms: a file that is not the job's own changed or appeared"
    if [ "$atomic" != "-" ] && [ -e "$atomic" ]; then
      cmp -s "$atomic" "$ref/$(basename "$atomic")" ||
        fail "$name, kill $k after ${delay_ms} ms: $atomic is cut off"
    fi

    out_file="rerun.out"
    run "${argv[@]}" || fail "$name, kill $k: the rerun failed"
    out_file=/dev/null
    for f in $made; do
      # A run's record (*.json) holds its times: it differs from run to run.
      [[ "$f" == *.json ]] && continue
      cmp -s "$f" "$ref/$(basename "$f")" ||
        fail "$name, kill $k after ${delay_ms} ms: the rerun's $f differs from the uninterrupted run's"
    done
    cmp -s rerun.out "$ref/stdout" ||
      fail "$name, kill $k after ${delay_ms} ms: the rerun's standard output differs"
    rm -f rerun.out
  done
  rm -rf "$ref"
  # The debris of killed runs (temporary files, run directories) goes before the next job.
  rm -rf ./*.partial-* ./stsketch-sort-*
  for f in $made; do rm -f "$f"; done
  summary+=("$name: $kills kills ($interrupted before the end), run of $took ms")
done
printf 'interrupt_test: %s\n' "${summary[@]}"
