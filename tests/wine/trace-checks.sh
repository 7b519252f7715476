# The library's trace file under Wine, sourced by scripts/test-windows.sh once
# Wine runs (uses its bin, work, wine_timeout, pass and fail). Each client is a
# process of its own, since the library reads VESK_TRACE once.

trace_dir=$work/trace
trace_out=$trace_dir/client.out
trace_err=$trace_dir/client.err
other_out=$trace_dir/other.out
# The one line form vesk-trace-client.exe traces.
trace_line='^[0-9]+ - - result getHolePos -10 invalid or closed device handle$'

# trace_client ARGS...: vesk-trace-client.exe with the caller's VESK_TRACE and
# VESK_TRACE_MAX; sets trace_status, output in $trace_out and $trace_err.
trace_client() {
    (cd "$bin" && timeout $wine_timeout wine ./vesk-trace-client.exe "$@" </dev/null \
        >"$trace_out" 2>"$trace_err")
    trace_status=$?
    sed -i 's/\r$//' "$trace_out" "$trace_err"
}

# A Unix path as Wine's Z: drive names it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# whole_lines FILE PATTERN: every line of FILE matches PATTERN.
whole_lines() { ! grep -vqE "$2" "$1"; }

# numbered_tail TAG COUNT FILE...: the lines vesk-trace-client's count mode
# wrote as TAG0 .. TAG<COUNT-1> are each there once, and none is missing
# between the first one kept and the last (older generations go as a whole).
# first_kept is set to the first one kept.
numbered_tail() {
    local tag=$1 count=$2
    shift 2
    first_kept=$(cat "$@" | sed -nE "s/^[0-9]+ - $tag([0-9]+) result .*/\1/p" | sort -n \
        | awk -v count="$count" 'NR == 1 { first = $1 } $1 != first + NR - 1 { bad = 1 }
            END { if (bad || NR == 0 || first + NR != count) exit 1; print first }')
}

echo "-- the trace under Wine"
rm -rf "$trace_dir"
mkdir -p "$trace_dir/Łódź-追踪"

# A name outside the local code page is used as it is, never as a look-alike.
wide=$trace_dir/Łódź-追踪/trace.log
VESK_TRACE=$(windows_path "$wide") trace_client lines 10
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = 1 ] && [ -f "$wide" ] \
    && [ "$(grep -cE "$trace_line" "$wide")" -eq 10 ] && whole_lines "$wide" "$trace_line"; then
    pass "trace: a file named outside the code page (Łódź-追踪) gets every line"
else
    fail "trace: a file named outside the code page: status $trace_status, output $(cat "$trace_out"):"
    cat "$trace_err"
    ls -R "$trace_dir"
fi

# A folder is no trace: refused with one line, and the program can tell.
VESK_TRACE=$(windows_path "$trace_dir") trace_client lines 3
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = -13 ] && [ "$(wc -l <"$trace_err")" -eq 1 ] \
    && grep -q "tracing is off" "$trace_err"; then
    pass "trace: a folder is refused with one line, veskTraceState() says so"
else
    fail "trace: a folder as the trace: status $trace_status, output $(cat "$trace_out"):"
    cat "$trace_err"
fi

# A device other than NUL takes no trace: a serial port with nobody reading
# would hold every traced call. Refused with one line, by name before it is
# opened (COM9 leads to /dev/null here, so nothing can hang) or by what it
# turns out to be. A device name followed by a colon and anything opens the
# device too. AUX leads to COM1, which Wine gives the host's own serial line:
# meanwhile its link leads to /dev/null, so a name let through reaches nothing.
com1_link=$WINEPREFIX/dosdevices/com1
com1_was=$(readlink "$com1_link" || true)
ln -sfn /dev/null "$com1_link"
for device in COM9 'com9:' '\\.\COM9' "$(windows_path "$trace_dir")\\com9.log" 'Z:\dev\null' \
    'COM9:NUL' 'com9:anything' 'AUX:NUL' 'aux:x.log' 'LPT1:' "$(windows_path "$trace_dir")\\COM9:x"; do
    VESK_TRACE=$device trace_client lines 3
    if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = -13 ] && [ "$(wc -l <"$trace_err")" -eq 1 ] \
        && grep -q "only NUL takes a trace; tracing is off" "$trace_err"; then
        pass "trace: the device $device is refused with one line"
    else
        fail "trace: the device $device: status $trace_status, output $(cat "$trace_out"):"
        cat "$trace_err"
    fi
