#!/usr/bin/env bash
# The program's benchmarks, on a virtual screen with a compositing manager:
# start-up against a bare Qt window, CPU while polling a simulated device, and
# filling the port list with and without the ports' descriptions.
# Usage: bench/run-bench-app.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" -j "$(nproc)" --target vesk-bench-startup vesk-bench-bare vesk-bench-form vesk-bench-poll \
    vesk-bench-portlist >/dev/null

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
export DISPLAY=:93
Xvfb "$DISPLAY" -screen 0 1024x768x24 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xcompmgr >/dev/null 2>&1 &
pids+=($!)

python3 "$root/bench/startup/startup_bench.py" "$build/bin/vesk-bench-startup" "$build/bin/vesk-bench-bare" \
    "$build/bin/vesk-bench-form" 24
echo
"$build/bin/vesk-bench-poll"
echo
"$build/bin/vesk-bench-portlist"
