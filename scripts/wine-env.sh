# Helpers for running Windows programs under Wine from a script with no display.
# Source this file, then:
#   wine_env_init PREFIX LOG   private prefix folder and the log that takes Wine's output
#   wine_start                 start the server (first start of a new prefix: ~12 s)
#   wine_restart               restart the server, so it picks up registry port changes
#   wine_stop                  stop the server of this prefix only, and wait for it
#   wine_session_begin WORK SIM  a prefix, log and simulator folders in WORK, a clean
#                              server, and all of it stopped again when the script exits
# The server's helpers inherit the output of whoever starts them, so the server is
# always started here with its output in the log: a CI pipe then closes when we end.

wine_env_init() {
    WINEPREFIX=$1
    WINE_LOG=$2
    WINEDEBUG=-all
    # Never try to download Mono or Gecko.
    WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINE_LOG
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX" "$(dirname "$WINE_LOG")"
}

# Bounds for the server's start (a new prefix) and stop, so nothing here can hang.
wine_boot_timeout=180
wine_stop_timeout=30

wine_start() {
    wineserver -p >>"$WINE_LOG" 2>&1 || return 1
    timeout $wine_boot_timeout wine wineboot </dev/null >>"$WINE_LOG" 2>&1
}

wine_stop() {
    wineserver -k >>"$WINE_LOG" 2>&1
    timeout $wine_stop_timeout wineserver -w >>"$WINE_LOG" 2>&1
    return 0
}

wine_restart() {
    wine_stop
    wine_start
}

# wine_session_begin WORK SIMULATOR: a private prefix and log in WORK, simulators
# from SIMULATOR with their folders in WORK, and everything started here stopped
# and unmapped again when the script exits, however it exits.
wine_session_begin() {
    mkdir -p "$1" || return 1
    wine_env_init "$1/prefix" "$1/wine.log"
    : >"$WINE_LOG"
    VESK_SIM_WORK=$1
    VESK_DEVSIM=$2
    trap wine_session_end EXIT
    trap 'exit 1' INT TERM
    # A server left over by an interrupted run of this prefix would keep old port links.
    wine_stop
}

wine_session_end() {
    sims_stop
    wine_unmap_ports
    wine_stop
    x_screen_stop
}

# ---- A virtual X screen for Windows programs with windows --------------------
#   x_screen_start   Xvfb on a free display with a compositing manager (for the
#                    translucent margin); exports DISPLAY. Restart the Wine server
#                    afterwards, so its desktop process uses that display.
#   x_screen_stop    stops both (wine_session_end does it too)

x_pids=()
x_first_display=150
x_last_display=199

x_screen_start() {
    local n display=""
    for n in $(seq "$x_first_display" "$x_last_display"); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -wr -nolisten tcp >/dev/null 2>&1 &
        local pid=$!
        # Another run may take the same number: the lock file tells whose server answers.
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            if xdpyinfo -display ":$n" >/dev/null 2>&1 \
                && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$pid" ]; then
                display=":$n"
                break
            fi
            sleep 0.1
        done
        if [ -n "$display" ]; then
            x_pids+=("$pid")
            break
        fi
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    [ -n "$display" ] || { echo "no virtual X screen could be started"; return 1; }
    export DISPLAY=$display
    xcompmgr >/dev/null 2>&1 &
    x_pids+=($!)
}

x_screen_stop() {
    local pid
    for pid in "${x_pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    x_pids=()
    return 0
}

# ---- Simulated devices mapped to COM ports ---------------------------------
# Set VESK_DEVSIM (the simulator program) and VESK_SIM_WORK (a folder), then:
#   sim_start KEY NAME COMn SERIAL FIRMWARE POSITION
#       a simulator with its own port folder, taking commands from a FIFO, mapped
#       to COMn (link and registry value; restart the server afterwards so it
#       lists the port); exports VESK_SIM_KEY_* for the Windows programs
#   sim_command NAME LINE   send a command and wait for the simulator's "ok LINE"
#   sims_stop               stop the simulators started here, by their ids
#   wine_map_port COMn TARGET, wine_unmap_ports   map any Unix file as a port, and undo it

