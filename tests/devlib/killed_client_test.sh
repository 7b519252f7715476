#!/bin/bash
# A client killed while connected must not leave the simulated port busy: as
# with a real serial port, exclusive use ends at the client's last close.
# Runs without CAP_SYS_ADMIN, as an ordinary user does: with it, a process may
# open an exclusive terminal anyway, which would hide the fault. As root it only
# drops that one capability, so the programs stay wherever they are (a clone in
# root's home is no place another user may enter).
# Usage: killed_client_test.sh VESK_CLI VESK_DEVSIM
set -u
cli=$1
sim=$2
source "$(dirname "$0")/../common/checks.sh"
# The simulator ends a dead client's exclusive use after it sees the close,
# which takes milliseconds on an idle machine and longer on a busy one; a port
# still busy after this long was never released.
release_bound_s=10
# A client that has not shown a position after this long never connected.
connect_bound_s=10

export VESK_PORT_DIR=$(mktemp -d /tmp/vesk-killed-XXXXXX)
ordinary=()
if [ "$(id -u)" -eq 0 ]; then
    ordinary=(setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin)
    if ! "${ordinary[@]}" true; then
        echo "SKIP: cannot drop CAP_SYS_ADMIN here"
        rm -rf "$VESK_PORT_DIR"
        exit 77
    fi
fi
fifo=$VESK_PORT_DIR/.in
out=$VESK_PORT_DIR/.out
"${ordinary[@]}" mkfifo "$fifo"
simpid=
clientpid=
cleanup() {
    [ -n "$clientpid" ] && kill -9 "$clientpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
    exec 3>&- 2>/dev/null
    rm -rf "$VESK_PORT_DIR"
}
trap cleanup EXIT

"${ordinary[@]}" "$sim" --name held0 <"$fifo" >"$out" &
simpid=$!
exec 3>"$fifo"
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done

for round in 1 2 3; do
    # A file of the round's own: the background client truncates its output
    # only once it runs, and the round before's "position:" must not pass for
    # this client's.
    watch=$VESK_PORT_DIR/.watch$round
    "${ordinary[@]}" "$cli" watch held0 >"$watch" 2>&1 &
    clientpid=$!
    deadline=$((SECONDS + connect_bound_s))
    until grep -q '^position:' "$watch" 2>/dev/null || [ $SECONDS -ge $deadline ]; do
        kill -0 $clientpid 2>/dev/null || break
        sleep 0.02
    done
    if ! grep -q '^position:' "$watch"; then
        fail "round $round: the client did not connect: $(cat "$watch")"
        break
    fi
    # While it lives, the port is its alone.
    err=$("${ordinary[@]}" "$cli" info held0 2>&1)
    code=$?
    if [ $code -ne 2 ]; then
        fail "round $round: a second open while connected gave exit $code: $err"
    fi
    kill -9 $clientpid
    wait $clientpid 2>/dev/null
    clientpid=
    # Only "busy" is waited out: any other failure ends the wait at once.
    deadline=$((SECONDS + release_bound_s))
    while :; do
        err=$("${ordinary[@]}" "$cli" info held0 2>&1)
        code=$?
        [ $code -eq 2 ] && [[ $err == *busy* ]] && [ $SECONDS -lt $deadline ] || break
        sleep 0.02
    done
    if [ $code -ne 0 ]; then
        fail "round $round: the port was not free within ${release_bound_s} s of kill -9: exit $code: $err"
    fi
done

checks_done "a killed client leaves the port free"
