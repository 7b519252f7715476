#!/usr/bin/env bash
# Runs a test program on a virtual X screen of its own (white root) with a
# compositing manager, so translucent windows show what is behind them.
# Usage: run-screen.sh <program> [arguments...]
set -u

skip=77
for tool in Xvfb xcompmgr; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit "$skip"
    fi
done
if ! command -v xdpyinfo >/dev/null 2>&1; then
    echo "xdpyinfo is missing (Debian: x11-utils)" >&2
    exit 1
fi

readonly first_display=150
readonly last_display=199
readonly start_tries=50 # times 0.1 s

xvfb_pid=
comp_pid=
cleanup() {
    [ -n "$comp_pid" ] && kill "$comp_pid" 2>/dev/null && wait "$comp_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Another run may take the same number at the same moment: the server that
# loses exits, and the lock file tells whose server answers.
display=
for n in $(seq "$first_display" "$last_display"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -wr -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq "$start_tries"); do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        if xdpyinfo -display ":$n" >/dev/null 2>&1 \
            && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb_pid" ]; then
            display=":$n"
            break
        fi
        sleep 0.1
    done
    [ -n "$display" ] && break
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
done
if [ -z "$display" ]; then
    echo "No virtual X screen could be started on :$first_display to :$last_display" >&2
    exit 1
fi

export DISPLAY="$display"
xcompmgr >/dev/null 2>&1 &
comp_pid=$!

export QT_QPA_PLATFORM=xcb
# Not exec: the trap has to stop the servers once the program is done.
"$@"
status=$?
exit "$status"
