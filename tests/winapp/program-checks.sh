# The Windows program under Wine, driven as a user would: real mouse and
# keyboard input through the X server, screenshots, and a test-only build of
# the program (VESK-probe.exe) that reports what its windows show.
#
# Sourced by scripts/test-windows.sh once the library checks are done, inside
# its Wine session (wine-env.sh), with: root build bin work, pass/fail, the
# simulator simcom3 on COM3, and wine_timeout.

app_dir=$build/install # what cmake --install lays out
probe_dir=$work/probe-app # the same folder with the reporting build beside it
. "$root/tests/winapp/program-driver.sh"

# ---- Setting up the ports and the screen --------------------------------------
echo "-- the program under Wine (VESK.exe and its window tests)"
# No port without a line behind it here.
wine_unmap_port COM9
# The library tests unplugged COM12's device: a fresh one takes its place.
# COM3's device gets back the serial number it started with.
sim_command simcom3 "serial WIN-A-0003" || fail "resetting COM3's serial number"
sim_start B2 simcom12b COM12 WIN-B-0012 "FW 12.0.0" 12 || fail "second simulator for COM12"
x_screen_start || fail "virtual X screen"
wine_restart || fail "wine restart with a display"
: >"$program_log"
gui_ready=$SECONDS
# Wine adds the host's own serial ports (COM1 for /dev/ttyS0, ...) beside ours,
# and cannot be kept from it: the list checks leave those out.
host_ports=$(for link in "$WINEPREFIX"/dosdevices/com*; do
    case $(readlink "$link") in /dev/ttyS* | /dev/ttyUSB* | /dev/ttyACM*)
        basename "$link" | tr 'a-z' 'A-Z' ;;
    esac
done | jq -R . | jq -sc .)
[ "$host_ports" = "[]" ] || echo "   Wine's ports for the host's serial lines, left out of the list checks: $host_ports"

# ---- Window tests, cross-built, against the scripted library --------------------
# One line per test function, as the test command counts them.
run_window_test() {
    local test=$1 report=$work/$1.txt status
    shift
    rm -f "$report"
    (cd "$bin" && timeout 300 wine ./vesk-window-tests.exe "$test" "$@" \
        -o "$(wine_unix_path "$report"),txt" </dev/null >>"$program_log" 2>&1)
    status=$?
    sed -i 's/\r$//' "$report" 2>/dev/null
    sed -n "s/^PASS   : \(.*\)$/ok:   $test \1/p" "$report" \
        | grep -v '::initTestCase()\|::cleanupTestCase()'
    sed -n "s/^FAIL!  : \(.*\)/FAIL: $test \1/p" "$report"
    sed -n "s/^SKIP   : \(.*\)/skip: $test \1/p" "$report"
    local failed
    failed=$(grep -c '^FAIL!  : ' "$report" 2>/dev/null || true)
    failures=$((failures + ${failed:-0}))
    skipped_here=$(grep -c '^SKIP   : ' "$report" 2>/dev/null || true)
    skips=$((skips + ${skipped_here:-0}))
    if [ $status -ne 0 ] || ! grep -q '^Totals: [0-9]* passed, 0 failed' "$report" 2>/dev/null; then
        fail "$test under Wine (status $status):"
        cat "$report" 2>/dev/null | grep -v '^PASS'
    fi
}
run_window_test tst_devicechangemessage
run_window_test tst_winfilter
run_window_test tst_devdebugwidget
run_window_test tst_failurereason
run_window_test tst_startup
run_window_test tst_veskwidget
run_window_test tst_notices
run_window_test tst_windowdrag
run_window_test tst_portcombobox
tests_done=$SECONDS

# drag_title DX DY: holds the left button on the title bar and moves the
# pointer 20 times by (DX, DY) display pixels, paced as a hand moves it (at 96
# DPI, where these are the window's units); the window must follow it.
drag_title() {
    local x y fx fy steps=()
    read -r fx fy <<<"$(state_get '.main.rect[0:2] | map(tostring) | join(" ")')"
    read -r x y <<<"$(state_get '.main as $s | "\((($s.rect[0] + 200) * $s.dpr) | floor) \((($s.rect[1] + 20) * $s.dpr) | floor)"')"
    for _ in $(seq 20); do
        steps+=(sleep 0.01 mousemove_relative -- "$1" "$2")
    done
    xdotool mousemove "$x" "$y" mousedown 1 "${steps[@]}" mouseup 1
    check "title bar dragged in 20 steps of ($1, $2): the window followed the pointer" \
        ".main.rect[0] == $((fx + 20 * $1)) and .main.rect[1] == $((fy + 20 * $2))"
}

