# Helpers for running Windows programs under Wine from a script with no display.
# Source this file, then:
#   wine_env_init PREFIX LOG   private prefix folder and the log that takes Wine's output
#   wine_start                 start the server (first start of a new prefix: ~12 s)
#   wine_restart               restart the server, so it picks up registry port changes
#   wine_stop                  stop the server of this prefix only, and wait for it
#   wine_run ARGS...           wine ARGS, stdin from /dev/null, stderr to the log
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

wine_start() {
    wineserver -p >>"$WINE_LOG" 2>&1 || return 1
    wine wineboot </dev/null >>"$WINE_LOG" 2>&1
}

wine_stop() {
    wineserver -k >>"$WINE_LOG" 2>&1
    wineserver -w >>"$WINE_LOG" 2>&1
    return 0
}

wine_restart() {
    wine_stop
    wine_start
}

wine_run() {
    wine "$@" </dev/null 2>>"$WINE_LOG"
}
