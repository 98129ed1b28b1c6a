#!/usr/bin/env bash
# Builds the processor, modulation, preset and native-function tests with ThreadSanitizer and runs the
# concurrency tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/bootstrap.sh"
build_dir=${TSAN_BUILD_DIR:-$here/build-tsan}
export CCACHE_BASEDIR="$here"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARO_TSAN=ON -DVARO_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target varo_tests_processor varo_tests_modulation varo_tests_presets varo_tests_dsp varo_tests_core varo_tests_natives
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd "$build_dir"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" \
  -R '^(ThreadStress|HostThreading|SavedState|PresetSelection|ModulationEngine|PresetFiles|PresetManagerTest|UserPresets|BackendLog|SnapshotSlot|NativesThreadStress)\.'
