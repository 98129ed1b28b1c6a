#!/usr/bin/env bash
# Builds everything, then runs the whole test suite with CTest. Tests labelled "display" (the web
# view) run under a virtual X server; the rest run headless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"

build_dir=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
cd "$build_dir"

status=0
ctest --output-on-failure -j "$jobs" -LE display || status=$?

if [ -n "$(ctest -N -L display | grep -E '^ +Test +#')" ]; then
  xvfb-run -a ctest --output-on-failure -L display || status=$?
fi
exit $status