# devicechange arrival|removal COMn | ...: a broadcast as Windows sends it.
devicechange() {
    (cd "$bin" && timeout $wine_timeout wine ./vesk-devicechange.exe "$@" </dev/null >>"$program_log" 2>&1)
}

# ---- The reporting build: start-up, English, -debug, version --------------------
rm -rf "$probe_dir"
cp -r "$app_dir" "$probe_dir" && cp "$bin/VESK-probe.exe" "$probe_dir/"
layout=$work/layout.json

if prog_start "$probe_dir" VESK-probe.exe VESK0; then
    pass "window titled VESK0 appears"
    check "version label 1.0.1.0 from the version record" \
        '.version == "1.0.1.0" and .main.widgets.label_appVersion.text == "1.0.1.0"'
    check "Chinese texts without config.ini, debug button hidden" \
        '.main.widgets.pushButton_openDevice.text == "连接设备" and .main.widgets.pushButton_debug.visible == false'
    check "650x310 at 96 DPI, no text clipped" \
        '.main.dpr == 1 and .main.rect[2] == 650 and .main.rect[3] == 310 and (.main.clipped | length) == 0'
    check "the shipped font.ttf is the application font" '.font == "WenQuanYi Micro Hei"'
    cp "$state" "$layout"
    prog_stop
else
    fail "no window titled VESK0 (log: $program_log)"
fi

printf '[Language]\r\nLANGUAGE=EN\r\n' >"$probe_dir/config.ini"
# With a trace asked for that cannot be written (a folder): the window says so.
if VESK_TRACE=$(windows_path "$probe_dir") prog_start "$probe_dir" VESK-probe.exe VESK; then
    check "config.ini [Language] LANGUAGE=EN: English texts" \
        '.main.title == "VESK" and .main.widgets.pushButton_openDevice.text == "Connect"'
    check "VESK_TRACE naming a folder: said in the message line" \
        '.main.widgets.label_message.text == "Trace file cannot be written"'
    prog_stop
else
    fail "English: no window titled VESK"
fi
rm -f "$probe_dir/config.ini"

# ---- The trace asked for on the command line, over an inherited VESK_TRACE -------
# Into a folder not made yet, named outside the local code page.
trace_app=$work/trace-app
rm -rf "$trace_app"
mkdir -p "$trace_app"
app_trace="$trace_app/追踪 new/vesk-trace.log"
if VESK_TRACE=$(windows_path "$trace_app/inherited.log") prog_start "$probe_dir" VESK-probe.exe VESK0 \
    -debug --trace "$(windows_path "$app_trace")"; then
    check "-debug --trace FILE: debug button shown, nothing said" \
        '.main.widgets.pushButton_debug.visible == true and .main.widgets.label_message.text == ""'
    click pushButton_refreshDevList
    for _ in $(seq $((react_timeout * 10))); do
        grep -q ' result listPorts ' "$app_trace" 2>/dev/null && break
        sleep 0.1
    done
    if grep -q ' result listPorts ' "$app_trace" 2>/dev/null && [ ! -e "$trace_app/inherited.log" ]; then
        pass "-debug --trace FILE: the refresh is traced into FILE (its folder '追踪 new' made)," \
            "not into the inherited VESK_TRACE"
    else
        fail "-debug --trace FILE: $(ls -AR "$trace_app" | tr '\n' ' '); FILE holds: $(head -c 300 "$app_trace" 2>&1)"
    fi
    prog_stop
else
    fail "-debug --trace FILE: no window titled VESK0"
fi
if prog_start "$probe_dir" VESK-probe.exe VESK0 --trace; then
    check "--trace without a file: said in the message line" \
        '.main.widgets.label_message.text == "--trace 缺少文件名"'
    prog_stop
else
    fail "--trace without a file: no window titled VESK0"
fi

