#!/usr/bin/env bash
# `make run`: the default experiment (10,000 synthetic map-like regions, 100,000
# airplanes, 100 timestamps, 50 queries) in out/experiment/, then the sketches
# compared at equal memory.
set -euo pipefail
build=${1:-build}
"$build/driver/stsketch" experiment --dir out/experiment --seed 1
# The same stream and queries with PCSA, HLL and ULL side by side at 384 and
# 768 bits a record, in out/sketches/.
echo
"$build/driver/stsketch" experiment --dir out/sketches --seed 1 --sketches pcsa,hll,ull
