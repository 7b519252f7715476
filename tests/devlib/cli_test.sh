#!/bin/bash
# vesk-cli against the simulator: output of each command and its exit code per error class.
# Usage: cli_test.sh VESK_CLI VESK_DEVSIM
set -u
cli=$1
sim=$2
source "$(dirname "$0")/../common/checks.sh"

export VESK_PORT_DIR=$(mktemp -d /tmp/vesk-cli-test-XXXXXX)
fifo=$VESK_PORT_DIR/.in
mkfifo "$fifo"
simpid=
hostilepid=
cleanup() {
    [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
    [ -n "$hostilepid" ] && kill "$hostilepid" 2>/dev/null
    exec 3>&- 2>/dev/null
    rm -rf "$VESK_PORT_DIR"
}
trap cleanup EXIT

check() { # description, expected exit code, actual exit code
    [ "$2" = "$3" ] || fail "$1: exit code $3, expected $2"
}
contains() { # description, text, wanted
    if ! grep -qxF -- "$3" <<<"$2"; then
        fail "$1: no line '$3' in:"
        echo "$2"
    fi
}

"$sim" --name bench1 --firmware 3.1.4 --serial SN-CLI-1 --position 6 <"$fifo" >"$VESK_PORT_DIR/.out" &
simpid=$!
exec 3>"$fifo"
for _ in $(seq 100); do [ -s "$VESK_PORT_DIR/.out" ] && break; sleep 0.05; done

out=$("$cli" list); check "list" 0 $?
contains "list" "$out" "bench1"

# -v: the name, a tab, then the description's fields; the port is never opened
# (the trace would show an open).
pty=$(readlink -f "$VESK_PORT_DIR/bench1")
for option in -v --verbose; do
    out=$("$cli" --trace "$VESK_PORT_DIR/list.trace" list "$option"); check "list $option" 0 $?
    contains "list $option" "$out" "bench1"$'\t'"desc=virtual port"$'\t'"location=$pty"
done
grep -q 'describePort' "$VESK_PORT_DIR/list.trace" || fail "list -v: no description asked for"
if grep -q 'openSerial' "$VESK_PORT_DIR/list.trace"; then
    fail "list -v opened a port"
fi
"$cli" list -x 2>/dev/null; check "list with an unknown option" 1 $?

out=$("$cli" info bench1); check "info" 0 $?
contains "info" "$out" "position: 6"
contains "info" "$out" "firmware: 3.1.4"
contains "info" "$out" "serial: SN-CLI-1"

out=$("$cli" serial bench1 --set NEW-SN); check "serial --set" 0 $?
contains "serial --set" "$out" "NEW-SN"
"$cli" serial bench1 --set 0123456789012345678901234567890123 2>/dev/null; check "over-long serial" 1 $?
out=$("$cli" serial bench1); contains "serial unchanged" "$out" "NEW-SN"

# A device that stores the value but answers too late for the write and its
# read-back: the outcome is unknown, which has its own exit code.
echo "store-delay 1500" >&3
err=$("$cli" serial bench1 --set LATE-SN 2>&1); check "unconfirmed write" 6 $?
contains "unconfirmed write" "$err" \
    "vesk-cli: write serial number: sent, but the device did not confirm it: read the serial number back"
echo "store-delay 0" >&3
sleep 0.3
out=$("$cli" serial bench1); contains "unconfirmed write stored" "$out" "LATE-SN"

# A list longer than the first buffer: 18 ports of 57-character names.
target=$(readlink "$VESK_PORT_DIR/bench1")
long=()
for i in $(seq 10 27); do
    name=port-$i-$(printf '%049d' 0)
    ln -s "$target" "$VESK_PORT_DIR/$name"
    long+=("$name")
done
out=$("$cli" list); check "long list" 0 $?
for name in "${long[@]}"; do contains "long list" "$out" "$name"; done
contains "long list" "$out" "bench1"
rm -f "${long[@]/#/$VESK_PORT_DIR/}"

# Control bytes from a device reach the terminal escaped; other text, UTF-8
# included, as it is. The C1 byte 9b is escaped both raw and as UTF-8 (c2 9b).
"$sim" --name hostile --firmware $'\e]0;pwned\a\e[2J\x7f固件' --serial $'SN\xc2\x9b31m\x9b\x01é' \
    </dev/null >"$VESK_PORT_DIR/.out2" &
hostilepid=$!
for _ in $(seq 100); do [ -s "$VESK_PORT_DIR/.out2" ] && break; sleep 0.05; done
out=$("$cli" info hostile); check "control bytes" 0 $?
contains "control bytes" "$out" 'firmware: \x1b]0;pwned\x07\x1b[2J\x7f固件'
contains "control bytes" "$out" 'serial: SN\xc2\x9b31m\x9b\x01é'
kill $hostilepid; wait $hostilepid; hostilepid=

# --trace: the session's traffic goes to the file; a file that cannot be
# written is said once and changes nothing else.
out=$("$cli" --trace "$VESK_PORT_DIR/.trace" info bench1); check "traced info" 0 $?
contains "traced info" "$out" "position: 6"
trace=$(cut -d' ' -f2- "$VESK_PORT_DIR/.trace")
contains "trace" "$trace" "- bench1 tx seq=1 identify [a5 01 01 00 c8 9d]"
contains "trace" "$trace" "1 bench1 result getHolePos 6 success"
contains "trace" "$trace" "1 bench1 result closeSerial 0 success"
# A missing folder is made, for the user alone; one that cannot be made (a file
# is in the way) leaves the command untraced.
out=$("$cli" --trace "$VESK_PORT_DIR/new folder/sub/trace" info bench1); check "trace in a new folder" 0 $?
contains "trace in a new folder" "$(cut -d' ' -f2- "$VESK_PORT_DIR/new folder/sub/trace")" \
    "1 bench1 result getHolePos 6 success"
modes=$(stat -c %a "$VESK_PORT_DIR/new folder" "$VESK_PORT_DIR/new folder/sub" | tr '\n' ' ')
[ "$modes" = "700 700 " ] || fail "trace folders made with modes $modes"
plain=$("$cli" info bench1 2>&1)
traced=$("$cli" --trace "$VESK_PORT_DIR/.trace/folder/trace" info bench1 2>"$VESK_PORT_DIR/.err"); check "untraceable info" 0 $?
[ "$plain" = "$traced" ] || fail "an unwritable trace changed the output"
if [ "$(wc -l <"$VESK_PORT_DIR/.err")" != 1 ] || ! grep -q "tracing is off" "$VESK_PORT_DIR/.err"; then
    fail "an unwritable trace file: $(cat "$VESK_PORT_DIR/.err")"
fi

# Standard streams as cron, a service or "exec >&-" leave them: output that
# cannot be written is an error of its own, said on stderr; a closed input or
# error output changes nothing. Columns: redirections | exit code | stderr line.
while IFS='|' read -r streams code said; do
    for command in "info bench1" "list" "serial bench1" "--help"; do
        what="$command $streams"
        out=$(eval "\"\$cli\" $command $streams" 2>"$VESK_PORT_DIR/.err"); check "$what" "$code" $?
        if [ -n "$said" ]; then
            contains "$what" "$(cat "$VESK_PORT_DIR/.err")" "$said"
        elif [ "$command" = "info bench1" ]; then
            contains "$what" "$out" "position: 6"
        fi
    done
done <<'EOF'
>/dev/full|7|vesk-cli: cannot write the output: No space left on device
>&-|7|vesk-cli: standard output is closed
<&-|0|
2>&-|0|
<&- 2>&-|0|
EOF
out=$("$cli" serial bench1 --set FULL-SN >/dev/full 2>&1); check "serial --set >/dev/full" 7 $?
# A watch whose lines are lost ends at its first one (bounded: it would run on).
timeout 20 "$cli" watch bench1 >/dev/full 2>/dev/null; check "watch >/dev/full" 7 $?
# A watch whose reader has gone ends too, with nothing new to print, and
# closes the port (the trace's last line says so) instead of holding it.
rm -f "$VESK_PORT_DIR/.watchtrace"
(timeout 20 "$cli" --trace "$VESK_PORT_DIR/.watchtrace" watch bench1 2>"$VESK_PORT_DIR/.watcherr"
    echo "status $?" >>"$VESK_PORT_DIR/.watcherr") | head -n 1 >/dev/null
err=$(cat "$VESK_PORT_DIR/.watcherr")
contains "watch | head -n 1" "$err" "vesk-cli: cannot write the output: Broken pipe"
contains "watch | head -n 1" "$err" "status 7"
contains "watch | head -n 1" "$(cut -d' ' -f2- "$VESK_PORT_DIR/.watchtrace")" \
    "1 bench1 result closeSerial 0 success"

# "permission denied" names the port's owner, group and mode, and points to
# the dialout group only when that is the port's group. Root is never denied,
# so the client runs as nobody, from a copy it may execute wherever the
# project was cloned. Columns: owner:group | mode | what follows the mode.
# Another user runs nothing at all where the system's root folder is closed to
# them (a container made in a private folder): no message to look at there.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && getent group dialout >/dev/null \
    && "${as_nobody[@]}" true 2>/dev/null; then
    # A device of its own: a changed node no longer counts as the same port.
    "$sim" --name guarded </dev/null >"$VESK_PORT_DIR/.out3" &
    hostilepid=$!
    for _ in $(seq 100); do [ -s "$VESK_PORT_DIR/.out3" ] && break; sleep 0.05; done
    node=$(readlink "$VESK_PORT_DIR/guarded")
    asnobody=$(mktemp -d /tmp/vesk-cli-nobody-XXXXXX)
    chmod 755 "$asnobody"
    cp "$cli" "$(dirname "$cli")"/libveskLibrary.so* "$asnobody/"
    while IFS='|' read -r owner mode advice; do
        chown "$owner" "$node" && chmod "$mode" "$node"
        err=$(LD_LIBRARY_PATH=$asnobody "${as_nobody[@]}" "$asnobody/vesk-cli" info "$node" 2>&1)
        check "denied $owner $mode" 2 $?
        contains "denied $owner $mode" "$err" "vesk-cli: $node: permission denied on the serial port ($node: owner ${owner%:*}, group ${owner#*:}, mode $mode$advice)"
    done <<'EOF'
root:root|0600|
root:tty|0620|
root:dialout|0660|: join the dialout group and log in again
EOF
    kill $hostilepid; wait $hostilepid; hostilepid=
    rm -rf "$asnobody"
else
    echo "skipped: the permission message needs root, setpriv, a dialout group, and a system other users may run programs on"
fi

err=$("$cli" info nosuchport 2>&1); check "missing port" 2 $?
contains "missing port" "$err" "vesk-cli: nosuchport: no such serial port"
"$cli" info /dev/null 2>/dev/null; check "not a device" 3 $?
"$cli" frobnicate 2>/dev/null; check "usage" 1 $?

# watch prints the position, then ends with "device gone" when the port is pulled.
"$cli" watch bench1 >"$VESK_PORT_DIR/.watch" &
watchpid=$!
# Pulled once it has shown a position, however long a busy machine takes to start it.
for _ in $(seq 200); do grep -q '^position:' "$VESK_PORT_DIR/.watch" 2>/dev/null && break; sleep 0.05; done
echo unplug >&3
for _ in $(seq 50); do kill -0 $watchpid 2>/dev/null || break; sleep 0.05; done
if kill -0 $watchpid 2>/dev/null; then
    kill $watchpid
    fail "watch did not end after unplug"
fi
wait $watchpid; check "watch after unplug" 4 $?
out=$(cat "$VESK_PORT_DIR/.watch")
contains "watch" "$out" "position: 6"
contains "watch" "$out" "error: device gone (unplugged or port failed)"

# Waits (bounded) until file has at least count lines matching the regex.
wait_for_lines() { # file, extended regex, count
    for _ in $(seq 200); do
        [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -ge "$3" ] && return 0
        sleep 0.05
    done
    return 1
}

# Waits (bounded) for a background process to end; false if it runs on.
wait_for_end() { # pid
    for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
    return 1
}

# watch --reconnect waits when the port goes, and goes on when the same device
# returns; another device ends it with its own code, Ctrl-C with the usual one.
watch_reconnect_checks() {
    local out=$VESK_PORT_DIR/.rwatch err=$VESK_PORT_DIR/.rwatch-err pid waiting
    waiting='^vesk-cli: bench1: device gone, waiting for it to return$'
    echo plug >&3
    for _ in $(seq 100); do "$cli" list | grep -qx bench1 && break; sleep 0.05; done
    "$cli" watch --reconnect bench1 >"$out" 2>"$err" &
    pid=$!
    wait_for_lines "$out" '^position: 6$' 1 || fail "watch --reconnect: no position"
    echo unplug >&3
    wait_for_lines "$err" "$waiting" 1 || fail "watch --reconnect: did not say it waits"
    kill -0 $pid 2>/dev/null || fail "watch --reconnect: ended at the unplug"
    echo "pos 9" >&3
    echo plug >&3
    wait_for_lines "$out" '^position: 9$' 1 || fail "watch --reconnect: not watched again"
    contains "watch --reconnect" "$(cat "$err")" "vesk-cli: bench1: device back"

    echo unplug >&3
    wait_for_lines "$err" "$waiting" 2 || fail "watch --reconnect: did not wait a second time"
    echo "serial OTHER-SN" >&3
    echo plug >&3
    if ! wait_for_end $pid; then
        kill $pid
        fail "watch --reconnect: went on with another device"
    fi
    wait $pid; check "watch --reconnect, another device" 8 $?
    contains "watch --reconnect" "$(cat "$err")" \
        "vesk-cli: bench1: another device came back (serial OTHER-SN)"

    "$cli" watch --reconnect bench1 >"$out" 2>"$err" &
    pid=$!
    wait_for_lines "$out" '^position: 9$' 1 || fail "watch --reconnect: no position"
    echo unplug >&3
    wait_for_lines "$err" "$waiting" 1 || fail "watch --reconnect: did not say it waits"
    kill -INT $pid
    if ! wait_for_end $pid; then
        kill $pid
        fail "watch --reconnect: Ctrl-C did not end the wait"
    fi
    wait $pid; check "watch --reconnect, Ctrl-C while waiting" 0 $?
}
watch_reconnect_checks

checks_done "all vesk-cli checks passed"
