#!/usr/bin/env bash
# The main job of `make run`: Crestle compresses the bundled sample texture
# into a .tex with mipmaps and reports format, time and quality; then Zyl
# encodes the bundled sample sound and decodes it back.
set -euo pipefail
build=${1:-build}
out="$build/run"
mkdir -p "$out"
echo "== Crestle -f -v data/textures/rock01.png $out/rock01.tex"
"$build/Crestle/Crestle" -f -v data/textures/rock01.png "$out/rock01.tex"
if [ -x tools/run-zyl.sh ]; then
    tools/run-zyl.sh "$build"
fi
if [ -x tools/run-zembra2.sh ]; then
    tools/run-zembra2.sh "$build"
fi