sim_pids=()
sim_fds=()
wine_mapped_ports=()

# wine_map_port COMn TARGET: the port as Wine knows it, a link for opening and a
# registry value for listing. The server lists it only after a restart.
wine_map_port() {
    local com=$1 target=$2
    ln -sfn "$target" "$WINEPREFIX/dosdevices/$(echo "$com" | tr 'A-Z' 'a-z')" || return 1
    wine_mapped_ports+=("$com")
    timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "$target" /f \
        </dev/null >>"$WINE_LOG" 2>&1 || { echo "cannot register $com"; return 1; }
}

# Removes the ports mapped here again: a stale entry would point at whatever
# pseudo-terminal gets the number next. Needs the server running.
# wine_unmap_port COMn: the port is gone for Wine (after a server restart).
wine_unmap_port() {
    local com=$1
    timeout 60 wine reg delete 'HKLM\Software\Wine\Ports' /v "$com" /f </dev/null >>"$WINE_LOG" 2>&1
    rm -f "$WINEPREFIX/dosdevices/$(echo "$com" | tr 'A-Z' 'a-z')"
}

wine_unmap_ports() {
    local com
    for com in "${wine_mapped_ports[@]}"; do
        timeout 60 wine reg delete 'HKLM\Software\Wine\Ports' /v "$com" /f \
            </dev/null >>"$WINE_LOG" 2>&1
        rm -f "$WINEPREFIX/dosdevices/$(echo "$com" | tr 'A-Z' 'a-z')"
    done
    wine_mapped_ports=()
}

# Windows path of a Unix file, through Wine's Z: drive.
wine_unix_path() { printf 'Z:%s' "${1//\//\\}"; }

sim_start() {
    local key=$1 name=$2 com=$3 serial=$4 firmware=$5 position=$6
    local dir=$VESK_SIM_WORK/sim-$name
    rm -rf "$dir"
    mkdir -m 700 -p "$dir/ports" || return 1
    mkfifo "$dir/control" || return 1
    # Held open for writing here, so the simulator never sees the end of its
    # input and a writer never blocks.
    local fd
    exec {fd}<>"$dir/control"
    sim_fds+=("$fd")
    VESK_PORT_DIR=$dir/ports "$VESK_DEVSIM" --name "$name" --serial "$serial" \
        --firmware "$firmware" --position "$position" \
        <"$dir/control" >"$dir/output" 2>"$dir/stderr" {fd}>&- &
    sim_pids+=($!)
    local i
    for i in $(seq 100); do
        [ -s "$dir/output" ] && break
        sleep 0.05
    done
    if [ "$(head -n 1 "$dir/output")" != "$name" ]; then
        echo "simulator $name did not start:"
        cat "$dir/stderr"
        return 1
    fi
    wine_map_port "$com" "$(readlink "$dir/ports/$name")" || return 1
    export "VESK_SIM_${key}_PORT=$com" "VESK_SIM_${key}_SERIAL=$serial" \
        "VESK_SIM_${key}_FIRMWARE=$firmware" "VESK_SIM_${key}_POSITION=$position" \
        "VESK_SIM_${key}_CONTROL=$(wine_unix_path "$dir/control")" \
        "VESK_SIM_${key}_OUTPUT=$(wine_unix_path "$dir/output")"
    echo "   $com -> $(readlink "$dir/ports/$name") (simulator $name, pid ${sim_pids[-1]})"
}

sim_command() {
    local dir=$VESK_SIM_WORK/sim-$1 line=$2
    local before i
    before=$(grep -cxF "ok $line" "$dir/output")
    echo "$line" >"$dir/control"
    for i in $(seq 200); do
        [ "$(grep -cxF "ok $line" "$dir/output")" -gt "$before" ] && return 0
        sleep 0.01
    done
    echo "simulator $1 did not confirm '$line'"
    return 1
}

sims_stop() {
    local pid fd
    for pid in "${sim_pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${sim_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    for fd in "${sim_fds[@]}"; do
        exec {fd}>&-
    done
    sim_pids=()
    sim_fds=()
}
