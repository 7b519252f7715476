# Driving the Windows program under Wine from a script: start it, find its
# window, click its widgets where the program reports them, take screenshots.
# Sourced after scripts/wine-env.sh, with a virtual X screen running
# (x_screen_start). Needs: work (a folder), pass/fail (for the expect_ helpers).

shots=$work/screens
state=$work/state.json
program_log=$work/program.log

# How long the program may take to show its window or react (Wine is slow to
# start a 36 MB program on a busy machine, quick afterwards).
window_timeout=40
react_timeout=10

# ---- Reading the reporting build's state -------------------------------------
state_get() { jq -r "$1" "$state" 2>/dev/null; }
# state_wait JQ_EXPRESSION [SECONDS]: true once the state satisfies it.
state_wait() {
    local i
    for i in $(seq $((${2:-$react_timeout} * 10))); do
        jq -e "$1" "$state" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
# check WHAT JQ_EXPRESSION: passes when the state comes to satisfy it.
check() {
    if state_wait "$2"; then
        pass "$1"
    else
        fail "$1; state: $(jq -c '{version, main: (.main | {title, dpr, rect, clipped, widgets: (.widgets | map_values(.text))}), service: (.service.widgets // {} | map_values(.text))}' "$state" 2>/dev/null)"
    fi
}

# ---- Starting, finding and ending the program --------------------------------
prog_pid=
prog_window=
# prog_start FOLDER EXE TITLE [ARGS...]: starts it and waits for its window.
prog_start() {
    local dir=$1 exe=$2 title=$3 i
    shift 3
    rm -f "$state"
    (cd "$dir" && VESK_STATE_FILE=$(wine_unix_path "$state") exec timeout 300 wine "./$exe" "$@" \
        </dev/null >>"$program_log" 2>&1) &
    prog_pid=$!
    prog_window=
    for i in $(seq $((window_timeout * 10))); do
        # Only a mapped one: Wine may also hold an unmapped window of that name.
        prog_window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
        [ -n "$prog_window" ] && break
        kill -0 "$prog_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$prog_window" ]
}

# Ends it through its own close button when the state says where that is,
# otherwise (or when that fails) by its process id.
prog_stop() {
    [ -n "$prog_pid" ] || return 0
    if [ -f "$state" ]; then
        click pushButton_close
        local i
        for i in $(seq 50); do
            kill -0 "$prog_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    kill "$prog_pid" 2>/dev/null
    wait "$prog_pid" 2>/dev/null
    prog_pid=
}

