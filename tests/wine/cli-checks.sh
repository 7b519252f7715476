# vesk-cli.exe under Wine, sourced by scripts/test-windows.sh once Wine runs with
# the simulators on COM3 and COM12 (uses its bin, work, wine_timeout, the
# simulator helpers of scripts/wine-env.sh, pass, fail). Leaves cli() defined
# for the caller's later checks.

cli_out=$work/cli.out
cli_err=$work/cli.err
# cli ARGS...: runs vesk-cli.exe under Wine; sets cli_status, output in $cli_out/$cli_err.
# cli_env, when set, is the environment it adds (NAME=VALUE words).
cli_env=()
cli() {
    (cd "$bin" && timeout $wine_timeout env ${cli_env[@]+"${cli_env[@]}"} wine ./vesk-cli.exe "$@" \
        </dev/null >"$cli_out" 2>"$cli_err")
    cli_status=$?
    # Wine writes text output with CR LF.
    sed -i 's/\r$//' "$cli_out" "$cli_err"
}

expect_output() {
    local what=$1 expected=$2
    if [ "$cli_status" -eq 0 ] && [ "$(cat "$cli_out")" = "$expected" ]; then
        pass "$what"
    else
        fail "$what: status $cli_status, output:"
        cat "$cli_out" "$cli_err"
    fi
}

expect_failure() {
    local what=$1 status=$2 text=$3
    if [ "$cli_status" -eq "$status" ] && grep -qF "$text" "$cli_err"; then
        pass "$what"
    else
        fail "$what: status $cli_status (expected $status), stderr:"
        cat "$cli_err"
    fi
}

echo "-- vesk-cli.exe under Wine"
cli list
# Wine may add COM1 for the host's serial port: check ours, whole lines, in natural order.
if [ "$cli_status" -eq 0 ] && [ "$(grep -xE 'COM3|COM9|COM12' "$cli_out" | tr '\n' ' ')" = "COM3 COM9 COM12 " ]; then
    pass "list: $(tr '\n' ' ' <"$cli_out")"
else
    fail "list: status $cli_status, output:"
    cat "$cli_out" "$cli_err"
fi

# -v: the same lines as the plain list, for Wine's device records say nothing
# of its ports (each line is the name alone); no port is opened.
plain_list=$(cat "$cli_out")
cli list -v
if [ "$cli_status" -eq 0 ] && [ "$(cat "$cli_out")" = "$plain_list" ]; then
    pass "list -v: $(tr '\n' ' ' <"$cli_out")"
else
    fail "list -v: status $cli_status, output:"
    cat "$cli_out" "$cli_err"
fi

cli info COM3
expect_output "info COM3" "port: COM3
position: 3
firmware: FW 3.1.4-win
serial: WIN-A-0003"

cli info COM12
expect_output "info COM12 (needs the \\\\.\\ prefix)" "port: COM12
position: 12
firmware: FW 12.0.0
serial: WIN-B-0012"

# Output that cannot be written is an error of its own (exit 7), as on Linux:
# a full disk, and a closed standard output.
for command in "info COM3" "list"; do
    for streams in ">/dev/full" ">&-"; do
        (cd "$bin" && eval "timeout $wine_timeout wine ./vesk-cli.exe $command </dev/null $streams" \
            2>"$cli_err")
        cli_status=$?
        expect_failure "$command $streams: the output cannot be written (exit 7)" 7 \
            "vesk-cli: cannot write the output"
    done
done

cli info COM7
expect_failure "info COM7: no such port (exit 2)" 2 "no such serial port"

cli info COM9
expect_failure "info COM9: listed, but no serial line behind it (exit 2)" 2 "no such serial port"

# ---- Names outside the system's code page (Wine's here is 1252): taken as
# UTF-16, a trace's name and its missing folders are made as given, and a port
# name is named as given, never turned into a look-alike (ＣＯＭ３ is not COM3).
names=$work/cli-names
while IFS='|' read -r what name; do
    rm -rf "$names"
    mkdir -p "$names"
    cli --trace "$(wine_unix_path "$names/$name")" info COM3
    if [ "$cli_status" -eq 0 ] && [ ! -s "$cli_err" ] \
        && grep -q ' result closeSerial 0 success' "$names/$name" 2>/dev/null; then
        pass "--trace $what: traced into $name"
    else
        fail "--trace $what: status $cli_status, made: $(cd "$names" && find . | tr '\n' ' '); stderr:"
        cat "$cli_err"
    fi
