#!/usr/bin/env bash
# A session of vesk-cli against a faulty simulator, traced, then played back
# with vesk-devsim --replay: the same commands get the same output, error texts
# and exit codes, in the same order. Also: a quick replay at --speed 0, a
# client that leaves the trace, a rotated trace, two ports in one trace, files
# that are not (all) trace, files too large or endless, and a signal ending
# the reading.
# Usage: replay_test.sh VESK_CLI VESK_DEVSIM
set -euo pipefail
cli=$1
sim=$2
source "$(dirname "$0")/../common/checks.sh"

work=$(mktemp -d /tmp/vesk-replay-test-XXXXXX)
export VESK_PORT_DIR=$work/ports
mkdir "$VESK_PORT_DIR"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        stop_sim "$pid"
    done
    rm -rf "$work"
}
trap cleanup EXIT

# start_sim TAG ARGS...: a simulator whose console reads $work/TAG.in and whose
# output goes to $work/TAG.out and $work/TAG.err; its pid is in sim_pid.
start_sim() {
    local tag=$1
    shift
    mkfifo "$work/$tag.in"
    "$sim" "$@" <"$work/$tag.in" >"$work/$tag.out" 2>"$work/$tag.err" &
    sim_pid=$!
    pids+=("$sim_pid")
    exec {console}>"$work/$tag.in"
    eval "console_$tag=$console"
    for _ in $(seq 100); do
        [ -s "$work/$tag.out" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    fail "simulator $tag did not start: $(cat "$work/$tag.err")"
    return 1
}

stop_sim() { # pid
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

say() { # tag, console line
    local fd
    fd=$(eval echo "\$console_$1")
    echo "$2" >&"$fd"
}

# run TRANSCRIPT ARGS...: one vesk-cli command (traced to $trace_to when set),
# its output and exit code appended to TRANSCRIPT.
trace_to=
run() {
    local transcript=$1
    shift
    local code=0 traced=()
    [ -n "$trace_to" ] && traced=(--trace "$trace_to")
    {
        echo "\$ vesk-cli $*"
        "$cli" "${traced[@]}" "$@" 2>&1 || code=$?
        echo "exit $code"
    } >>"$transcript"
}

# The session: reads and writes, with the device silent for a while in the middle.
# session TRANSCRIPT [TAG]: TAG's console gets the silent on/off.
session() {
    local transcript=$1 tag=${2:-}
    local i
    for i in 1 2 3 4 5 6; do
        run "$transcript" info rec1
    done
    run "$transcript" serial rec1 --set SN-NEW-1
    run "$transcript" serial rec1
    [ -n "$tag" ] && say "$tag" "silent on"
    run "$transcript" info rec1
    run "$transcript" serial rec1 --set SN-NEW-2
    [ -n "$tag" ] && say "$tag" "silent off"
    for i in 1 2 3 4; do
        run "$transcript" info rec1
    done
    run "$transcript" serial rec1
}

same() { # description, expected file, actual file
    if ! diff -u "$2" "$3" >"$work/diff"; then
        fail "$1: the replay's session differs from the recorded one:"
        cat "$work/diff"
    fi
}

# --- Recording: one faulty device (rec1), one clean one (rec2) in the same trace.
trace=$work/trace.log
start_sim rec --name rec1 --serial SN-REC --position 5 --corrupt 0.2 --drop 0.1 --garbage \
    --seed 2
rec_pid=$sim_pid
start_sim other --name rec2 --serial SN-OTHER --position 2
other_pid=$sim_pid
trace_to=$trace
session "$work/recorded.txt" rec
run "$work/recorded2.txt" info rec2
trace_to=
stop_sim "$rec_pid"
stop_sim "$other_pid"
grep -q 'did not answer in time' "$work/recorded.txt" || fail "the recorded session has no timeout"
grep -q ' resync dropped=' "$trace" || fail "the recorded session has no noise"
grep -q 'exit 0' "$work/recorded.txt" || fail "the recorded session has no success"
grep -q 'corrupt or unexpected answer' "$work/recorded.txt" \
    || fail "the recorded session has no damaged answer"

# resync_of TRACE PORT: what the host threw away on PORT, all of it in order:
# the summed counts and the bytes of its resync lines, which a different
# split of the same bytes between reads does not change.
resync_of() {
    awk -v port="$2" '$3 == port && $4 == "resync" {
        sub(/^dropped=/, "", $5); sub(/^damaged=/, "", $6); sub(/^bytes=/, "", $7)
        dropped += $5; damaged += $6; bytes = bytes $7
    } END { printf "dropped=%d damaged=%d bytes=%s\n", dropped, damaged, bytes }' "$1"
}
grep -Eq ' rec1 resync dropped=[0-9]+ damaged=[0-9]+ bytes=[0-9a-f]+$' "$trace" \
    || fail "the recorded session's resync lines have no bytes"
resync_of "$trace" rec1 >"$work/resync-recorded.txt"

# --- Replays at real time and at once: the same session again, and the host
# throws away the same bytes.
for speed in 1 0; do
    start_sim "replay$speed" --name rec1 --serial SN-MODEL --replay "$trace" --speed "$speed"
    trace_to=$work/replay$speed.log
    session "$work/replayed$speed.txt"
    trace_to=
    stop_sim "$sim_pid"
    same "replay at speed $speed" "$work/recorded.txt" "$work/replayed$speed.txt"
    resync_of "$work/replay$speed.log" rec1 >"$work/resync-replayed$speed.txt"
    same "bytes thrown away at speed $speed" "$work/resync-recorded.txt" \
        "$work/resync-replayed$speed.txt"
    grep -q 'diverged' "$work/replay$speed.err" \
        && fail "replay at speed $speed diverged: $(cat "$work/replay$speed.err")"
    grep -q "last request" "$work/replay$speed.err" \
        || fail "replay at speed $speed did not reach the trace's end"
done

# --- At --speed 0 a slow device's session goes by in a fraction of its time.
# Each command waits 4 x 150 ms for the recorded device. What the commands take
# themselves (more under a sanitizer or on a busy machine) is measured against
# an undelayed simulator; the replay may add at most a third of what the slow
# device added, where it adds next to nothing.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
slow_session() { # transcript
    local i
    for i in 1 2 3 4 5 6; do run "$1" info slow; done
}
timed_session() { # tag, simulator options...: the session's time in elapsed_ms
    local transcript=$work/$1.txt started
    start_sim "$@" --name slow
    started=$(now_ms)
    slow_session "$transcript"
    elapsed_ms=$(($(now_ms) - started))
    stop_sim "$sim_pid"
}
trace_to=$work/slow.log
timed_session slow_recorded --delay 150
trace_to=
recorded_ms=$elapsed_ms
timed_session slow_floor
floor_ms=$elapsed_ms
timed_session slow_replayed --replay "$work/slow.log" --speed 0
replayed_ms=$elapsed_ms
same "slow device at speed 0" "$work/slow_recorded.txt" "$work/slow_replayed.txt"
echo "slow device: recorded $recorded_ms ms, replayed at speed 0 $replayed_ms ms," \
    "undelayed simulator $floor_ms ms"
[ $((3 * (replayed_ms - floor_ms))) -lt $((recorded_ms - floor_ms)) ] \
    || fail "replay at speed 0 took $replayed_ms ms of the recorded $recorded_ms ms" \
        "(undelayed: $floor_ms ms)"

# --- The second port of the trace, chosen by --port-of.
# Named as the trace names the port, without --name.
start_sim replay2 --replay "$trace" --port-of rec2 --speed 0
run "$work/replayed2.txt" info rec2
stop_sim "$sim_pid"
same "--port-of rec2" "$work/recorded2.txt" "$work/replayed2.txt"

# --- A rotated trace, given older part first, plays as the whole.
lines=$(wc -l <"$trace")
head -n $((lines / 2)) "$trace" >"$work/rot.log.1"
tail -n +$((lines / 2 + 1)) "$trace" >"$work/rot.log"
start_sim rotated --name rec1 --replay "$work/rot.log.1" "$work/rot.log" --speed 0
session "$work/replayed-rot.txt"
stop_sim "$sim_pid"
same "rotated trace" "$work/recorded.txt" "$work/replayed-rot.txt"

# --- A client that does what the trace does not: told on stderr with the line,
# then the model answers (or, with --then-silent, nothing does). The clean
# device's session was identify, position, ...; this client asks for the
# serial number after identify.
position_tx=$(grep -n ' rec2 tx ' "$trace" | sed -n 2p | cut -d: -f1)
start_sim diverge --name rec2 --serial SN-MODEL --replay "$trace" --port-of rec2 --speed 0
out=$("$cli" serial rec2 2>&1) || true
stop_sim "$sim_pid"
grep -qF "vesk-devsim: replay diverged: the program sent serial where the trace has position ($trace:$position_tx)" \
    "$work/diverge.err" || fail "diverging client: no message naming line $position_tx: $(cat "$work/diverge.err")"
[ "$out" = "SN-MODEL" ] || fail "diverging client: the model did not answer: $out"

start_sim silent --name rec2 --replay "$trace" --port-of rec2 --speed 0 --then-silent
code=0
out=$("$cli" serial rec2 2>&1) || code=$?
stop_sim "$sim_pid"
[ "$code" = 3 ] && grep -q "did not answer in time" <<<"$out" \
    || fail "--then-silent: expected a timeout, got ($code) $out"

# --- Lines that are not trace lines are skipped with their place; a file that
# is no trace is refused.
{ head -n 3 "$trace"; echo "garbled line"; tail -n +4 "$trace"; } >"$work/damaged.log"
start_sim damaged --name rec1 --replay "$work/damaged.log" --speed 0
session "$work/replayed-damaged.txt"
stop_sim "$sim_pid"
grep -qx "vesk-devsim: $work/damaged.log:4: not a trace line, skipped" "$work/damaged.err" \
    || fail "damaged line not reported: $(cat "$work/damaged.err")"
same "trace with a damaged line" "$work/recorded.txt" "$work/replayed-damaged.txt"

code=0
"$sim" --name nottrace --replay "$0" </dev/null >/dev/null 2>"$work/nottrace.err" || code=$?
[ "$code" = 2 ] && grep -q "is not a VESK trace" "$work/nottrace.err" \
    || fail "a script as trace: exit $code, $(cat "$work/nottrace.err")"
[ -e "$VESK_PORT_DIR/nottrace" ] && fail "a refused trace left a port behind"

# --- What cannot be a trace ends at once with a message naming it: a device
# that never ends, a file over the size a trace is read to (sparse: it takes
# no room), an endless pipe of something else. timeout only guards against a
# reader that never ends.
truncate -s 300M "$work/huge.log"
refused() { # description, expected message, trace
    local code=0
    timeout -k 10 60 "$sim" --name refused --replay "$3" </dev/null >/dev/null 2>"$work/refused.err" \
        || code=$?
    [ "$code" = 2 ] && grep -qxF "vesk-devsim: $2" "$work/refused.err" \
        || fail "$1 as trace: exit $code, $(cat "$work/refused.err")"
}
refused /dev/zero "/dev/zero is not a file (a trace is read from a regular file or a pipe)" \
    /dev/zero
refused "a 300 MiB file" \
    "$work/huge.log is too large to replay (a trace file is read up to 256 MiB)" "$work/huge.log"
refused "an endless pipe" "/dev/fd/63 is not a VESK trace (no trace line in its first 1 MiB)" \
    <(yes "not a trace line")
[ -e "$VESK_PORT_DIR/refused" ] && fail "a refused trace left a port behind"

# --- A signal ends a long read: the trace comes through a pipe that is still
# sending, or open with nothing more to send, when the signal comes.
for _ in $(seq 300); do cat "$trace"; done >"$work/long.log"
for sig in INT TERM; do
    fifo=$work/long-$sig.fifo
    mkfifo "$fifo"
    "$sim" --name long --replay "$fifo" </dev/null >/dev/null 2>"$work/long.err" &
    sim_pid=$!
    pids+=("$sim_pid")
    exec {feed}>"$fifo" # returns once the simulator opened it
    cat "$work/long.log" >&"$feed" 2>/dev/null &
    feeder=$!
    kill -s "$sig" "$sim_pid"
    for _ in $(seq 600); do
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    code=0
    if kill -0 "$sim_pid" 2>/dev/null; then
        fail "SIG$sig did not end the reading of a trace"
        kill -KILL "$sim_pid"
    fi
    wait "$sim_pid" 2>/dev/null || code=$?
    exec {feed}>&-
    wait "$feeder" 2>/dev/null || true
    expected=$((128 + $(kill -l "$sig")))
    [ "$code" = "$expected" ] && grep -qxF "vesk-devsim: stopped while reading $fifo" "$work/long.err" \
        || fail "SIG$sig while reading: exit $code, $(cat "$work/long.err")"
done

checks_done "all replay checks passed"