# A trace named as a port with a colon and anything after it opens the port
# (COM8 leads to /dev/null here, so nothing can hang): refused by name, with
# the library's one line, and said in the message line.
ln -sfn /dev/null "$WINEPREFIX/dosdevices/com8"
said_before=$(grep -c "only NUL takes a trace; tracing is off" "$program_log")
if prog_start "$probe_dir" VESK-probe.exe VESK0 --trace 'COM8:NUL'; then
    check "--trace COM8:NUL (a port in disguise): refused, said in the message line" \
        '.main.widgets.label_message.text == "跟踪文件无法写入"'
    prog_stop
    if [ "$(grep -c "only NUL takes a trace; tracing is off" "$program_log")" -eq $((said_before + 1)) ]; then
        pass "--trace COM8:NUL: the library's one line says tracing is off"
    else
        fail "--trace COM8:NUL: the library said: $(tail -n 3 "$program_log")"
    fi
else
    fail "--trace COM8:NUL: no window titled VESK0"
fi
rm -f "$WINEPREFIX/dosdevices/com8"

# ---- A damaged font.ttf, as an interrupted unzip or a broken copy leaves it -------
# The font code of Qt on Windows trusts the file's table directory: the program
# must take such a file for a missing one and run on the system font.
# put_be32 FILE OFFSET VALUE: four bytes written in place, big-endian.
put_be32() {
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 >> 24 & 255)) $(($3 >> 16 & 255)) \
        $(($3 >> 8 & 255)) $(($3 & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# damage_font KIND FONT OUT; a single font is put in a collection of one first.
damage_font() {
    local kind=$1 font=$2 out=$3 size dir
    size=$(stat -c %s "$font")
    case $kind in
    cut400) head -c 400 "$font" >"$out" && return ;;
    half) head -c $((size / 2)) "$font" >"$out" && return ;;
    esac
    if [ "$(head -c 4 "$font")" = ttcf ]; then
        cp "$font" "$out"
    else
        { printf 'ttcf\x00\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x10' && cat "$font"; } >"$out"
    fi
    case $kind in
    fonts) put_be32 "$out" 8 $((0x7fffffff)) ;;
    offset) put_be32 "$out" 12 $((size + 4096)) ;;
    tables) # the first font's table count, in its first two bytes
        dir=$(od -An -tu1 -j12 -N4 "$out" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
        printf '\xff\xff' | dd of="$out" bs=1 seek=$((dir + 4)) conv=notrunc status=none ;;
    esac
}
for damage in cut400 half fonts offset tables; do
    damage_font "$damage" "$app_dir/font.ttf" "$probe_dir/font.ttf"
    if prog_start "$probe_dir" VESK-probe.exe VESK0 && state_wait '.main.visible == true' \
        && kill -0 "$prog_pid" 2>/dev/null; then
        check "font.ttf damaged ($damage): the program runs on the system font" \
            '.font != "WenQuanYi Micro Hei" and .main.widgets.pushButton_openDevice.text == "连接设备"'
    else
        fail "font.ttf damaged ($damage): the program did not come up (log: $program_log)"
    fi
    prog_stop
done
cp "$app_dir/font.ttf" "$probe_dir/font.ttf"

