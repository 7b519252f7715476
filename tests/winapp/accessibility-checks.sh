# The window as Narrator and NVDA are served it. Wine serves UI Automation and
# MSAA to no other process, so VESK-probe.exe reads Qt's bridge from inside
# (tests/winapp/accessibilityprobe.cpp): it activates the bridge as a screen
# reader's first request does, reports the accessible tree and the focus the
# bridge serves, and records every event the window raises for it. The window
# is driven by the keyboard, as a screen-reader user drives it.
#
# Sourced by program-checks.sh with its driver (program-driver.sh), COM3's
# simulator simcom3, COM12's simcom12b and the helpers of tests/wine/cli-checks.sh.

echo "-- accessibility under Wine (the bridge, read inside the program)"

# What the probe reports, shortened for a failure's message.
a11y_summary() {
    jq -c '.accessibility | {active, focus: .focus.object,
        tree: [.tree[] | select(.invisible | not) | "\(.object)/\(.role)/\(.name)"],
        events: [.events[-12:][] | "\(.type) \(.object): \(.name // "") | \(.description // "") | \(.value // "")"]}' \
        "$state" 2>/dev/null
}
# a11y_expect WHAT JQ: passes once the report comes to satisfy JQ.
a11y_expect() {
    if state_wait "$2"; then
        pass "$1"
    else
        fail "$1; the bridge's report: $(a11y_summary)"
    fi
}
# The number of events recorded so far: what an action raises comes after it.
a11y_mark() { state_get '.accessibility.events | length'; }
# a11y_focus_to OBJECT: true once the bridge reports the focus there.
a11y_focus_to() { state_wait ".accessibility.focus.object == \"$1\""; }

# The events after MARK, as jq: ".accessibility.events[MARK:]".
a11y_since() { echo ".accessibility.events[$1:]"; }

# What a screen reader hears of a result: the announcement events (see
# a11y_spoken) carrying every one of TEXTS in their name, description or value.
# a11y_announced WHAT MARK TEXT...: raised exactly once since MARK.
a11y_spoken='["Alert"]'
a11y_announced() {
    local what=$1 mark=$2
    shift 2
    local texts
    texts=$(printf '%s\n' "$@" | jq -R . | jq -sc .)
    a11y_expect "$what" "[$(a11y_since "$mark")[] | select(.type as \$t | $a11y_spoken | index(\$t))
        | select([.name, .description, .value, .newValue] | map(. // \"\") | join(\" \") as \$said
            | $texts | all(. as \$t | \$said | contains(\$t)))] | length == 1"
}

# a11y_press_connect: from the port list, Tab to Connect and press it with
# Space; mark is then where the events of the press begin.
a11y_press_connect() {
    xdotool key Tab Tab
    a11y_focus_to pushButton_openDevice || { fail "Tab from the port list reaches no Connect; $(a11y_summary)"; return 1; }
    mark=$(a11y_mark)
    xdotool key space
}

sim_command simcom3 "serial WIN-A-0003" || fail "resetting COM3's serial number"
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
    tab_chain='["pushButton_refreshDevList", "pushButton_openDevice", "pushButton_debug",
        "pushButton_min", "pushButton_close", "comboBox_deviceList"]'
    tabs=$(jq length <<<"$tab_chain")
    mark=$(a11y_mark)
    # shellcheck disable=SC2046 # one Tab a word
    xdotool key --delay 100 $(yes Tab | head -n "$tabs")
    a11y_expect "a round of Tab: $(jq -r 'join(" → ")' <<<"$tab_chain")" \
        "[$(a11y_since "$mark")[] | select(.type == \"Focus\") | .object] | .[-$tabs:] == $tab_chain"

    prog_stop
else
    fail "accessibility: no window titled VESK0 (log: $program_log)"
fi