done
if [ -n "$com1_was" ]; then ln -sfn "$com1_was" "$com1_link"; else rm -f "$com1_link"; fi
VESK_TRACE=NUL trace_client lines 3
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = 1 ] && [ ! -s "$trace_err" ]; then
    pass "trace: NUL takes the trace"
else
    fail "trace: NUL: status $trace_status, output $(cat "$trace_out"):"
    cat "$trace_err"
fi

# share_file FILE MAX: two programs trace numbered lines into FILE for 3 s at
# once; sets share_ok (both ended well), counts_a and counts_b (lines written).
share_file() {
    (cd "$bin" && VESK_TRACE=$(windows_path "$1") VESK_TRACE_MAX=$2 timeout $wine_timeout \
        wine ./vesk-trace-client.exe count 3000 B </dev/null >"$other_out" 2>&1) &
    local other=$!
    VESK_TRACE=$(windows_path "$1") VESK_TRACE_MAX=$2 trace_client count 3000 A
    wait $other
    local other_status=$?
    sed -i 's/\r$//' "$other_out"
    counts_a=$(head -n 1 "$trace_out")
    counts_b=$(head -n 1 "$other_out")
    share_ok=0
    [ $trace_status -eq 0 ] && [ $other_status -eq 0 ] && [ ! -s "$trace_err" ] \
        && [ "$(sed -n 2p "$trace_out")" = 1 ] && [ "$(sed -n 2p "$other_out")" = 1 ] && share_ok=1
    [ $share_ok = 1 ] || { echo "status $trace_status/$other_status:"; cat "$trace_out" "$trace_err" "$other_out"; }
}
# The missing port's line ends with the reason Windows gave (os=N).
shared_line='^[0-9]+ - (end-)?[AB][0-9]* result openSerial -2 no such serial port os=[0-9]+$'

# Two programs into one file: every numbered line of both is there once, and
# whole (their lengths differ, so a line written over another shows).
shared=$trace_dir/shared.log
share_file "$shared" 1G
if [ $share_ok = 1 ] && whole_lines "$shared" "$shared_line" \
    && numbered_tail A "$counts_a" "$shared" && [ "$first_kept" = 0 ] \
    && numbered_tail B "$counts_b" "$shared" && [ "$first_kept" = 0 ]; then
    pass "trace: two programs share one file ($counts_a + $counts_b numbered lines, none lost)"
else
    fail "trace: two programs sharing one file: $counts_a + $counts_b lines written, $(wc -l <"$shared") in the file:"
    grep -vE "$shared_line" "$shared" | head -5
fi

# The same with rotation: whole lines, both followed to each new generation,
# and nothing lost of what the two generations kept.
rotated=$trace_dir/rotated.log
share_file "$rotated" 16K
# Each program looks at the file's size once a millisecond and counts only its
# own lines in between: a file may pass the cap by what the other wrote since
# its last look (a line at most every 100 us, under 80 bytes), and the file
# moved aside by as much again. Without rotation it would grow by megabytes.
rotated_max=$((16384 + 2 * (1000 / 100 + 2) * 80))
size_now=$(stat -c %s "$rotated" 2>/dev/null || echo 0)
size_older=$(stat -c %s "$rotated.1" 2>/dev/null || echo 0)
if [ $share_ok = 1 ] && [ "$size_older" -gt 8192 ] && [ "$size_older" -le $rotated_max ] && [ "$size_now" -le $rotated_max ] \
    && whole_lines "$rotated" "$shared_line" && whole_lines "$rotated.1" "$shared_line" \
    && [ "$(cat "$rotated" "$rotated.1" | grep -c ' end-[AB] ')" -eq 2 ] \
    && numbered_tail A "$counts_a" "$rotated.1" "$rotated" && numbered_tail B "$counts_b" "$rotated.1" "$rotated"; then
    pass "trace: two programs share a rotated file (whole lines, both followed: $size_older + $size_now bytes)"
else
    fail "trace: two programs sharing a rotated file: sizes $size_older + $size_now:"
    grep -vE "$shared_line" "$rotated" "$rotated.1" | head -5