done <<EOT
a Polish name|Łódź.log
a Chinese name|追踪.log
folders that are not there yet|new folder/sub/trace.log
new folders with Chinese names|新 文件夹/子/trace.log
EOT
rm -rf "$names"
# The same for a serial number to store: one with no exact form in the code
# page is not sent (exit 1), so the device keeps its own.
while IFS='|' read -r command status message; do
    cli $command
    if [ "$cli_status" -eq "$status" ] && [ "$(cat "$cli_err")" = "$message" ]; then
        pass "$command: exit $status, $message"
    else
        fail "$command: status $cli_status (expected $status), output: $(cat "$cli_out" "$cli_err")"
    fi
done <<EOT
info ＣＯＭ３|2|vesk-cli: ＣＯＭ３: no such serial port
info 端口|2|vesk-cli: 端口: no such serial port
serial COM3 --set 编号|1|vesk-cli: serial number: invalid argument
serial COM3 --set ＳＮ１|1|vesk-cli: serial number: invalid argument
EOT
cli serial COM3
expect_output "serial COM3: kept after the refused ones" "WIN-A-0003"

# ---- A watch whose reader has gone ends (exit 7) at its next line and puts
# the port back: head takes one line, then the device moves.
watch_status=$work/watch.status
rm -f "$watch_status"
# Emptied here, not by the job's redirection: the wait below must not take an
# earlier command's output for the watch's first line.
: >"$cli_out"
( (cd "$bin" && timeout $wine_timeout wine ./vesk-cli.exe watch COM3 </dev/null 2>"$cli_err") \
    | head -n 1 >"$cli_out"
    echo "${PIPESTATUS[0]}" >"$watch_status") &
watch_pid=$!
for _ in $(seq $((wine_timeout * 10))); do
    [ -s "$cli_out" ] && break
    sleep 0.1
done
sim_command simcom3 "pos 4" || fail "pos 4"
wait $watch_pid
if [ "$(cat "$watch_status")" = 7 ] && grep -qxF "vesk-cli: cannot write the output: Broken pipe" \
    <(tr -d '\r' <"$cli_err"); then
    pass "watch COM3 | head -n 1: the closed pipe ends the watch (exit 7)"
else
    fail "watch COM3 | head -n 1: status $(cat "$watch_status"), output $(cat "$cli_out"), stderr: $(cat "$cli_err")"
fi
cli info COM3
if [ "$cli_status" -eq 0 ] && grep -qx 'position: 4' "$cli_out"; then
    pass "info COM3 right after that watch: the port is free"
else
    fail "info COM3 after the watch on a closed pipe: status $cli_status, $(cat "$cli_out" "$cli_err")"
fi
sim_command simcom3 "pos 3" || fail "pos 3"
# A trace named as a port with a colon and anything after it opens the port:
# refused by name (COM9 leads to /dev/null, so nothing can hang), with one line,
# and the command goes on.
for trace_name in 'COM9:NUL' 'com9:anything'; do
    cli --trace "$trace_name" list
    if [ "$cli_status" -eq 0 ] && grep -qx COM3 "$cli_out" && [ "$(wc -l <"$cli_err")" -eq 1 ] \
        && grep -q "only NUL takes a trace; tracing is off" "$cli_err"; then
        pass "--trace $trace_name list: refused with one line, the ports listed"
    else
        fail "--trace $trace_name list: status $cli_status, output $(tr '\n' ' ' <"$cli_out"), stderr:"
        cat "$cli_err"
    fi
done

# Another program took the name of COM3's claim for a mutex: the port is busy.
# It holds the name until its input, a FIFO held open here, ends.
squat_dir=$work/squat
rm -rf "$squat_dir"
mkdir -p "$squat_dir"
mkfifo "$squat_dir/input"
exec {squat_fd}<>"$squat_dir/input"
(cd "$bin" && exec timeout $wine_timeout wine ./vesk-port-holder.exe --squat COM3 \
    <"$squat_dir/input" >"$squat_dir/output" 2>&1 {squat_fd}>&-) &
