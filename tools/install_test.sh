#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and builds a user's project
# against it twice: through find_package(stsketch) (tools/install_consumer/)
# and through pkg-config. Runs both programs and the installed executables.
#
#   tools/install_test.sh BUILD_DIR CXX [EXTRA_CXX_FLAGS [STSKETCH_EXE [PYTHON]]]
#
# EXTRA_CXX_FLAGS: flags the libraries were built with that a user's program
# must repeat (the sanitizers). STSKETCH_EXE: the build tree's stsketch, when
# it reads GIS files: the installed one must import regions as it does, and
# say how to get its GDAL reader back once that is removed. PYTHON: the
# interpreter of the Python package, when it is built: the installed package
# imports from the prefix and builds a tree.
set -euo pipefail
build=$1
cxx=$2
flags=${3:-}
built_exe=${4:-}
python=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stsketch-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

for exe in stsketch rtree-console; do
  [ -x "$prefix/bin/$exe" ] || { echo "not installed: bin/$exe" >&2; exit 1; }
done
"$prefix/bin/stsketch" --help >/dev/null

# import-regions loads its GDAL reader from the installed tree.
mkdir "$scratch/gis" "$scratch/gis-built"
cat >"$scratch/squares.geojson" <<'EOF'
{"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "West"},
 "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [2, 0], [2, 1], [0, 1], [0, 0]]]}},
{"type": "Feature", "properties": {"name": "East"},
 "geometry": {"type": "Polygon", "coordinates": [[[5, 3], [8, 3], [8, 4], [5, 4], [5, 3]]]}}]}
EOF
import=(import-regions --in ../squares.geojson --out regions.txt)
if [ -n "$built_exe" ]; then
  (cd "$scratch/gis" && "$prefix/bin/stsketch" "${import[@]}" >out.txt)
  (cd "$scratch/gis-built" && "$built_exe" "${import[@]}" >out.txt)
  grep -q "^read 2 features of" "$scratch/gis/out.txt" || { cat "$scratch/gis/out.txt" >&2; exit 1; }
  diff -r "$scratch/gis-built" "$scratch/gis" >&2 \
    || { echo "the installed import-regions wrote other bytes" >&2; exit 1; }
fi
# Without its GDAL reader, and with one that does not load (as when GDAL is
# gone), import-regions says how to get it (the programs' reader, not the
# Python package's copy beside its module).
module=$(find "$prefix" -path "*/stsketch/stsketch_gdal*" -not -path "*-packages/*")
for reader in missing damaged; do
  if [ -n "$built_exe" ]; then
    [ -n "$module" ] || { echo "not installed: the GDAL reader" >&2; exit 1; }
    if [ "$reader" = missing ]; then rm "$module"; else echo "not a library" >"$module"; fi
  fi
  status=0
  (cd "$scratch/gis" && "$prefix/bin/stsketch" "${import[@]}" 2>err.txt) || status=$?
  if [ "$status" != 1 ] || ! grep -q "apt-get install libgdal-dev" "$scratch/gis/err.txt"; then
    echo "import-regions, GDAL reader $reader: status $status, not 1 with how to get it:" >&2
    cat "$scratch/gis/err.txt" >&2
    exit 1
  fi
done

# The include folder holds stsketch/ alone, and no installed header includes
# another by a generic folder name ("base/...", "storage/...").
[ "$(ls "$prefix/include")" = stsketch ] \
  || { echo "installed include folder holds more than stsketch/:" >&2; ls "$prefix/include" >&2; exit 1; }
if grep -rnE '^\s*#\s*include\s+"' "$prefix/include/stsketch" >&2; then
  echo "installed headers include by their source names (above)" >&2
  exit 1
fi

cmake -S "$here/install_consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >"$scratch/configure.log" \
  || { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$scratch/consumer" >"$scratch/build.log" || { cat "$scratch/build.log" >&2; exit 1; }
mkdir "$scratch/run1"
"$scratch/consumer/nearest" "$scratch/run1" >"$scratch/run1.txt" \
  || { cat "$scratch/run1.txt" >&2; exit 1; }

pc_dir=$(dirname "$(find "$prefix" -name stsketch.pc | head -n 1)")
# Only import-regions' module uses GDAL: the libraries' users do not need it.
if grep -il gdal "$pc_dir/stsketch.pc" "$prefix"/lib*/cmake/stsketch/*.cmake >&2; then
  echo "the installed package asks its users for GDAL" >&2
  exit 1
fi
# shellcheck disable=SC2046
"$cxx" $flags -o "$scratch/nearest-pc" "$here/install_consumer/nearest.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs stsketch)
mkdir "$scratch/run2"
"$scratch/nearest-pc" "$scratch/run2" >"$scratch/run2.txt" \
  || { cat "$scratch/run2.txt" >&2; exit 1; }
# Every installed library is on the pkg-config file's line.
for lib in "$prefix"/lib*/libstsketch_*.a "$prefix"/lib*/libstsketch_*.so; do
  [ -e "$lib" ] || continue
  name=$(basename "$lib"); name=${name#lib}; name=${name%.*}
  PKG_CONFIG_PATH="$pc_dir" pkg-config --libs stsketch | grep -qw -- "-l$name" \
    || { echo "stsketch.pc lacks -l$name" >&2; exit 1; }
done
if [ -n "$python" ]; then
  site=$(dirname "$(find "$prefix" -path "*/stsketch/__init__.py" | head -n 1)")
  [ "$site" != . ] || { echo "not installed: the Python package" >&2; exit 1; }
  PYTHONPATH=$(dirname "$site") "$python" -c '
import stsketch
tree = stsketch.RTree.from_arrays([0, 1, 2], [[0, 10, 0, 10], [100, 110, 100, 110], [500, 510, 0, 10]])
assert list(tree.nearest([[480, 20]])) == [2], "the installed package answers wrongly"
assert stsketch.__file__.startswith("'"$prefix"'"), stsketch.__file__
' >"$scratch/python.txt" || { cat "$scratch/python.txt" >&2; exit 1; }
fi
echo "installed package: find_package and pkg-config consumers built and ran"