fi

# A link as the trace: the file it leads to is rotated, the link stays.
mkdir -p "$trace_dir/real"
linked=$trace_dir/real/target.log
ln -s "$linked" "$trace_dir/link.log"
VESK_TRACE=$(windows_path "$trace_dir/link.log") VESK_TRACE_MAX=4096 trace_client lines 300
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = 1 ] && [ ! -s "$trace_err" ] \
    && [ "$(readlink "$trace_dir/link.log")" = "$linked" ] && [ -f "$linked" ] && [ -f "$linked.1" ] \
    && [ ! -e "$trace_dir/link.log.1" ] && whole_lines "$linked" "$trace_line" \
    && [ "$(cat "$linked" "$linked.1" | grep -cE "$trace_line")" -gt 45 ]; then
    pass "trace: a link as the trace stays, the file it leads to is rotated"
else
    fail "trace: a link as the trace: status $trace_status, output $(cat "$trace_out"):"
    cat "$trace_err"
    ls -l "$trace_dir" "$trace_dir/real"
fi

# A viewer that holds the file without delete sharing: the rotation fails, and
# the file keeps every line.
held=$trace_dir/held.log
VESK_TRACE=$(windows_path "$held") trace_client lines 1
# hold_start FILE [HOW]: vesk-trace-client.exe holds FILE (see its hold mode)
# until hold_stop, however long a busy machine takes to start the writer;
# sets holding (1 once it holds the file).
hold_start() {
    # Emptied here, not by the job's redirection: the wait below must not take
    # the last holder's word for this one's.
    : >"$other_out"
    (cd "$bin" && VESK_TRACE=$(windows_path "$1") exec timeout $wine_timeout \
        wine ./vesk-trace-client.exe hold $((wine_timeout * 1000)) ${2:+"$2"} </dev/null \
        >"$other_out" 2>&1) &
    viewer=$!
    holding=0
    for _ in $(seq 100); do
        grep -q holding "$other_out" 2>/dev/null && { holding=1; break; }
        kill -0 $viewer 2>/dev/null || break
        sleep 0.1
    done
}
hold_stop() {
    kill $viewer 2>/dev/null
    wait $viewer 2>/dev/null
}
hold_start "$held"
VESK_TRACE=$(windows_path "$held") VESK_TRACE_MAX=4096 trace_client lines 300
hold_stop
held_lines=$(grep -cE "$trace_line" "$held")
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = -13 ] && [ "$(wc -l <"$trace_err")" -eq 1 ] \
    && grep -q "cannot rotate the trace file" "$trace_err" && [ ! -e "$held.1" ] \
    && [ "$held_lines" -gt 45 ] && whole_lines "$held" "$trace_line"; then
    pass "trace: a file held open by a viewer is kept whole ($held_lines lines), said once"
else
    fail "trace: a file held open by a viewer: status $trace_status, output $(cat "$trace_out"), $held_lines lines:"
    cat "$trace_err" "$other_out"
fi

# A viewer that follows the file, sharing deleting too: the file it holds is
# moved aside at the first rotation and is the older generation to replace at
# the second. Windows replaces no open file, and one deleted keeps its name
# until its last handle is closed; tracing goes on across every rotation, and
# nothing is left beside the two generations once the viewer lets go.
followed=$trace_dir/followed/trace.log
mkdir -p "$(dirname "$followed")"
VESK_TRACE=$(windows_path "$followed") trace_client lines 1
hold_start "$followed" delete
# About 65 bytes a line: four rotations at the cap of 4096, then an end mark.
VESK_TRACE=$(windows_path "$followed") VESK_TRACE_MAX=4096 trace_client lines 300 end-mark
followed_line="$trace_line|^[0-9]+ - end-mark result openSerial .*"
hold_stop
for _ in $(seq 50); do
    [ "$(ls "$(dirname "$followed")" | wc -l)" -le 2 ] && break
    sleep 0.1
done
left=$(ls "$(dirname "$followed")" | tr '\n' ' ')
if [ $holding = 1 ] && [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = 1 ] && [ ! -s "$trace_err" ] \
    && [ "$left" = "trace.log trace.log.1 " ] && whole_lines "$followed" "$followed_line" \
    && whole_lines "$followed.1" "$trace_line" && [ "$(stat -c %s "$followed.1")" -gt 3500 ] \
    && tail -n 1 "$followed" | grep -q ' end-mark result openSerial '; then
    pass "trace: a viewer that follows the file (sharing deleting) is traced past every rotation"
