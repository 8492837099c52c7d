#!/usr/bin/env bash
# Zyl's part of `make run`: encode the bundled recording into .zyl and decode
# it back to WAV, with statistics. Takes the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
zyl="$build/Zyl/Zyl"
source=data/sounds/ice_slide.wav
encoded="$build/run/ice_slide.zyl"
decoded="$build/run/ice_slide.wav"
mkdir -p "$build/run"
echo "Zyl: encoding $source into $encoded"
"$zyl" -f -v "$source" -o "$encoded"
echo "Zyl: decoding $encoded into $decoded"
"$zyl" -f -v -d "$encoded" -o "$decoded"
