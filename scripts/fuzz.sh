#!/usr/bin/env bash
# Fuzzing with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (clang-19), in build-fuzz/.
#
#   scripts/fuzz.sh build                 build the fuzz targets
#   scripts/fuzz.sh ci                    every target over its corpus, then a short campaign each
#                                         (FUZZ_SECONDS, default 30); fails on any finding
#   scripts/fuzz.sh run [SECONDS] [NAME...]
#                                         longer campaigns (default 600 s), FUZZ_PARALLEL at a time
#                                         (default 2); new inputs are kept in build-fuzz/work/NAME,
#                                         findings land in build-fuzz/findings/NAME
#   scripts/fuzz.sh seeds                 rewrites the generated seeds in tests/fuzz/corpus
#
# NAME is a target without its prefix: preset_json, modulation_state, saved_state, preset_save,
# crash_report, environment, natives. A finding is minimised by hand and committed to tests/fuzz/corpus/NAME as
# a regression input (and gets a unit test in its subsystem's suite).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${FUZZ_BUILD_DIR:-$here/build-fuzz}
corpus=$here/tests/fuzz/corpus
all_targets=(preset_json modulation_state saved_state preset_save crash_report environment natives)

# Per-input time limit (seconds): a hang is a finding. Inputs are small; the slowest target
# (saved_state: a restore, a preparation and four blocks) takes milliseconds.
timeout_for() { echo 20; }

# Seed folders beside the target's own corpus folder.
extra_seeds_for() {
  case "$1" in
    preset_json) echo "$here/presets/factory" ;;
    *) ;;
  esac
}

build() {
  bash "$here/scripts/bootstrap.sh"
  export CCACHE_BASEDIR="$here"
  if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang-19 CXX=clang++-19 cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVARO_FUZZ=ON -DVARO_BUILD_TESTS=OFF -DVARO_BUILD_BENCH=OFF
  fi
  local targets=()
  for t in "${all_targets[@]}"; do targets+=("varo_fuzz_$t"); done
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "${targets[@]}" varo_fuzz_seeds
}

# Symbolised reports: llvm-19's symbolizer (bootstrap installs it) is not on the PATH by that name.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# replay NAME: every committed input once; fails at the first finding.
replay() {
  local name=$1 bin="$build_dir/tests/fuzz/varo_fuzz_$1"
  local dirs=("$corpus/$name") extra
  extra=$(extra_seeds_for "$name")
  [ -n "$extra" ] && dirs+=("$extra")
  echo "fuzz: $name: replaying $(find "${dirs[@]}" -type f | wc -l) inputs"
  find "${dirs[@]}" -type f -print0 | sort -z \
    | xargs -0 -r -n 200 "$bin" -timeout="$(timeout_for "$name")" -runs=1 >"$build_dir/logs/$name.replay.log" 2>&1 \
    || { tail -n 60 "$build_dir/logs/$name.replay.log"; echo "fuzz: $name: a corpus input fails" >&2; return 1; }
}

# campaign NAME SECONDS: fuzzes from the corpus; new inputs go to build-fuzz/work/NAME.
campaign() {
  local name=$1 seconds=$2 bin="$build_dir/tests/fuzz/varo_fuzz_$1"
  local work="$build_dir/work/$name" findings="$build_dir/findings/$name" extra
  mkdir -p "$work" "$findings"
  local dirs=("$work" "$corpus/$name")
  extra=$(extra_seeds_for "$name")
  [ -n "$extra" ] && dirs+=("$extra")
  local log="$build_dir/logs/$name.campaign.log"
  echo "fuzz: $name: fuzzing for $seconds s (log: $log)"
  if ! "$bin" -max_total_time="$seconds" -timeout="$(timeout_for "$name")" -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz: $name: FINDING, see $findings/" >&2
    return 1
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+[[:space:]]+DONE)' "$log" | sed "s/^/fuzz: $name: /" || true
}

mode=${1:-ci}
case "$mode" in
  build)
    build
    ;;
  ci)
    build
    mkdir -p "$build_dir/logs"
    seconds=${FUZZ_SECONDS:-30}
    for t in "${all_targets[@]}"; do replay "$t"; done
    # A fresh work folder each time: CI campaigns start from the committed corpus only.
    rm -rf "$build_dir/work"
    for t in "${all_targets[@]}"; do campaign "$t" "$seconds"; done
    echo "fuzz: no findings"
    ;;
  run)
    build
    mkdir -p "$build_dir/logs"
    seconds=${2:-600}
    shift $(( $# >= 2 ? 2 : $# ))
    names=("$@")
    [ ${#names[@]} -gt 0 ] || names=("${all_targets[@]}")
    parallel=${FUZZ_PARALLEL:-2}
    failed=0
    pids=()
    for t in "${names[@]}"; do
      campaign "$t" "$seconds" &
      pids+=($!)
      while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
    done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
    exit $failed
    ;;
  seeds)
    build
    "$build_dir/tests/fuzz/varo_fuzz_seeds" "$corpus"
    ;;
  *)
    sed -n 2,16p "$0" >&2
    exit 2
    ;;
esac
