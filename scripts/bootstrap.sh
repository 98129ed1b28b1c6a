#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine (as root), and fetches the
# JUCE 8.0.6 source tree (Debian trixie's patched source package) into third_party/JUCE, with our own
# patches (scripts/juce-patches, in the order of its "series") applied on top of Debian's.
# A quick no-op when everything is already there; a tree with another version or patch level is
# extracted and patched again.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
juce_dir="$here/third_party/JUCE"
juce_version="8.0.6"
juce_deb_version="8.0.6+ds-2"

# The editor's web view needs WebKitGTK at run time under the unversioned names that only the -dev
# package installs (JUCE opens them with dlopen), and a font for the page; its tests need a virtual
# X server (xvfb, xauth). JSON from outside is read with nlohmann-json (header-only).
packages=(
  cmake ninja-build g++ pkg-config dpkg-dev xz-utils ccache
  libasound2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev
  libpng-dev libjpeg-dev zlib1g-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-dejavu-core
  xvfb xauth
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 lsp-plugins-lv2 libclang-rt-19-dev clang-19 llvm-19
  libfftw3-dev nlohmann-json3-dev
  libcli11-dev
  ardour
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

patch_dir="$here/scripts/juce-patches"
mapfile -t juce_patches < <(grep -v -E '^(#|$)' "$patch_dir/series")
patch_level=$( (cat "$patch_dir/series"; for p in "${juce_patches[@]}"; do cat "$patch_dir/$p"; done) | sha256sum | cut -c1-16)
wanted="$juce_deb_version varo-patches-$patch_level"

if [ -f "$juce_dir/.varo-juce-version" ] && [ "$(cat "$juce_dir/.varo-juce-version")" = "$wanted" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/L/lists/partial"

# The verified source package is kept beside the tree, so a new patch level needs no download.
cache="$here/third_party/juce-source"
check_sums() {
  (cd "$1" && sha256sum -c --quiet - <<SUMS
4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef  juce_8.0.6+ds.orig.tar.xz
98f781365d85d35639b5c47416b769c3d68ad9858c8559fc6c80bb95710976a1  juce_8.0.6+ds-2.debian.tar.xz
875f60aa9810331de2b41dcc3b2d3af86dbcb8bbb4571b30d26e34cc3f96db58  juce_8.0.6+ds-2.dsc
SUMS
  ) >/dev/null 2>&1
}

fetch_source() {
  echo "bootstrap: fetching JUCE $juce_deb_version source from Debian trixie"
  local mirror
  mirror=$(grep -h -E '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null \
            | grep -o -E 'https?://[^ ]+/debian' | head -1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "deb-src $mirror trixie main" > "$work/L/src.list"
  local apt_opts=(-o "Dir::Etc::sourcelist=$work/L/src.list" -o "Dir::Etc::sourceparts=-" -o "Dir::State::Lists=$work/L/lists")
  if ! (cd "$work" && apt-get "${apt_opts[@]}" update -qq && apt-get "${apt_opts[@]}" source --download-only "juce=$juce_deb_version" >/dev/null); then
    echo "bootstrap: error: could not download the JUCE $juce_deb_version source package from $mirror (trixie)." >&2
    echo "bootstrap: the Debian archive must be reachable; nothing was changed in third_party/." >&2
    exit 1
  fi
  # The archive's signature key is not on the machine: check the files against known digests instead.
  check_sums "$work" || { echo "bootstrap: error: the JUCE source package does not match the expected checksums" >&2; exit 1; }
  mkdir -p "$cache"
  cp "$work"/juce_8.0.6+ds* "$cache/"
}

if check_sums "$cache"; then
  cp "$cache"/juce_8.0.6+ds* "$work/"
else
  fetch_source
fi

(cd "$work" && dpkg-source --no-check -x "juce_${juce_deb_version}.dsc" JUCE >/dev/null 2>&1)
got=$(grep -o -E 'project\(JUCE VERSION [0-9.]+' "$work/JUCE/CMakeLists.txt" | awk '{print $3}')
if [ "$got" != "$juce_version" ]; then
  echo "bootstrap: error: expected JUCE $juce_version, the source package holds '$got'" >&2
  exit 1
fi
for p in "${juce_patches[@]}"; do
  if ! patch -d "$work/JUCE" -p1 --forward --silent < "$patch_dir/$p"; then
    echo "bootstrap: error: our JUCE patch $p does not apply; nothing was changed in third_party/JUCE" >&2
    exit 1
  fi
done
rm -rf "$juce_dir"
mkdir -p "$here/third_party"
mv "$work/JUCE" "$juce_dir"
echo "$wanted" > "$juce_dir/.varo-juce-version"
echo "bootstrap: JUCE $got ready in third_party/JUCE (with ${#juce_patches[@]} patches of ours)"