# click NAME [main|service]: a left click in the middle of a named widget, at
# the screen position the program reports (scaled to the display's pixels).
click() {
    local name=$1 window=${2:-main} xy
    xy=$(jq -r --arg n "$name" --arg w "$window" \
        '.[$w] as $s | $s.widgets[$n].rect as $r
         | "\((($r[0] + $r[2] / 2) * $s.dpr) | floor) \((($r[1] + $r[3] / 2) * $s.dpr) | floor)"' \
        "$state" 2>/dev/null)
    [ -n "$xy" ] && [ "$xy" != "null null" ] || { echo "no $name in the state"; return 1; }
    # shellcheck disable=SC2086 # two numbers
    xdotool mousemove --sync $xy click 1
}

# pick_port NAME: chooses the port in the list as a user would: opens the list,
# types the name (the list jumps to the entry it starts) and confirms.
pick_port() {
    click comboBox_deviceList || return 1
    sleep 0.3
    xdotool type --delay 60 "$1"
    xdotool key Return
    sleep 0.3
}

# ---- Screenshots ---------------------------------------------------------------
window_geometry() { # prints "X Y WIDTH HEIGHT" of the program's X window
    xdotool getwindowgeometry --shell "$prog_window" 2>/dev/null \
        | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

shot() { # shot NAME: the whole screen, as the user would see it
    mkdir -p "$shots"
    import -window root "$shots/$1.png" 2>/dev/null
}

# mean_colour SHOT X Y W H: average colour of a screen area as "R G B" (0-255).
mean_colour() {
    convert "$shots/$1.png" -crop "${4}x${5}+${2}+${3}" +repage -scale 1x1! \
        -format '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]' info: 2>/dev/null
}

# share SHOT X Y W H FX: the share (0-1000) of an area's pixels for which FX holds.
share() {
    convert "$shots/$1.png" -crop "${4}x${5}+${2}+${3}" +repage -fx "$6" -scale 1x1! \
        -format '%[fx:int(1000*r+0.5)]' info: 2>/dev/null
}

near_colour() { # near_colour "R G B" "R G B" TOLERANCE
    local a b
    read -r -a a <<<"$1"
    read -r -a b <<<"$2"
    [ ${#a[@]} -eq 3 ] || return 1
    local i
    for i in 0 1 2; do
        [ $((a[i] - b[i])) -le "$3" ] && [ $((b[i] - a[i])) -le "$3" ] || return 1
    done
}

# Screen rectangle of a widget in the last reported state, relative to the X
# window at (wx, wy): prints "X Y W H" in display pixels.
widget_area() {
    jq -r --arg n "$1" --argjson wx "$2" --argjson wy "$3" \
        '.main as $s | $s.widgets[$n].rect as $r | $s.rect as $m
         | [($wx + ($r[0] - $m[0]) * $s.dpr), ($wy + ($r[1] - $m[1]) * $s.dpr),
            ($r[2] * $s.dpr), ($r[3] * $s.dpr)] | map(floor) | join(" ")' "$layout"
}

# sub_area FX FY FW FH: a part of the area "X Y W H" on standard input, given as
# fractions of its width and height.
sub_area() {
    awk -v fx="$1" -v fy="$2" -v fw="$3" -v fh="$4" \
        '{print $1 + int($3 * fx), $2 + int($4 * fy), int($3 * fw) + 1, int($4 * fh) + 1}'
}

# expect_colour WHAT SHOT AREA "R G B" TOLERANCE
expect_colour() {
    local got
    got=$(mean_colour "$2" $3)
    if near_colour "$got" "$4" "$5"; then
        pass "$1 ($got)"
    else
        fail "$1: mean colour $got, expected $4 (screenshot $shots/$2.png)"
    fi
}

# expect_share WHAT SHOT AREA FX MIN MAX: the share of matching pixels (per mille).
expect_share() {
    local got
    got=$(share "$2" $3 "$4")
    if [ -n "$got" ] && [ "$got" -ge "$5" ] && [ "$got" -le "$6" ]; then
        pass "$1 ($got per mille)"
    else
        fail "$1: $got per mille, expected $5-$6 (screenshot $shots/$2.png)"
    fi
}

# The form's colours (the window's style sheet) as the screen shows them.
panel_rgb="61 61 61"      # #3D3D3D
bar_rgb="50 50 50"        # #323232, title and message bars
gray_lamp_rgb="128 128 128"
green_lamp_rgb="50 177 108"
lamp_tolerance=40 # the disc's antialiased rim is inside the lamp's area

# shot_when_lamp SHOT LAMP_RGB: the screen once the lamp shows LAMP_RGB, or as
# it is after react_timeout seconds, for the checks to fail on. It waits for the
# program and the compositor, whose speed on a busy machine is not what is checked.
shot_when_lamp() {
    local i wx wy
    read -r wx wy _ _ <<<"$(window_geometry)"
    for i in $(seq $((react_timeout * 5))); do
        shot "$1"
        near_colour "$(mean_colour "$1" $(widget_area label_state "$wx" "$wy" | sub_area 0.33 0.33 0.33 0.33))" \
            "$2" "$lamp_tolerance" && return 0
        sleep 0.2
    done
    return 0
}

# check_form SHOT LAMP_RGB: the whole form as the screenshot shows it.
check_form() {
    local name=$1 lamp=$2 wx wy ww wh
    read -r wx wy ww wh <<<"$(window_geometry)"
    # Empty stretches of the panel and of the two bars (fractions of each, so
    # they hold at any scale).
    expect_colour "$name: panel colour" "$name" "$(widget_area widget_content "$wx" "$wy" | sub_area 0.65 0.75 0.15 0.07)" "$panel_rgb" 4
    expect_colour "$name: title bar colour" "$name" "$(widget_area widget_title "$wx" "$wy" | sub_area 0.45 0.1 0.15 0.2)" "$bar_rgb" 4
    expect_colour "$name: message bar colour" "$name" "$(widget_area widget_message "$wx" "$wy" | sub_area 0.08 0.1 0.06 0.15)" "$bar_rgb" 4
    # The lamp: the middle of the disc.
    expect_colour "$name: lamp" "$name" "$(widget_area label_state "$wx" "$wy" | sub_area 0.33 0.33 0.33 0.33)" "$lamp" "$lamp_tolerance"
    # The help link is drawn in red; the Chinese labels in white on the panel.
    expect_share "$name: help link drawn in red" "$name" "$(widget_area label_help "$wx" "$wy")" \
        'r>0.7 && g<0.3 && b<0.3' 20 600
    expect_share "$name: text drawn in the device-list label" "$name" "$(widget_area label "$wx" "$wy")" \
        'r>0.8 && g>0.8 && b>0.8' 20 600
    # The transparent margin shows what lies behind: not the panel's colour.
    expect_share "$name: margin left transparent" "$name" "$wx $((wy + wh / 2)) 4 20" \
        'abs(r-0.239)<0.02 && abs(g-0.239)<0.02 && abs(b-0.239)<0.02' 0 0
}