else
    fail "trace: a viewer that follows the file: holding $holding, status $trace_status," \
        "output $(cat "$trace_out"), files $left:"
    cat "$trace_err" "$other_out"
fi

# A lock kept by another program (the append's byte, or every byte of the
# file): the lines go missing, said once and by the trace's state, and a traced
# call costs no more than about twice what it costs without the holder. The
# calls in the same time, with and without it, tell: each call that waited the
# whole bound for the lock takes over 50 times longer.
locked=$trace_dir/locked.log
VESK_TRACE=$(windows_path "$locked") trace_client count 1000 free
calls_free=$(head -n 1 "$trace_out")
if [ $trace_status -ne 0 ] || [ "$(sed -n 2p "$trace_out")" != 1 ] || [ -s "$trace_err" ]; then
    fail "trace: calls without a holder: status $trace_status, output $(cat "$trace_out"):"
    cat "$trace_err"
fi
for how in append all; do
    hold_start "$locked" $how
    VESK_TRACE=$(windows_path "$locked") trace_client count 1000 $how
    hold_stop
    calls=$(head -n 1 "$trace_out")
    if [ $holding = 1 ] && [ $trace_status -eq 0 ] && [ "$(sed -n 2p "$trace_out")" = 2 ] \
        && [ "$(wc -l <"$trace_err")" -eq 1 ] && grep -q "keeps it locked; lines are being lost" "$trace_err" \
        && [ $((calls * 4)) -ge "${calls_free:-0}" ]; then
        pass "trace: a lock kept on $how by another program: $calls calls in 1 s ($calls_free without), lines lost"
    else
        fail "trace: a lock kept on $how by another program: holding $holding, status $trace_status," \
            "$calls calls in 1 s ($calls_free without), output $(cat "$trace_out"):"
        cat "$trace_err" "$other_out"
    fi
done

# Once the program lets go, the lines come again within the same process.
: >"$locked"
rm -f "$trace_dir/let-go"
hold_start "$locked" append
# Emptied first: the checks above left "lines are being lost" in it.
: >"$trace_err"
(cd "$bin" && VESK_TRACE=$(windows_path "$locked") exec timeout $wine_timeout \
    wine ./vesk-trace-client.exe wait "$(windows_path "$trace_dir/let-go")" 3 </dev/null \
    >"$trace_out" 2>"$trace_err") &
waiter=$!
for _ in $(seq $((wine_timeout * 10))); do
    grep -q "lines are being lost" "$trace_err" 2>/dev/null && break
    kill -0 $waiter 2>/dev/null || break
    sleep 0.1
done
hold_stop
touch "$trace_dir/let-go"
wait $waiter
waiter_status=$?
if [ $holding = 1 ] && [ $waiter_status -eq 0 ] && grep -q "lines are being lost" "$trace_err" \
    && [ "$(grep -cE "$trace_line" "$locked")" -eq 3 ] && whole_lines "$locked" "$trace_line"; then
    pass "trace: once the lock is let go, the lines come again"
else
    fail "trace: after the lock was let go: holding $holding, status $waiter_status," \
        "$(grep -cE "$trace_line" "$locked") lines:"
    cat "$trace_err" "$other_out"
fi

# A piece that another program's full disk left at the end is never continued:
# the first line starts on a line of its own.
pieced=$trace_dir/pieced.log
piece='4711 - - result getHo'
printf '%s' "$piece" >"$pieced"
VESK_TRACE=$(windows_path "$pieced") trace_client lines 3
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = 1 ] && [ "$(head -n 1 "$pieced")" = "$piece" ] \
    && [ "$(wc -l <"$pieced")" -eq 4 ] && [ "$(tail -n +2 "$pieced" | grep -cE "$trace_line")" -eq 3 ]; then
    pass "trace: a piece left at the end of the file stays a line of its own"
else
    fail "trace: a piece left at the end of the file: status $trace_status, output $(cat "$trace_out"):"
    cat "$trace_err"
    head -n 3 "$pieced"
fi