squat_pid=$!
for _ in $(seq $((wine_timeout * 10))); do
    grep -q '^squat' "$squat_dir/output" 2>/dev/null && break
    kill -0 $squat_pid 2>/dev/null || break
    sleep 0.1
done
if grep -q '^squat 0' "$squat_dir/output"; then
    cli info COM3
    expect_failure "info COM3 while another program has its claim's name for a mutex: busy (exit 2)" \
        2 "serial port busy"
else
    fail "no program took COM3's claim name: $(tr -d '\r' <"$squat_dir/output")"
fi
exec {squat_fd}>&-
wait $squat_pid

sim_command simcom3 "silent on" || fail "silent on"
t0=$(date +%s%N)
cli info COM3
ms=$((($(date +%s%N) - t0) / 1000000))
expect_failure "info on a silent COM3: not a device (exit 3), ${ms} ms" 3 "no VESK device answers"
if [ "$ms" -gt 2000 ]; then
    fail "info on a silent device took $ms ms"
fi
sim_command simcom3 "silent off" || fail "silent off"

# ---- A Chinese system: Wine takes the ANSI code page from the Unix locale, so
# zh_CN.UTF-8 makes it 936 (GBK). That locale is built here from the C
# library's sources, once per build folder, into a private folder.
cli_locale=$work/locale
if [ ! -f "$cli_locale/zh_CN.UTF-8/LC_CTYPE" ]; then
    rm -rf "$cli_locale.part"
    mkdir -p "$cli_locale.part"
    localedef -i zh_CN -f UTF-8 "$cli_locale.part/zh_CN.UTF-8" >"$work/localedef.log" 2>&1
    [ -f "$cli_locale.part/zh_CN.UTF-8/LC_CTYPE" ] && rm -rf "$cli_locale" && mv "$cli_locale.part" "$cli_locale"
fi

# gbk TEXT: the text in the code page a Chinese Windows gives the library.
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# zh_cli ARGS...: cli on a Chinese system.
zh_env=(LOCPATH="$cli_locale" LC_ALL=zh_CN.UTF-8)
zh_cli() {
    cli_env=("${zh_env[@]}")
    cli "$@"
    cli_env=()
}

# A device on COM5 whose texts are Chinese, in the device's (and system's) code page.
zh_firmware='固件 2.0 版'
zh_serial='编号-甲001'
if [ ! -f "$cli_locale/zh_CN.UTF-8/LC_CTYPE" ]; then
    fail "no zh_CN.UTF-8 locale for the code page checks (localedef: $(tail -n 3 "$work/localedef.log"))"
elif sim_start C simcom5 COM5 "$(gbk "$zh_serial")" "$(gbk "$zh_firmware")" 5; then
    # Windows programs started later need not carry these bytes in their environment.
    unset VESK_SIM_C_SERIAL VESK_SIM_C_FIRMWARE
    zh_info="port: COM5
