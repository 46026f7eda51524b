#!/usr/bin/env bash
# Installs the benchmark peers that are missing: Boost.Geometry, libspatialindex,
# SQLite, PostgreSQL 15 with postgresql-hll, the Python package's build
# (Debian packages) and DuckDB (the npm package in bench/duckdb, which
# ships its engine as a binary). The product never links any of them.
#
# usage: tools/bench_setup.sh
# Needs root for apt-get; without it, prints what is missing and goes on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

missing=()
[ -f /usr/include/boost/geometry.hpp ] || missing+=(libboost-dev)
[ -f /usr/include/spatialindex/SpatialIndex.h ] || missing+=(libspatialindex-dev)
command -v sqlite3 >/dev/null || missing+=(sqlite3)
[ -x /usr/lib/postgresql/15/bin/initdb ] || missing+=(postgresql-15)
[ -e /usr/share/postgresql/15/extension/hll.control ] || missing+=(postgresql-15-hll)
for pkg in pybind11-dev python3-pybind11 python3-numpy python3-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "bench_setup: missing packages, install them as root: ${missing[*]}" >&2
  fi
fi

if command -v npm >/dev/null && [ ! -d "$root/bench/duckdb/node_modules/@duckdb/node-api" ]; then
  (cd "$root/bench/duckdb" && npm ci --no-audit --no-fund)
fi
