#!/usr/bin/env bash
# `make run`: the default experiment (10,000 synthetic map-like regions, 100,000
# airplanes, 100 timestamps, 50 queries) in out/experiment/.
set -euo pipefail
build=${1:-build}
"$build/driver/stsketch" experiment --dir out/experiment --seed 1
