#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it against a
# simulated device, whose position steps through the holes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" demo

# Without the tests, which the demo neither builds nor needs the packages of.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=OFF >/dev/null
# Only what the demo runs: the program (with its library, catalogue and font
# beside it), the simulator and the manual. The build tree's bin/ is laid out
# like an installed application folder, so the program runs from there.
cmake --build "$root/build" -j "$(nproc)" --target vesk vesk-devsim vesk_manual

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

# Without a desktop (a server, a container), show the window on a virtual screen.
if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:77
    Xvfb "$DISPLAY" -screen 0 1024x768x24 >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
    echo "No DISPLAY: the program runs on the virtual screen $DISPLAY (screenshot: import -display $DISPLAY -window root shot.png)"
fi

# The program first: the simulated device then "plugs in" while it runs, and
# the port list fills by itself.
"$root/build/bin/vesk" "$@" &
app=$!
pids+=("$app")
sleep 2

# The simulator takes commands on stdin; it keeps serving when stdin ends.
"$root/build/bin/vesk-devsim" --name sim0 --firmware "FW 2.4.1" --serial "VESK-000123" \
    --holes 12 --cycle 1 --state "$root/build/sim0.state" </dev/null >"$root/build/devsim.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$root/build/devsim.log" ] && break; sleep 0.1; done
if [ ! -s "$root/build/devsim.log" ]; then
    echo "The simulator did not start; see $root/build/devsim.log" >&2
else
    echo "Simulated device on port: $(head -n 1 "$root/build/devsim.log") (choose it and click 连接设备)"
fi

wait "$app"
