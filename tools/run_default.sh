#!/usr/bin/env bash
# `make run`: the built-in job of the driver in a scratch layout under out/.
set -euo pipefail
build=${1:-build}
root=out/run
mkdir -p "$root/real ds" "$root/lab/ds" "$root/lab/qs" "$root/lab/work/trees"
exe=$(realpath "$build/driver/stsketch")
cd "$root/lab/work"
"$exe"