# ---- End to end on COM3, with -debug ---------------------------------------------
if prog_start "$probe_dir" VESK-probe.exe VESK0 -debug; then
    check "-debug shows the debug button" '.main.widgets.pushButton_debug.visible == true'
    for step in "5 3" "-5 -3" "5 3" "-5 -3" "5 3"; do
        # shellcheck disable=SC2086 # two numbers
        drag_title $step
    done
    click pushButton_refreshDevList
    check "refresh lists COM3, COM12 in that order" \
        ".main.widgets.comboBox_deviceList.items - $host_ports == [\"COM3\", \"COM12\"]"
    pick_port COM3
    check "COM3 picked in the list" '.main.widgets.comboBox_deviceList.text == "COM3"'
    click pushButton_openDevice
    check "connect COM3: green lamp, position, firmware and serial of the device" \
        '(.main.widgets.label_state.styleSheet | test("greenPot")) and .main.widgets.label_pos.text == "当前位置：3"
         and .main.widgets.label_devVersion.text == "FW 3.1.4-win" and .main.widgets.label_serialNumber.text == "WIN-A-0003"'
    check "firmware and serial labels carry their whole text as tooltip" \
        '(.main.widgets.label_devVersion.toolTip | contains(">FW 3.1.4-win<"))
         and (.main.widgets.label_serialNumber.toolTip | contains(">WIN-A-0003<"))'
    check "connect COM3: the lamp's description says connected" \
        '.main.widgets.label_state.accessibleDescription == "已连接" and .main.widgets.label_message.toolTip == ""'
    sim_command simcom3 "pos 6"
    check "the position follows the device" '.main.widgets.label_pos.text == "当前位置：6"'

    # Port events as Windows broadcasts them, sent by a second program.
    devicechange arrival COM7
    check "arrival broadcast: message and list refreshed" \
        ".main.widgets.label_message.text == \"检测到串口设备插入\" and .main.widgets.comboBox_deviceList.items - $host_ports == [\"COM3\", \"COM12\"]"
    devicechange removal COM12
    check "removal of another port: still connected, list refreshed" \
        '(.main.widgets.label_state.styleSheet | test("greenPot")) and .main.widgets.label_message.text != "串口设备被移除"'
    devicechange nodes-changed
    devicechange volume-removal
    sleep 0.5
    check "broadcasts without a port record change nothing" '(.main.widgets.label_state.styleSheet | test("greenPot"))'
    devicechange removal COM3
    check "removal of the connected port: gray lamp and removal message" \
        '(.main.widgets.label_state.styleSheet | test("grayPot")) and .main.widgets.label_message.text == "串口设备被移除"
         and .main.widgets.pushButton_openDevice.enabled == true'
    # Reconnect, then the service window writes a new serial number.
    pick_port COM3
    click pushButton_openDevice
    check "reconnect after the removal" '(.main.widgets.label_state.styleSheet | test("greenPot"))'
    click pushButton_debug
    if state_wait '.service.visible == true'; then
        pass "debug button opens the service window"
        click lineEdit_serialNumber service
        xdotool key --delay 20 ctrl+a BackSpace
        xdotool type --delay 40 "WIN-GUI-77"
        check "serial number typed into the service window" '.service.widgets.lineEdit_serialNumber.text == "WIN-GUI-77"'
        click pushButton_writeSerial service
        check "service window: write succeeded" '.service.widgets.label_msg.text == "设置成功"'
        # Closed through its frame (the keyboard's close), it is only hidden,
        # and no longer covers the main window.
        xdotool key alt+F4
        check "service window closed by the user" '.service.visible == false and .main.visible == true'
    else
        fail "debug button did not open the service window"
    fi
    click pushButton_closeDevice
    check "disconnect: gray lamp" '(.main.widgets.label_state.styleSheet | test("grayPot")) and .main.widgets.label_message.text == "设备断开连接"'
    check "disconnect: the lamp's description says not connected" '.main.widgets.label_state.accessibleDescription == "未连接"'
    # The service window was told of the close: the library refuses its read,
    # and the message label gives the library's reason.
    click pushButton_debug
    if state_wait '.service.visible == true'; then
        click pushButton_readSerial service
        check "service window after disconnect: read refused, the reason on its message" \
            '.service.widgets.label_msg.text == "读取失败:-10" and .service.widgets.label_msg.toolTip == "设备句柄无效或已关闭"
             and .service.widgets.label_msg.accessibleDescription == "设备句柄无效或已关闭"'
    else
        fail "debug button did not open the service window again"
    fi
    prog_stop
    cli info COM3
    if grep -qx "serial: WIN-GUI-77" "$cli_out"; then
        pass "the device holds the serial number written in the service window"
    else
        fail "serial number after the service window's write:"
        cat "$cli_out" "$cli_err"
    fi
else
    fail "-debug: no window titled VESK0"
fi
e2e_done=$SECONDS

# ---- What Windows screen readers are served: names, roles, focus, announcements --
. "$root/tests/winapp/accessibility-checks.sh"
a11y_done=$SECONDS

