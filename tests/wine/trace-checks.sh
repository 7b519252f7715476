# The library's trace file under Wine, sourced by scripts/test-windows.sh once
# Wine runs (uses its bin, work, wine_timeout, pass and fail). Each client is a
# process of its own, since the library reads VESK_TRACE once.

trace_dir=$work/trace
trace_out=$trace_dir/client.out
trace_err=$trace_dir/client.err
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

# Two programs into one file: whole lines, both followed to each new generation.
shared=$trace_dir/shared.log
other_out=$trace_dir/other.out
(cd "$bin" && VESK_TRACE=$(windows_path "$shared") VESK_TRACE_MAX=16K timeout $wine_timeout \
    wine ./vesk-trace-client.exe for 3000 B </dev/null >"$other_out" 2>&1) &
other=$!
VESK_TRACE=$(windows_path "$shared") VESK_TRACE_MAX=16K trace_client for 3000 A
wait $other
other_status=$?
# The missing port's line ends with the reason Windows gave (os=N).
shared_line='^[0-9]+ - (end-)?[AB] result openSerial -2 no such serial port os=[0-9]+$'
size_now=$(stat -c %s "$shared" 2>/dev/null || echo 0)
size_older=$(stat -c %s "$shared.1" 2>/dev/null || echo 0)
if [ $trace_status -eq 0 ] && [ $other_status -eq 0 ] && [ ! -s "$trace_err" ] \
    && [ "$size_older" -gt 8192 ] && [ "$size_older" -le 16584 ] && [ "$size_now" -le 16584 ] \
    && whole_lines "$shared" "$shared_line" && whole_lines "$shared.1" "$shared_line" \
    && [ "$(cat "$shared" "$shared.1" | grep -c ' end-[AB] ')" -eq 2 ]; then
    pass "trace: two programs share one file (whole lines, rotated, both followed: $size_older + $size_now bytes)"
else
    fail "trace: two programs sharing one file: status $trace_status/$other_status, sizes $size_older + $size_now:"
    cat "$trace_err" "$other_out"
    grep -vE "$shared_line" "$shared" "$shared.1" | head -5
fi

# A viewer that holds the file without delete sharing: the rotation fails, and
# the file keeps every line.
held=$trace_dir/held.log
VESK_TRACE=$(windows_path "$held") trace_client lines 1
# It holds the file until it is ended here, once the writer is done, however
# long a busy machine takes to start that writer.
(cd "$bin" && VESK_TRACE=$(windows_path "$held") exec timeout $wine_timeout \
    wine ./vesk-trace-client.exe hold $((wine_timeout * 1000)) </dev/null >"$other_out" 2>&1) &
viewer=$!
for _ in $(seq 100); do
    grep -q holding "$other_out" 2>/dev/null && break
    sleep 0.1
done
VESK_TRACE=$(windows_path "$held") VESK_TRACE_MAX=4096 trace_client lines 300
kill $viewer 2>/dev/null
wait $viewer 2>/dev/null
held_lines=$(grep -cE "$trace_line" "$held")
if [ $trace_status -eq 0 ] && [ "$(cat "$trace_out")" = -13 ] && [ "$(wc -l <"$trace_err")" -eq 1 ] \
    && grep -q "cannot rotate the trace file" "$trace_err" && [ ! -e "$held.1" ] \
    && [ "$held_lines" -gt 45 ] && whole_lines "$held" "$trace_line"; then
    pass "trace: a file held open by a viewer is kept whole ($held_lines lines), said once"
else
    fail "trace: a file held open by a viewer: status $trace_status, output $(cat "$trace_out"), $held_lines lines:"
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
