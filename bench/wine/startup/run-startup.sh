# VESK.exe under Wine: its start-up against a bare Qt window built with the same
# MinGW Qt, against that window with the program's visuals and font, and
# against the program's form alone with those visuals (time to the first mapped
# window and peak memory, rounds in turning order),
# and the CPU it takes while connected and polling the device every 100 ms.
# Figures only, no pass/fail.
#
# Sourced by bench/run-wine-bench.sh inside its Wine session (wine-env.sh), with
# root, build, host, work, jobs and the simulator benchcom3 on COM3. Needs the
# MinGW Qt (scripts/build-mingw-qt.sh, or VESK_MINGW_QT_ARCHIVE unpacked by
# scripts/test-windows.sh); without it, says so and returns.

startup_runs=${VESK_STARTUP_RUNS:-16}
cpu_seconds=5

startup_bench() {
    local qt_dir=${VESK_MINGW_QT_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk/qt-5.15.8-mingw64-static}
    if [ ! -f "$qt_dir/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ]; then
        echo "VESK.exe start-up: skipped, no MinGW Qt in $qt_dir (scripts/build-mingw-qt.sh builds it)"
        return 0
    fi

    echo "-- VESK.exe start-up and polling CPU under Wine (building)"
    local bare_build=$build/bench-bare bin=$build/bin
    cmake -S "$root" -B "$build" -DVESK_BUILD_APP=ON -DCMAKE_PREFIX_PATH="$qt_dir" >/dev/null || return 1
    cmake --build "$build" -j "$jobs" --target vesk VESK-probe >/dev/null || return 1
    cmake -S "$root/bench/wine/startup" -B "$bare_build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$qt_dir" >/dev/null || return 1
    cmake --build "$bare_build" -j "$jobs" >/dev/null || return 1
    local app=$work/app
    rm -rf "$app"
    # Measured as shipped: the packages strip every executable, and under Wine
    # the debugging sections of an unstripped one are read into memory.
    cmake --install "$build" --prefix "$app" --strip >/dev/null || return 1
    cp "$bin/VESK-probe.exe" "$bare_build/vesk-bare-window.exe" "$bare_build/vesk-form-window.exe" \
        "$app/" || return 1
    x86_64-w64-mingw32-strip "$app/vesk-bare-window.exe" "$app/vesk-form-window.exe" || return 1

    x_screen_start || return 1
    wine_restart || return 1
    . "$root/tests/winapp/program-driver.sh"
    pass() { :; }
    fail() { echo "   ($*)"; }

    # first_window TITLE EXE [ARGS...]: milliseconds to the mapped window, then
    # the peak memory (VmHWM, kB) of the program's process once it has settled.
    first_window() {
        local title=$1 t0 t1 pid i peak
        shift
        t0=$(date +%s%N)
        (cd "$app" && exec wine "$@" </dev/null >>"$program_log" 2>&1) &
        pid=$!
        for i in $(seq 2000); do
            xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 && break
            sleep 0.01
        done
        t1=$(date +%s%N)
        sleep 1
        peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        echo "$(((t1 - t0) / 1000000)) ${peak:-0}"
    }
    median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
    # spread: the quartiles of a list, as "q1-q3".
    spread() { sort -n | awk '{v[NR] = $1} END {printf "%.2f-%.2f", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)]}'; }
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", b ? a / b : 0}'; }
    # side NAME: one run of the bare window, the same with the program's visuals
    # and font, the program's form alone (bench/bare/bare.cpp), or VESK.exe;
    # prints "ms kB".
    side() {
        case $1 in
            bare) first_window vesk-bare-window ./vesk-bare-window.exe ;;
            visuals) first_window vesk-bare-window ./vesk-bare-window.exe --visuals ;;
            form) first_window vesk-form-window ./vesk-form-window.exe ;;
            vesk) first_window VESK0 ./VESK.exe ;;
        esac
    }

    # One run of each first, unmeasured: Wine's first start of a program is slower.
    local name
    for name in bare visuals form vesk; do side "$name" >/dev/null; done
    # Rounds of one run each, in an order that turns every round; each round
    # gives its own ratios, so a machine that speeds up or slows down between
    # rounds moves all sides alike.
    local orders=("bare visuals form vesk" "vesk bare visuals form" "form vesk bare visuals"
        "visuals form vesk bare" "vesk form visuals bare" "bare vesk form visuals"
        "visuals bare vesk form" "form visuals bare vesk")
    local i ms kb
    local -A run_ms run_kb
    local bare_ms=() vis_ms=() form_ms=() vesk_ms=() bare_kb=() vis_kb=() form_kb=() vesk_kb=()
    local vb_ratios=() vv_ratios=() kb_ratios=() vis_ratios=() vf_ratios=() fv_ratios=()
    for i in $(seq 0 $((startup_runs - 1))); do
        for name in ${orders[$((i % ${#orders[@]}))]}; do
            read -r ms kb <<<"$(side "$name")"
            run_ms[$name]=$ms
            run_kb[$name]=$kb
        done
        bare_ms+=("${run_ms[bare]}")
        vis_ms+=("${run_ms[visuals]}")
        form_ms+=("${run_ms[form]}")
        vesk_ms+=("${run_ms[vesk]}")
        bare_kb+=("${run_kb[bare]}")
        vis_kb+=("${run_kb[visuals]}")
        form_kb+=("${run_kb[form]}")
        vesk_kb+=("${run_kb[vesk]}")
        vb_ratios+=("$(ratio "${run_ms[vesk]}" "${run_ms[bare]}")")
        vv_ratios+=("$(ratio "${run_ms[vesk]}" "${run_ms[visuals]}")")
        vis_ratios+=("$(ratio "${run_ms[visuals]}" "${run_ms[bare]}")")
        vf_ratios+=("$(ratio "${run_ms[vesk]}" "${run_ms[form]}")")
        fv_ratios+=("$(ratio "${run_ms[form]}" "${run_ms[visuals]}")")
        kb_ratios+=("$(ratio "${run_kb[vesk]}" "${run_kb[bare]}")")
    done
    med() { printf '%s\n' "$@" | median; }
    ratio_of() { printf '%s\n' "$@" | median | xargs printf '%.2f'; }
    iqr_of() { printf '%s\n' "$@" | spread; }
    echo "first mapped window, $startup_runs rounds in turning order (medians): bare Qt window" \
        "$(med "${bare_ms[@]}") ms, with the program's visuals and font $(med "${vis_ms[@]}") ms," \
        "the program's form alone $(med "${form_ms[@]}") ms, VESK.exe $(med "${vesk_ms[@]}") ms"
    echo "   VESK.exe / bare window $(ratio_of "${vb_ratios[@]}") x (IQR $(iqr_of "${vb_ratios[@]}"); target <= 1.12 x);" \
        "VESK.exe / visuals and font $(ratio_of "${vv_ratios[@]}") x (IQR $(iqr_of "${vv_ratios[@]}"); target <= 1.03 x);" \
        "visuals and font / bare $(ratio_of "${vis_ratios[@]}") x"
    echo "   VESK.exe / its form alone $(ratio_of "${vf_ratios[@]}") x (IQR $(iqr_of "${vf_ratios[@]}"));" \
        "form / visuals and font $(ratio_of "${fv_ratios[@]}") x (IQR $(iqr_of "${fv_ratios[@]}"))"
    echo "   runs (ms): bare ${bare_ms[*]}; visuals ${vis_ms[*]}; form ${form_ms[*]}; VESK.exe ${vesk_ms[*]}"
    echo "peak memory (VmHWM): bare Qt window $(($(med "${bare_kb[@]}") / 1024)) MB," \
        "with visuals and font $(($(med "${vis_kb[@]}") / 1024)) MB," \
        "form alone $(($(med "${form_kb[@]}") / 1024)) MB, VESK.exe $(($(med "${vesk_kb[@]}") / 1024)) MB (medians);" \
        "VESK.exe / bare $(ratio_of "${kb_ratios[@]}") x (IQR $(iqr_of "${kb_ratios[@]}"); target <= 1.05 x)"

    # CPU: where the widgets are comes from one run of the reporting build.
    prog_start "$app" VESK-probe.exe VESK0 && state_wait '.main.widgets.pushButton_openDevice' || return 1
    local layout=$work/layout.json
    cp "$state" "$layout"
    prog_stop
    local server
    # Debian's wineserver is a wrapper that starts wineserver64.
    for server in $(pgrep -x 'wineserver|wineserver64'); do
        tr '\0' '\n' <"/proc/$server/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && break
        server=
    done
    ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
    # cpu_shares SECONDS: per cent of one core taken by the program and by the
    # Wine server (every serial call passes through it) over that time.
    cpu_shares() {
        local p0 s0 p1 s1
        p0=$(ticks "$prog_pid")
        s0=$(ticks "${server:-0}")
        sleep "$1"
        p1=$(ticks "$prog_pid")
        s1=$(ticks "${server:-0}")
        awk -v p=$((p1 - p0)) -v s=$((s1 - s0)) -v hz="$(getconf CLK_TCK)" -v t="$1" \
            'BEGIN {printf "program %.1f %%, wineserver %.1f %%", 100 * p / hz / t, 100 * s / hz / t}'
    }
    (cd "$app" && exec wine ./VESK.exe </dev/null >>"$program_log" 2>&1) &
    prog_pid=$!
    for i in $(seq 400); do
        prog_window=$(xdotool search --onlyvisible --name '^VESK0$' 2>/dev/null | head -n 1)
        [ -n "$prog_window" ] && break
        sleep 0.1
    done
    sleep 2
    local wx wy
    read -r wx wy _ _ <<<"$(window_geometry)"
    jq --argjson x "$wx" --argjson y "$wy" --argjson m "$(jq -c '.main.rect' "$layout")" \
        '.main.widgets |= map_values(.rect[0] += ($x - $m[0]) | .rect[1] += ($y - $m[1]))' \
        "$layout" >"$state"
    local idle polling
    idle=$(cpu_shares "$cpu_seconds")
    click pushButton_refreshDevList
    sleep 0.5
    pick_port COM3
    click pushButton_openDevice
    sleep 1
    # Connected: the lamp is green.
    shot bench-connected
    local lamp
    # shellcheck disable=SC2046 # an area: four numbers
    lamp=$(mean_colour bench-connected $(widget_area label_state "$wx" "$wy" | sub_area 0.33 0.33 0.33 0.33))
    near_colour "$lamp" "50 177 108" 40 || echo "   (not connected: lamp $lamp, see $shots/bench-connected.png)"
    polling=$(cpu_shares "$cpu_seconds")
    # The position moving once a second: each change is repainted.
    local step moving
    (
        for step in $(seq "$cpu_seconds"); do
            sim_command benchcom3 "pos $((step % 12 + 1))" >/dev/null
            sleep 1
        done
    ) &
    step=$!
    moving=$(cpu_shares "$cpu_seconds")
    wait "$step"
    echo "CPU of one core over $cpu_seconds s: not connected: $idle;" \
        "connected and polling every 100 ms: $polling; position moving once a second: $moving"
    prog_stop
}
startup_bench || echo "VESK.exe start-up bench failed (log: $program_log)"
