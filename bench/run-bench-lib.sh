#!/bin/bash
# Builds and runs the device library benchmark. Usage: bench/run-bench-lib.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_APP=OFF
fi
cmake --build "$build" --target vesk-bench-lib -j"$(nproc)"
exec "$build/bin/vesk-bench-lib"
