#!/usr/bin/env bash
# Renders the SVG sources into the PNG resources of the bundles (shared by all languages).
# Usage: render.sh <build dir>   (builds lanlocator_render_icons there first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
cmake --build "$build" --target lanlocator_render_icons >/dev/null
render() { QT_QPA_PLATFORM=offscreen "$build/bin/lanlocator_render_icons" "$@"; }
out=$here/..
render "$out/icon_102.png" 48 "$here/icon_102.svg"
render "$out/icon_287.png" 48 "$here/icon_287.svg"
render "$out/icon_288.png" 16 "$here/icon_288.svg"
render "$out/icon_179.png" 16 "$here/icon_179.svg"
render "$out/icon_180.png" 16 "$here/icon_180.svg"
toolbar=()
for n in 0 1 2 3 4 5 6; do toolbar+=("$here/toolbar_$n.svg"); done
if [ -f "${toolbar[0]}" ]; then
  render "$out/bitmap_111.png" 48 "${toolbar[@]}"
  render "$out/bitmap_110.png" 48 --hot "${toolbar[@]}"
  render "$out/bitmap_135.png" 48 --disabled "${toolbar[@]}"
fi
devices=()
for n in 0 1 2 3 4 5 6 7 8 9; do devices+=("$here/device_$n.svg"); done
if [ -f "${devices[0]}" ]; then
  render "$out/bitmap_127.png" 48 --background c0c0c0 "${devices[@]}"
fi
