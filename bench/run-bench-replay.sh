#!/bin/bash
# Builds and runs the simulator's replay benchmark. Usage: bench/run-bench-replay.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_APP=OFF
fi
cmake --build "$build" --target vesk-bench-replay -j8
exec "$build/bin/vesk-bench-replay"
