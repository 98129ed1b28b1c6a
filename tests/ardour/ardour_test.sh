#!/usr/bin/env bash
# Loads the built bundle into Ardour, a real VST3 host: its headless scanner, then a headless
# session that processes audio through the plug-in and measures the track's level.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v ardour7-lua >/dev/null; then
  echo "ardour7-lua is not installed (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vst3" "$work/cache" "$work/config"
cp -a "$bundle" "$work/home/.vst3/"
installed="$work/home/.vst3/$(basename "$bundle")"

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -v -f "$installed" > "$work/scan.txt" 2>&1 || {
  cat "$work/scan.txt"; echo "FAIL: the scanner did not accept the bundle"; exit 1; }
grep -q "Varo Pro" "$work/scan.txt" || { cat "$work/scan.txt"; echo "FAIL: the scan does not name the plug-in"; exit 1; }

export VARO_ARDOUR_SESSION="$work/session"
timeout 120 ardour7-lua "$here/session.lua" > "$work/session.txt" 2>&1 || {
  cat "$work/session.txt"; echo "FAIL: the session script failed"; exit 1; }
cat "$work/session.txt" | grep -E '^(parameters|name|level)' || true

params=$(awk '/^parameters /{print $2}' "$work/session.txt")
level0=$(awk '/^level0 /{print $2}' "$work/session.txt")
level6=$(awk '/^levelMinus6 /{print $2}' "$work/session.txt")
[ -n "$params" ] && [ -n "$level0" ] && [ -n "$level6" ] || { cat "$work/session.txt"; echo "FAIL: missing output"; exit 1; }

python3 - "$params" "$level0" "$level6" <<'PY'
import sys
params, level0, level6 = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
failures = []
if params < 18:
    failures.append(f"Ardour sees {params} parameters, expected at least the plug-in's 18")
if not (-60.0 < level0 < 0.0):
    failures.append(f"no signal through the plug-in: {level0} dBFS")
if abs((level0 - level6) - 6.0) > 0.5:
    failures.append(f"output gain -6 dB changed the level by {level0 - level6:.2f} dB")
for f in failures:
    print("FAIL:", f)
print(f"{3 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
PY
