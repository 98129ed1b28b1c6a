#!/usr/bin/env bash
# Builds the plug-in, the host tool, the tests and the benchmarks (Release, Ninja, ccache when present).
#   BUILD_DIR (default: build)   JOBS (default: all cores)   extra arguments go to the configure step
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/bootstrap.sh"

build_dir=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
export CCACHE_BASEDIR="$here"

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
elif [ $# -gt 0 ]; then
  cmake "$build_dir" "$@"
fi
cmake --build "$build_dir" -j "$jobs"
