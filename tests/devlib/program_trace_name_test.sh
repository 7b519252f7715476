#!/bin/bash
# The program's --trace takes the file name byte for byte, as the shell gave
# it: a name that is not valid UTF-8 makes that very file, not one whose
# undecodable bytes were replaced.
# Usage: program_trace_name_test.sh VESK
set -euo pipefail
program=$1
source "$(dirname "$0")/../common/checks.sh"

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/ports" "$work/traces"

# wait_for_content FILE SECONDS: whether FILE holds something within that long.
wait_for_content() {
    local deadline=$((SECONDS + $2))
    while [ ! -s "$1" ]; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
}

for name in $'latin1-\xe9t\xe9.log' $'bytes-\xff\xfe.log' 'utf8-état.log'; do
    shown=$(printf '%q' "$name")
    QT_QPA_PLATFORM=offscreen VESK_PORT_DIR="$work/ports" \
        "$program" --trace "$work/traces/$name" >"$work/out" 2>&1 &
    pid=$!
    # The program lists the ports at start, which traces a line.
    if wait_for_content "$work/traces/$name" 20; then
        pass "--trace $shown made that file"
    else
        fail "--trace $shown: no trace at that name; made: $(ls "$work/traces" | od -c | head -3)"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    others=$(find "$work/traces" -mindepth 1 ! -name "$name" | wc -l)
    [ "$others" -eq 0 ] || fail "--trace $shown also made: $(ls "$work/traces" | od -c | head -3)"
    rm -rf "${work:?}/traces/"*
done
checks_done "the program's trace names are taken byte for byte"