position: 5
firmware: $zh_firmware
serial: $zh_serial"

    # Redirected, the output is UTF-8 whatever the code page, as on Linux.
    zh_cli info COM5
    expect_output "info COM5 on a Chinese system, to a file: UTF-8" "$zh_info"

    # Redirected, standard error is UTF-8 too, the library's line about the
    # trace included (its name and the system's reason in Chinese).
    printf 'a file' >"$work/cli-file"
    zh_trace="$(wine_unix_path "$work/cli-file")\\追踪.log"
    zh_cli --trace "$zh_trace" info 端口
    if [ "$cli_status" -eq 2 ] && iconv -f UTF-8 -t UTF-8 "$cli_err" >/dev/null 2>&1 \
        && grep -q "^veskLibrary: cannot open the trace file ${zh_trace//\\/\\\\}: .*; tracing is off\$" "$cli_err" \
        && grep -qxF "vesk-cli: 端口: no such serial port" "$cli_err"; then
        pass "stderr on a Chinese system, to a file: UTF-8 throughout"
    else
        fail "stderr on a Chinese system, to a file: status $cli_status, stderr (as UTF-8, then as GBK):"
        cat "$cli_err"
        iconv -f GBK -t UTF-8 "$cli_err"
    fi

    # A console gets the characters themselves; Wine draws them on its pseudo-terminal
    # in the Unix locale's encoding, with cursor moves for spaces, taken out here.
    # The trace's folder is a file, as above, named from the program's folder
    # (a relative name has no blanks for the command line of script).
    console_trace=$(realpath --relative-to="$bin" "$work/cli-file" | tr / '\\')\\追踪.log
    (cd "$bin" && timeout $wine_timeout env "${zh_env[@]}" \
        script -qec "wine ./vesk-cli.exe --trace '$console_trace' info COM5" /dev/null \
        </dev/null >"$cli_out" 2>"$cli_err")
    cli_status=$?
    screen=$(perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$cli_out")
    # The library's line about the trace (its folder is a file) is on it too,
    # wrapped where it is longer than the terminal.
    if [ $cli_status -eq 0 ] && grep -qxF "firmware: $zh_firmware" <<<"$screen" \
        && grep -qxF "serial: $zh_serial" <<<"$screen" \
        && tr -d '\n' <<<"$screen" | grep -qF "veskLibrary: cannot open the trace file $console_trace: "; then
        pass "info COM5 on a Chinese system, in a console: the texts as written, the library's too"
    else
        fail "info COM5 on a Chinese system, in a console: status $cli_status, screen:"
        echo "$screen"
        cat "$cli_err"
    fi

    # Bytes that are no character of the code page, and control bytes, are shown
    # as \xNN, the rest of the text as it is: the serial number set on the device,
    # then what info shows.
    while IFS='|' read -r what serial shown; do
        serial=$(printf '%b' "$serial")
        if sim_command simcom5 "serial $serial"; then
            zh_cli info COM5
            expect_output "info COM5 on a Chinese system: $what" "${zh_info%serial: *}serial: $shown"
        else
            fail "the simulator on COM5 took no serial number for: $what"
        fi
    done <<EOT
a lone lead byte at the end|$(gbk 编号)\\x81|编号\\x81
a lead byte before a space|\\x81 $(gbk 甲)|\\x81 甲
control bytes|\\x1b[2J$(gbk 甲)\\x07|\\x1b[2J甲\\x07
EOT

    # ---- A port another program holds, and a watch ended by Ctrl-C. Wine turns
    # SIGINT to a console program into the console's Ctrl-C event.
    watch_out=$work/watch.out
    watch_trace=$work/watch.trace
    rm -f "$watch_out" "$watch_trace"
    (cd "$bin" && exec wine ./vesk-cli.exe --trace "$(wine_unix_path "$watch_trace")" watch COM5 \
        </dev/null >"$watch_out" 2>&1) &
    watch_pid=$!
    for _ in $(seq $((wine_timeout * 10))); do
        grep -q '^position: 5' "$watch_out" 2>/dev/null && break
        kill -0 $watch_pid 2>/dev/null || break
        sleep 0.1
    done
    if grep -q '^position: 5' "$watch_out"; then
        cli info COM5
        expect_failure "info COM5 while watch holds it: busy (exit 2)" 2 "serial port busy"
    else
        fail "watch COM5 shows no position: $(tr -d '\r' <"$watch_out")"
    fi
    kill -INT $watch_pid 2>/dev/null
    for _ in $(seq $((wine_timeout * 10))); do
        kill -0 $watch_pid 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $watch_pid 2>/dev/null; then
        kill -KILL $watch_pid
        fail "watch COM5 did not end on Ctrl-C within $wine_timeout s"
    fi
    wait $watch_pid
    watch_status=$?
    # Closed by the program itself: the trace ends with the port put back.
    if [ $watch_status -eq 0 ] && [ "$(tail -n 2 "$watch_trace" | sed 's/\r$//; s/^[0-9]* //')" = "1 COM5 close
1 COM5 result closeSerial 0 success" ]; then
        pass "watch COM5 ended by Ctrl-C: exit 0, the port closed"
    else
        fail "watch COM5 ended by Ctrl-C: status $watch_status, output $(tr -d '\r' <"$watch_out"), trace ends:"
        tail -n 3 "$watch_trace"
    fi
    cli info COM5
    if [ "$cli_status" -eq 0 ]; then
        pass "info COM5 after the watch: the port is free"
    else
        fail "info COM5 after the watch: status $cli_status, stderr:"
        cat "$cli_err"
    fi
    # Later checks expect the ports of COM3 and COM12 alone in the list.
    wine_unmap_port COM5
fi
