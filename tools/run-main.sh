#!/usr/bin/env bash
# The main job of `make run`. No program exists yet: list what the build made.
set -euo pipefail
build=${1:-build}
echo "Built libraries:"
find "$build" -maxdepth 2 -name 'lib*.a' -printf '  %P\n' | sort
echo "Built programs: none yet (the libraries and their tests are built; run 'make test')."
