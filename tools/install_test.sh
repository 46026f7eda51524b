#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and builds a user's project
# against it twice: through find_package(stsketch) (tools/install_consumer/)
# and through pkg-config. Runs both programs and the installed executables.
#
#   tools/install_test.sh BUILD_DIR CXX [EXTRA_CXX_FLAGS]
#
# EXTRA_CXX_FLAGS: flags the libraries were built with that a user's program
# must repeat (the sanitizers).
set -euo pipefail
build=$1
cxx=$2
flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stsketch-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

for exe in stsketch rtree-console; do
  [ -x "$prefix/bin/$exe" ] || { echo "not installed: bin/$exe" >&2; exit 1; }
done
"$prefix/bin/stsketch" --help >/dev/null

cmake -S "$here/install_consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >"$scratch/configure.log" \
  || { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$scratch/consumer" >"$scratch/build.log" || { cat "$scratch/build.log" >&2; exit 1; }
mkdir "$scratch/run1"
"$scratch/consumer/nearest" "$scratch/run1"

pc_dir=$(dirname "$(find "$prefix" -name stsketch.pc | head -n 1)")
# shellcheck disable=SC2046
"$cxx" $flags -o "$scratch/nearest-pc" "$here/install_consumer/nearest.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs stsketch)
mkdir "$scratch/run2"
"$scratch/nearest-pc" "$scratch/run2"
echo "installed package: find_package and pkg-config consumers built and ran"
