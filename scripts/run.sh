#!/usr/bin/env bash
# The main job: builds the plug-in, installs the bundle into ~/.vst3/ and renders a demo through it
# with the host tool (a generated test signal in, a WAV file out, a level summary printed).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"

build_dir=${BUILD_DIR:-$here/build}
bundle_src="$build_dir/VaroPro_artefacts/Release/VST3/Varo Pro.vst3"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Varo Pro.vst3"
cp -a "$bundle_src" "$dest/"
echo "installed: $dest/Varo Pro.vst3"

out_dir="$here/out"
mkdir -p "$out_dir"
host="$build_dir/tools/varo-host/varo-host"

"$host" info "$dest/Varo Pro.vst3"
echo
# White noise through the default preset while the morph sweeps across its five states.
"$host" render "$dest/Varo Pro.vst3" --signal noise --seconds 8 --rate 48000 --block 512 \
  --preset "Basic 4-Band Morph" --morph 0..127 --out "$out_dir/demo.wav" "$@"
echo "demo: $out_dir/demo.wav"
