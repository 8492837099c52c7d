#!/bin/sh
# The heap and job-system benchmarks pinned to 1, 4 and 8 cores, each run
# with as many threads as cores, one after the other: the figures that show
# how the heap's thread caches and the job hand-off scale, beside glibc
# malloc, mimalloc and oneTBB. Only the summaries are printed; the whole
# output of every run is kept in the output folder.
#
# usage: bench/threads.sh [build folder] [output folder]
# The build folder (default build-release) is configured as a Release build
# and the two benchmarks built when they are missing. Counts above the
# machine's cores are left out. Run it on an otherwise idle machine for
# figures without load; the load average printed before and after each run
# says how idle it was.
set -e
cd "$(dirname "$0")/.."
build=${1:-build-release}
out=${2:-$build/bench-threads}
if [ ! -x "$build/bench/HeapBench" ] || [ ! -x "$build/bench/JobBench" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build "$build" --target HeapBench JobBench
fi
mkdir -p "$out"
cores=$(nproc --all)
for threads in 1 4 8; do
    if [ "$threads" -gt "$cores" ]; then
        echo "== $threads threads: this machine has $cores cores, left out"
        continue
    fi
    set -- -c "0-$((threads - 1))"
    echo "== HeapBench, $threads thread(s) on cores 0-$((threads - 1))"
    taskset "$@" "$build/bench/HeapBench" --threads="$threads" > "$out/heap-$threads.txt" 2>&1
    grep '^load average before' "$out/heap-$threads.txt"
    sed -n '/^workload/,$p' "$out/heap-$threads.txt"
    echo "== JobBench, $threads worker(s) on cores 0-$((threads - 1))"
    taskset "$@" "$build/bench/JobBench" --threads="$threads" > "$out/job-$threads.txt" 2>&1
    grep '^load average before' "$out/job-$threads.txt"
    sed -n '/workers \/ TBB threads/,$p' "$out/job-$threads.txt"
done
echo "whole outputs: $out"
