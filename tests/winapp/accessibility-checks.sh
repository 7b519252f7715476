# The window as Narrator and NVDA are served it. Wine serves UI Automation and
# MSAA to no other process, so VESK-probe.exe reads Qt's bridge from inside
# (tests/winapp/accessibilityprobe.cpp): it activates the bridge as a screen
# reader's first request does, reports the accessible tree and the focus the
# bridge serves, and records every event the window raises for it and what the
# bridge then tells a UI Automation client (tests/winapp/uiaclientprobe.cpp).
# The window is driven by the keyboard, as a screen-reader user drives it.
#
# Sourced by program-checks.sh with its driver (program-driver.sh), bin, work,
# wine_timeout, COM3's simulator simcom3 and COM12's simcom12b.

echo "-- accessibility under Wine (the bridge, read inside the program)"

# What the probe reports, shortened for a failure's message.
a11y_summary() {
    jq -c '.accessibility | {active, focus: .focus.object,
        tree: [.tree[] | select(.invisible | not) | "\(.object)/\(.role)/\(.name)"],
        events: [.events[-12:][] | "\(.type) \(.object): \(.name // "") | \(.description // "") | \(.value // "")"],
        told: [.told[-8:][] | "\(.kind) \(.name): \(.text // "")"]}' \
        "$state" 2>/dev/null
}
# a11y_expect WHAT JQ [SECONDS]: passes once the report comes to satisfy JQ.
a11y_expect() {
    if state_wait "$2" "${3:-$react_timeout}"; then
        pass "$1"
    else
        fail "$1; the bridge's report: $(a11y_summary)"
    fi
}
# The number of events recorded so far, and of what a screen reader was told:
# what an action brings about comes after it.
a11y_mark() { state_get '.accessibility.events | length'; }
a11y_told_mark() { state_get '.accessibility.told | length'; }
# a11y_focus_to OBJECT: true once the bridge reports the focus there.
a11y_focus_to() { state_wait ".accessibility.focus.object == \"$1\""; }

# The events after MARK, as jq: ".accessibility.events[MARK:]".
a11y_since() { echo ".accessibility.events[$1:]"; }

# a11y_marks: mark and told_mark, where what an action brings about begins.
a11y_marks() {
    mark=$(a11y_mark)
    told_mark=$(a11y_told_mark)
}

# a11y_announced WHAT TEXT...: a result since the marks, in two steps. The
# window raises its announcement once: an alert on a notification that holds
# every one of TEXTS. And a screen reader is told a text holding them all: Qt's
# bridge tells clients a notification (Windows 10 1709 on; where the system has
# none, as in Wine, the change of a Value property instead), never an alert,
# and a reader does not speak a changed name of something without the focus.
a11y_announced() {
    local what=$1
    shift
    local texts
    texts=$(printf '%s\n' "$@" | jq -R . | jq -sc .)
    a11y_expect "$what: the window announces it once" \
        "[$(a11y_since "$mark")[] | select(.type == \"Alert\" and .role == \"Notification\")
          | select(.name as \$said | $texts | all(. as \$t | \$said | contains(\$t)))] | length == 1"
    # Told while the window raises it, so in the same report: no wait beyond
    # the next one.
    a11y_expect "$what: a Windows screen reader is told it" \
        "[.accessibility.told[$told_mark:][] | select(.kind == \"notification\" or .kind == \"property 30045\")
          | select(.text as \$said | $texts | all(. as \$t | \$said | contains(\$t)))] | length >= 1" 1
}

# a11y_pick PORT: back with Shift+Tab to the port list, then the port typed
# there (the closed list jumps to the entry it starts), as by keyboard alone.
a11y_pick() {
    local i at
    for i in 1 2 3; do
        at=$(state_get '.accessibility.focus.object')
        [ "$at" = comboBox_deviceList ] && break
        xdotool key shift+Tab
        state_wait ".accessibility.focus.object != \"$at\"" || break
    done
    xdotool type --delay 60 "$1"
    state_wait ".main.widgets.comboBox_deviceList.text == \"$1\"" \
        || { fail "typing $1 in the port list does not choose it; $(a11y_summary)"; return 1; }
}

# a11y_press_connect: from the port list, Tab to Connect and press it with
# Space; the marks are then where what the press brings about begins.
a11y_press_connect() {
    xdotool key Tab Tab
    a11y_focus_to pushButton_openDevice || { fail "Tab from the port list reaches no Connect; $(a11y_summary)"; return 1; }
    a11y_marks
    xdotool key space
}