# ---- The shipped VESK.exe: the form on screen, connect and removal --------------
if [ -f "$layout" ] && prog_start "$app_dir" VESK.exe VESK0; then
    cp "$layout" "$state" # where its widgets are: the same form as the reporting build
    read -r _ _ ww wh <<<"$(window_geometry)"
    [ "$ww x $wh" = "650 x 310" ] && pass "VESK.exe: window 650x310" || fail "VESK.exe: window ${ww}x${wh}, expected 650x310"
    sleep 1 # the compositor's first frames
    shot_when_lamp vesk-96dpi "$gray_lamp_rgb"
    check_form vesk-96dpi "$gray_lamp_rgb"
    windows_form=$(window_geometry)
    # The window did not move since the state was taken: clicks land on it.
    read -r wx wy _ _ <<<"$(window_geometry)"
    jq --argjson x "$wx" --argjson y "$wy" '.main.widgets |= map_values(.rect[0] += ($x - $m[0]) | .rect[1] += ($y - $m[1]))' \
        --argjson m "$(jq -c '.main.rect' "$layout")" "$layout" >"$state"
    click pushButton_refreshDevList
    sleep 0.5
    pick_port COM3
    click pushButton_openDevice
    shot_when_lamp vesk-connected "$green_lamp_rgb"
    check_lamp() {
        expect_colour "VESK.exe: $1" "$2" "$(widget_area label_state "$wx" "$wy" | sub_area 0.33 0.33 0.33 0.33)" "$3" "$lamp_tolerance"
    }
    check_lamp "lamp green after connect" vesk-connected "$green_lamp_rgb"
    devicechange removal COM3
    shot_when_lamp vesk-removed "$gray_lamp_rgb"
    check_lamp "lamp gray after COM3's removal" vesk-removed "$gray_lamp_rgb"
    prog_stop
else
    fail "VESK.exe: no window titled VESK0"
fi

# ---- The same form as the Linux build's, on the same screen ----------------------
# Compared in cells of about 25x31 pixels: the two systems draw the same font a
# little differently, but a missing, moved or recoloured part shows.
form_cells=26x10
form_tolerance=40 # of 255, the largest mean difference of one cell
if [ -n "${windows_form:-}" ] && [ -x "$host/bin/vesk" ]; then
    (cd "$host/bin" && QT_QPA_PLATFORM=xcb exec timeout 120 ./vesk </dev/null >>"$program_log" 2>&1) &
    prog_pid=$!
    prog_window=
    for i in $(seq $((window_timeout * 10))); do
        prog_window=$(xdotool search --onlyvisible --name '^VESK0$' 2>/dev/null | head -n 1)
        [ -n "$prog_window" ] && break
        sleep 0.1
    done
    sleep 1 # the compositor's first frames
    linux_form=$(window_geometry)
    shot_when_lamp linux-96dpi "$gray_lamp_rgb"
    kill "$prog_pid" 2>/dev/null
    wait "$prog_pid" 2>/dev/null
    prog_pid=
    read -r wx wy ww wh <<<"$windows_form"
    read -r lx ly lw lh <<<"$linux_form"
    if [ -n "$prog_window" ] && [ "$lw x $lh" = "$ww x $wh" ]; then
        convert "$shots/vesk-96dpi.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$shots/form-windows.png"
        convert "$shots/linux-96dpi.png" -crop "${lw}x${lh}+${lx}+${ly}" +repage "$shots/form-linux.png"
        difference=$(convert "$shots/form-windows.png" "$shots/form-linux.png" -compose difference \
            -composite -scale "$form_cells!" -format '%[fx:int(255*maxima+0.5)]' info:)
        if [ -n "$difference" ] && [ "$difference" -le $form_tolerance ]; then
            pass "VESK.exe shows the Linux build's form (largest cell difference $difference/255)"
        else
            fail "VESK.exe's form differs from the Linux build's: cell difference ${difference:-?}/255" \
                "(compare $shots/form-windows.png and $shots/form-linux.png)"
        fi
    else
        fail "the Linux build's window: '${linux_form}', the Windows one: '${windows_form}'"
    fi
fi

# ---- Display scaling: 144 DPI ---------------------------------------------------
wine_set_dpi() {
    timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        </dev/null >>"$WINE_LOG" 2>&1
    wine_restart
}
wine_set_dpi 144
if prog_start "$app_dir" VESK.exe VESK0; then
    sleep 1
    read -r _ _ ww wh <<<"$(window_geometry)"
    [ "$ww x $wh" = "975 x 465" ] && pass "144 DPI: window 975x465" || fail "144 DPI: window ${ww}x${wh}, expected 975x465"
    cp "$layout" "$state"
    jq '.main.dpr = 1.5' "$layout" >"$work/layout144.json" && cp "$work/layout144.json" "$layout"
    shot_when_lamp vesk-144dpi "$gray_lamp_rgb"
    check_form vesk-144dpi "$gray_lamp_rgb"
    rm -f "$state"
    prog_stop
