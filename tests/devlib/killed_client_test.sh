#!/bin/bash
# A client killed while connected must not leave the simulated port busy: as
# with a real serial port, exclusive use ends at the client's last close.
# Runs as an ordinary user (root may open an exclusive terminal anyway, which
# would hide the fault); as root it switches to "nobody" for the whole run.
# Usage: killed_client_test.sh VESK_CLI VESK_DEVSIM
set -u
cli=$1
sim=$2
failures=0
# The simulator ends a dead client's exclusive use after it sees the close,
# which takes milliseconds on an idle machine and longer on a busy one; a port
# still busy after this long was never released.
release_bound_s=10

# Copies the given programs, and every library they load that is not the
# system's, into $VESK_PORT_DIR/bin.
take_along() {
    local bin=$VESK_PORT_DIR/bin program lib
    mkdir -p "$bin"
    chmod 755 "$bin"
    for program in "$@"; do
        install -m 755 "$program" "$bin/"
        while read -r lib; do
            case $lib in
                /lib/* | /lib64/* | /usr/*) ;;
                *) install -m 644 "$lib" "$bin/" ;;
            esac
        done < <(ldd "$program" | sed -nE 's/.*=> (\/.+) \(0x[0-9a-f]+\)$/\1/p')
    done
}

export VESK_PORT_DIR=$(mktemp -d /tmp/vesk-killed-XXXXXX)
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    if ! id nobody >/dev/null 2>&1; then
        echo "SKIP: no user nobody to run as"
        rm -rf "$VESK_PORT_DIR"
        exit 77
    fi
    chown nobody "$VESK_PORT_DIR"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    # nobody may not enter the build tree (a clone in root's home is mode 700):
    # the programs and the libraries they load from the build tree go with it.
    take_along "$cli" "$sim"
    cli=$VESK_PORT_DIR/bin/$(basename "$cli")
    sim=$VESK_PORT_DIR/bin/$(basename "$sim")
    as_user=(env "LD_LIBRARY_PATH=$VESK_PORT_DIR/bin" "${as_user[@]}")
fi
fifo=$VESK_PORT_DIR/.in
out=$VESK_PORT_DIR/.out
"${as_user[@]}" mkfifo "$fifo"
simpid=
clientpid=
cleanup() {
    [ -n "$clientpid" ] && kill -9 "$clientpid" 2>/dev/null
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
    exec 3>&- 2>/dev/null
    rm -rf "$VESK_PORT_DIR"
}
trap cleanup EXIT

"${as_user[@]}" "$sim" --name held0 <"$fifo" >"$out" &
simpid=$!
exec 3>"$fifo"
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done

for round in 1 2 3; do
    "${as_user[@]}" "$cli" watch held0 >"$VESK_PORT_DIR/.watch" 2>&1 &
    clientpid=$!
    for _ in $(seq 100); do grep -q '^position:' "$VESK_PORT_DIR/.watch" 2>/dev/null && break; sleep 0.02; done
    if ! grep -q '^position:' "$VESK_PORT_DIR/.watch"; then
        echo "FAIL: round $round: the client did not connect: $(cat "$VESK_PORT_DIR/.watch")"
        failures=$((failures + 1))
        break
    fi
    # While it lives, the port is its alone.
    err=$("${as_user[@]}" "$cli" info held0 2>&1)
    code=$?
    if [ $code -ne 2 ]; then
        echo "FAIL: round $round: a second open while connected gave exit $code: $err"
        failures=$((failures + 1))
    fi
    kill -9 $clientpid
    wait $clientpid 2>/dev/null
    clientpid=
    # Only "busy" is waited out: any other failure ends the wait at once.
    deadline=$((SECONDS + release_bound_s))
    while :; do
        err=$("${as_user[@]}" "$cli" info held0 2>&1)
        code=$?
        [ $code -eq 2 ] && [[ $err == *busy* ]] && [ $SECONDS -lt $deadline ] || break
        sleep 0.02
    done
    if [ $code -ne 0 ]; then
        echo "FAIL: round $round: the port was not free within ${release_bound_s} s of kill -9: exit $code: $err"
        failures=$((failures + 1))
    fi
done

[ $failures -eq 0 ] && echo "a killed client leaves the port free"
exit $((failures > 0))