sim_command simcom3 "serial WIN-A-0003" && sim_command simcom3 "pos 3" \
    || fail "resetting COM3's serial number and position"
if VESK_PROBE_ACCESSIBILITY=1 prog_start "$probe_dir" VESK-probe.exe VESK0 -debug; then
    a11y_expect "accessibility bridge: off until a screen reader's first request, then on and answering it" \
        '.accessibility.activeBefore == false and .accessibility.active == true and .accessibility.providerReturned'

    # ---- Names and roles: every control a user reaches, and the lamp.
    a11y_expect "accessible names and roles of the controls and the lamp" '
        [["comboBox_deviceList", "ComboBox", "设备列表"], ["pushButton_refreshDevList", "Button", "刷新设备列表"],
         ["pushButton_openDevice", "Button", "连接设备"], ["pushButton_closeDevice", "Button", "断开设备"],
         ["pushButton_debug", "Button", "调试"], ["pushButton_min", "Button", "最小化"],
         ["pushButton_close", "Button", "关闭"], ["label_state", "StaticText", "连接状态"]] as $want
        | .accessibility.tree as $tree
        | $want | all(. as [$o, $r, $n] | $tree | any(.object == $o and .role == $r and .name == $n))'
    a11y_expect "every control that takes the focus has a name" \
        '[.accessibility.tree[] | select((.invisible | not) and .focusable and .name == "")] | length == 0'
    a11y_expect "the lamp's description says not connected" \
        '.accessibility.tree | any(.object == "label_state" and .description == "未连接")'

    # ---- The keyboard: where it starts, and one round of Tab.
    a11y_expect "the focus starts on the port list" '.accessibility.focus.object == "comboBox_deviceList"'
    # A click on a text that takes no focus gives the window the keyboard.
    click label_appVersion
    tab_chain=(pushButton_refreshDevList pushButton_openDevice pushButton_debug label_help
        pushButton_min pushButton_close comboBox_deviceList)
    tab_from=comboBox_deviceList
    a11y_marks
    for stop in "${tab_chain[@]}"; do
        xdotool key Tab
        a11y_focus_to "$stop" || break
        tab_from=$stop
    done
    if [ "$tab_from" = "${tab_chain[-1]}" ]; then
        # Each stop once, and a screen reader told its name.
        a11y_expect "a round of Tab: ${tab_chain[*]}; a screen reader is told each stop's name" \
            "$(printf '%s\n' "${tab_chain[@]}" | jq -R . | jq -sc .) as \$chain | .accessibility as \$a
             | (\$a.tree | map({key: .object, value: .name}) | from_entries) as \$names
             | [\$a.events[$mark:][] | select(.type == \"Focus\") | .object] == \$chain
             and [\$a.told[$told_mark:][] | select(.kind == \"focus\") | .name] == (\$chain | map(\$names[.]))"
    else
        fail "a round of Tab: from $tab_from, Tab went to '$(state_get '.accessibility.focus.object')', not to the next of: ${tab_chain[*]}"
    fi
    a11y_expect "the help link: a link named 帮助 that takes the focus and offers Press" \
        '.accessibility.tree | any(.object == "label_help" and .role == "Link" and .name == "帮助"
            and .focusable and (.actions | index("Press")))'

    # ---- A port another program holds: the failure and its reason are said,
    # and the focus stays on Connect.
    busy_out=$work/a11y-busy.out
    : >"$busy_out"
    (cd "$bin" && exec wine ./vesk-cli.exe watch COM12 </dev/null >"$busy_out" 2>&1) &
    busy_pid=$!
    for _ in $(seq $((wine_timeout * 10))); do
        grep -q '^position: 12' "$busy_out" 2>/dev/null && break
        kill -0 $busy_pid 2>/dev/null || break
        sleep 0.1
    done
    click pushButton_refreshDevList
    if grep -q '^position: 12' "$busy_out" && a11y_pick COM12 && a11y_press_connect; then
        a11y_announced "busy COM12: the failure is announced with its reason" \
            "连接设备失败" "串口被占用"
        a11y_expect "busy COM12: the focus stays on Connect" \
            ".accessibility.focus.object == \"pushButton_openDevice\"
             and ([$(a11y_since "$mark")[] | select(.type == \"Focus\") | .object] - [\"pushButton_openDevice\"] | length == 0)"
    else
        fail "busy COM12: the command-line client does not hold it: $(tr -d '\r' <"$busy_out")"
    fi
    # Ended as by Ctrl-C, within a bound.
    kill -INT $busy_pid 2>/dev/null
    for _ in $(seq $((wine_timeout * 10))); do
        kill -0 $busy_pid 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL $busy_pid 2>/dev/null
    wait $busy_pid 2>/dev/null

    # ---- Connect: the focus goes to Disconnect, never to the title bar.
    if a11y_pick COM3 && a11y_press_connect; then
        a11y_expect "connect COM3: the focus is on Disconnect, a screen reader is told so, and it went nowhere else" \
            ".accessibility.focus.object == \"pushButton_closeDevice\"
             and ([$(a11y_since "$mark")[] | select(.type == \"Focus\") | .object]
                  - [\"pushButton_openDevice\", \"pushButton_closeDevice\"] | length == 0)
             and ([.accessibility.told[$told_mark:][] | select(.kind == \"focus\") | .name] | .[-1] == \"断开设备\")"
        a11y_announced "connect COM3: success announced" "连接设备成功"
        a11y_announced "connect COM3: position, firmware and serial number announced" \
            "当前位置：3" "FW 3.1.4-win" "WIN-A-0003"
        a11y_expect "connect COM3: no name or description holds markup" \
            '[.accessibility.tree[] | select([.name, .description] | map(. // "") | join(" ") | test("<[A-Za-z/!][^>]*>"))] | length == 0'
        # The poll shows a new position ten times a second: it must not speak.
        a11y_marks
        sim_command simcom3 "pos 6" || fail "moving COM3's device"
        state_wait '.main.widgets.label_pos.text == "当前位置：6"'
        a11y_expect "a new position shown by the poll raises no announcement" \
            "([$(a11y_since "$mark")[] | select(.type == \"Alert\")] | length == 0)
             and ([.accessibility.told[$told_mark:][] | select(.kind == \"notification\" or .kind == \"property 30045\")] | length == 0)"
    fi

    # ---- Port arrival and the removal of the connected port.
    a11y_marks
    devicechange arrival COM7
    a11y_announced "arrival broadcast: announced" "检测到串口设备插入"
    a11y_marks
    devicechange removal COM3
    a11y_announced "removal of the connected port: announced" "串口设备被移除"
    a11y_expect "removal of the connected port: the focus is on Connect" \
        '.accessibility.focus.object == "pushButton_openDevice"'

    # ---- Connect again; the service window by keyboard; then Disconnect.
    # a11y_last_focus OBJECT: true once the last focus event is for OBJECT (in
    # either window).
    a11y_last_focus() {
        state_wait "[.accessibility.events[] | select(.type == \"Focus\")] | last | .object == \"$1\""
    }
    if a11y_pick COM3 && a11y_press_connect && a11y_focus_to pushButton_closeDevice; then
        xdotool key Tab
        a11y_focus_to pushButton_debug && xdotool key space
        if state_wait '.service.visible == true' && a11y_last_focus lineEdit_serialNumber; then
            a11y_expect "service window: its field has the focus, named by its label" \
                '[.accessibility.events[] | select(.type == "Focus")] | last | .name == "序列号"'
            xdotool key Tab
            a11y_last_focus pushButton_readSerial && xdotool key Tab
            if a11y_last_focus pushButton_writeSerial; then
                pass "service window: Tab goes field → Read → Write"
            else
                fail "service window: Tab from the field does not go Read → Write; $(a11y_summary)"
            fi
            xdotool key shift+Tab
            a11y_last_focus pushButton_readSerial
            a11y_marks
            xdotool key space
            a11y_announced "service window: Read's result announced with the serial number" "读取成功" "WIN-A-0003"
            # Closed by the keyboard, it gives the focus back to the main window.
            xdotool key alt+F4
            state_wait '.service.visible == false'
        else
            fail "service window: not opened by Space on its button, or its field has no focus; $(a11y_summary)"
        fi
        xdotool key shift+Tab
        if a11y_focus_to pushButton_closeDevice; then
            a11y_marks
            xdotool key space
            a11y_announced "disconnect: announced" "设备断开连接"
            a11y_expect "disconnect: the focus is on Connect, and went nowhere else" \
                ".accessibility.focus.object == \"pushButton_openDevice\"
                 and ([$(a11y_since "$mark")[] | select(.type == \"Focus\") | .object] - [\"pushButton_openDevice\"] | length == 0)"
        else
            fail "disconnect: Shift+Tab from the service window's button reaches no Disconnect; $(a11y_summary)"
        fi
    else
        fail "connect COM3 again: no connection; $(a11y_summary)"
    fi
    prog_stop
else
    fail "accessibility: no window titled VESK0 (log: $program_log)"
fi