else
    fail "144 DPI: no window titled VESK0"
fi
if prog_start "$probe_dir" VESK-probe.exe VESK0; then
    check "144 DPI: scale 1.5, form unchanged in its own units, no text clipped" \
        '.main.dpr == 1.5 and .main.rect[2] == 650 and .main.rect[3] == 310 and (.main.clipped | length) == 0'
    prog_stop
fi
wine_set_dpi 96

# ---- A pulled cable: the device goes, then Windows reports the port's removal ----
# Last, since COM3's line is gone afterwards. The poll may notice first; either
# way the window disconnects once, as for a removal, and shows no read failure.
if prog_start "$probe_dir" VESK-probe.exe VESK0 && state_wait '.main.visible == true'; then
    click pushButton_refreshDevList
    pick_port COM3
    click pushButton_openDevice
    if state_wait '(.main.widgets.label_state.styleSheet | test("greenPot"))'; then
        sim_command simcom3 unplug || fail "unplugging COM3's device"
        devicechange removal COM3
        check "pulled cable: disconnected as a removal (gray lamp, removal message, Connect enabled)" \
            '(.main.widgets.label_state.styleSheet | test("grayPot")) and .main.widgets.label_message.text == "串口设备被移除"
             and .main.widgets.pushButton_openDevice.enabled == true and .main.widgets.pushButton_closeDevice.enabled == false'
    else
        fail "pulled cable: could not connect COM3 first; state: $(jq -c '.main.widgets | map_values(.text)' "$state" 2>/dev/null)"
    fi
    prog_stop
else
    fail "pulled cable: no window titled VESK0"
fi
# ---- With [connection] reconnect=true: the same cable plugged in again ----------
# The device comes back on a new pseudo-terminal: COM3's link follows it, as a
# driver's port would, and Windows broadcasts the arrival.
reconnect_checks() {
    local link=$VESK_SIM_WORK/sim-simcom3/ports/simcom3
    sim_command simcom3 plug || { fail "reconnect: plugging COM3's device in"; return; }
    ln -sfn "$(readlink "$link")" "$WINEPREFIX/dosdevices/com3"
    printf '[connection]\r\nreconnect=true\r\n' >"$probe_dir/config.ini"
    if ! prog_start "$probe_dir" VESK-probe.exe VESK0 || ! state_wait '.main.visible == true'; then
        fail "reconnect: no window titled VESK0"
        rm -f "$probe_dir/config.ini"
        return
    fi
    click pushButton_refreshDevList
    pick_port COM3
    click pushButton_openDevice
    check "reconnect on: connected to COM3" '(.main.widgets.label_state.styleSheet | test("greenPot"))'
    sim_command simcom3 unplug || fail "reconnect: unplugging COM3's device"
    devicechange removal COM3
    check "reconnect on: removal leaves a yellow lamp, Connect and Disconnect enabled" \
        '(.main.widgets.label_state.styleSheet | test("yellowPot")) and .main.widgets.label_message.text == "串口设备被移除"
         and .main.widgets.pushButton_openDevice.enabled == true and .main.widgets.pushButton_closeDevice.enabled == true'
    sim_command simcom3 "pos 8" && sim_command simcom3 plug || fail "reconnect: plugging COM3's device in again"
    ln -sfn "$(readlink "$link")" "$WINEPREFIX/dosdevices/com3"
    devicechange arrival COM3
    check "reconnect on: the same device returns: green lamp, reconnected, polled again" \
        '(.main.widgets.label_state.styleSheet | test("greenPot")) and .main.widgets.label_message.text == "设备已重新连接"
         and .main.widgets.comboBox_deviceList.text == "COM3" and .main.widgets.label_pos.text == "当前位置：8"'
    prog_stop
    rm -f "$probe_dir/config.ini"
}
reconnect_started=$SECONDS
reconnect_checks
echo "program checks: reconnecting $((SECONDS - reconnect_started)) s"

echo "program checks: window tests $((tests_done - gui_ready)) s, program runs $((SECONDS - tests_done)) s" \
    "(accessibility $((a11y_done - e2e_done)) s); screenshots in $shots"
