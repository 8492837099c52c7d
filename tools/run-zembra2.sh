#!/usr/bin/env bash
# `make run`'s editor part: Zembra2 on the bundled sample map in a copy of
# data/ under build/run/game/, its window kept as build/run/zembra2.png, then
# closed with Alt+F4. Without a display it runs on a virtual X server.
set -euo pipefail
build=${1:-build}
out="$build/run"
mkdir -p "$out"
echo "== Zembra2 on data/maps/sample.xmap ($out/game)"
run=(/usr/bin/python3 tools/run-zembra2.py "$build/Zembra2/Zembra2" data "$out/game" "$out/zembra2.png")
if [ -n "${DISPLAY:-}" ]; then
    "${run[@]}"
else
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${run[@]}"
fi
