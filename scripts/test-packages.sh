#!/usr/bin/env bash
# The Linux package, checked as a user meets it: built with cpack from a build
# folder, judged by lintian, installed with dpkg, its menu entry and vesk-cli
# run from where the package put them, and removed again without a trace.
#
# Usage: test-packages.sh [BUILD]   (default: build/, built already or not)
# Installing needs root (or sudo without a password); without it those checks
# are skipped. The machine is left as found: the package is purged on any exit.
# Prints "ok: ...", "FAIL: ..." and "skip: ..." lines; exits non-zero on a failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || {
    echo "FAIL: no build folder ${1:-$root/build}"
    exit 1
}
jobs=2
version=$(sed -nE 's/^project\(vesk VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
deb=$build/vesk_${version}_amd64.deb
readonly app_dir=/opt/vesk
readonly window_title=VESK0
readonly window_timeout=15 # seconds, for the program's window on the virtual screen
readonly sim_timeout=5     # seconds, for the simulator's port

source "$root/tests/common/checks.sh"

work=$(mktemp -d)
installed_here=0
sim_pid=
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo -n"
fi

cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    if [ $installed_here -eq 1 ] && dpkg-query -W -f='${Status}' vesk 2>/dev/null | grep . >/dev/null; then
        $sudo dpkg --purge vesk >/dev/null 2>&1 || echo "FAIL: could not purge the vesk package"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A simulated device in the port folder $ports: start_sim NAME [OPTION...].
start_sim() {
    VESK_PORT_DIR=$ports "$build/bin/vesk-devsim" --name "$@" </dev/null >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq $((sim_timeout * 20))); do
        [ -s "$work/sim.out" ] && break
        sleep 0.05
    done
}

stop_sim() {
    kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    sim_pid=
}

# A key's value in one group of a desktop file: desktop_value FILE GROUP KEY.
desktop_value() {
    awk -v group="[$2]" -v key="$3=" '
        /^\[/ { in_group = ($0 == group) }
        in_group && index($0, key) == 1 { print substr($0, length(key) + 1); exit }' "$1"
}

# Runs a menu command on the virtual screen with HOME=$work/home and no
# XDG_STATE_HOME, presses the window's port refresh (a library call, which the
# trace records) and waits for that line in TRACE: run_traced COMMAND TRACE.
run_traced() {
    mkdir -p "$work/home"
    cat >"$work/traced.sh" <<EOF
cd /
export LC_ALL=C.UTF-8 VESK_PORT_DIR="$ports" HOME="$work/home"
unset XDG_STATE_HOME VESK_TRACE
$1 >"$work/traced-app.log" 2>&1 &
app=\$!
found=
for _ in \$(seq $((window_timeout * 10))); do
    found=\$(xdotool search --name '^$window_title\$' 2>/dev/null | head -n 1)
    [ -n "\$found" ] && break
    sleep 0.1
done
[ -n "\$found" ] && xdotool mousemove --window "\$found" 335 65 click 1
for _ in \$(seq $((window_timeout * 10))); do
    [ -n "\$found" ] || break
    grep -q ' result listPorts ' "$2" 2>/dev/null && break
    sleep 0.1
done
kill \$app; wait \$app
EOF
    "$root/tests/screen/run-screen.sh" bash "$work/traced.sh" >"$work/traced-screen.log" 2>&1
}

# ---- The package
echo "-- building $(basename "$deb") in $build"
cmake -S "$root" -B "$build" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
rm -f "$deb"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1
if [ -f "$deb" ]; then
    pass "cpack -G DEB: $(basename "$deb"), $(stat -c %s "$deb") bytes"
else
    fail "cpack made no $(basename "$deb"):"
    cat "$work/cpack.log"
    exit 1
fi

# Every path of the package, links shown as "path -> target".
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' \
    | sed -E 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/contents"
expected=(
    "$app_dir/vesk" "$app_dir/libveskLibrary.so" "$app_dir/vesk-cli" "$app_dir/trans_en_US.qm"
    "$app_dir/font.ttf" "$app_dir/font.ttf.LICENSE.txt" "$app_dir/help/VESK软件使用说明书.pdf"
    "/usr/bin/vesk-cli -> $app_dir/vesk-cli" /usr/share/applications/vesk.desktop
    /usr/share/icons/hicolor/48x48/apps/vesk.png /usr/share/doc/vesk/copyright
    /usr/share/doc/vesk/changelog.gz /usr/share/man/man1/vesk-cli.1.gz
    "$app_dir/include/veskLibrary.h" /usr/lib/x86_64-linux-gnu/pkgconfig/veskLibrary.pc
)
missing=()
for f in "${expected[@]}"; do
    grep -qxF -- "$f" "$work/contents" || missing+=("$f")
done
# Build tools, tests and the simulator are not for users.
# The library's header is for building against it; no other.
extra=$(grep -E 'devsim|manualgen|tst_|_test|bench|\.a$|\.h$' "$work/contents" \
    | grep -vxF "$app_dir/include/veskLibrary.h" || true)
if [ ${#missing[@]} -eq 0 ] && [ -z "$extra" ]; then
    pass "package holds the application folder, vesk-cli on the PATH, menu entry, icons, copyright, header, pkg-config file"
else
    fail "package contents: missing '${missing[*]}', not wanted '$extra'; it holds:"
    cat "$work/contents"
fi

depends=$(dpkg-deb -f "$deb" Depends)
if grep -q 'libqt5widgets5' <<<"$depends" && grep -q 'libc6 (>=' <<<"$depends"; then
    pass "dependencies from the binaries: $depends"
else
    fail "dependencies not computed from the binaries: '$depends'"
fi
if grep -q "$app_dir/font.ttf" "$work/contents" \
    && dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vesk/copyright | grep '^License: Apache-2.0' >/dev/null; then
    pass "copyright file names the font's licence"
else
    fail "copyright file does not name the font's licence"
fi
if dpkg-deb -f "$deb" Description | grep dialout >/dev/null; then
    pass "package description tells about the dialout group"
else
    fail "package description does not mention the dialout group"
fi

if command -v lintian >/dev/null; then
    lintian --info --display-info --show-overrides "$deb" >"$work/lintian.log" 2>&1
    errors=$(grep -c '^E:' "$work/lintian.log")
    if [ "$errors" -eq 0 ]; then
        pass "lintian: no errors ($(grep -c '^W:' "$work/lintian.log") warnings)"
    else
        fail "lintian: $errors errors"
    fi
    grep -E '^(E|W|I|O):' "$work/lintian.log" | sed 's/^/   /'
else
    fail "lintian is not installed"
fi

# ---- Installed
if [ -n "$sudo" ] && ! $sudo true 2>/dev/null; then
    skip "installing needs root: dpkg -i, the menu entry, vesk-cli, dpkg -r not checked"
    exit $((failures != 0))
fi
if dpkg-query -W -f='${Status}' vesk 2>/dev/null | grep 'install ok' >/dev/null; then
    skip "a vesk package is installed on this machine already; not touching it"
    exit $((failures != 0))
fi

# Which of the package's paths exist before (shared folders such as /usr/bin),
# and what the package may touch: the removal must bring back exactly this.
sed 's/ -> .*//' "$work/contents" >"$work/paths"
while IFS= read -r f; do
    [ -e "$f" ] || [ -L "$f" ] && echo "$f"
done <"$work/paths" >"$work/existing"
# What is in these folders, not the folders themselves: on a fresh Debian /opt
# is empty and no package's, so dpkg takes it over with ours and removes it with
# ours, as it does for any package in /opt.
snapshot() {
    find /opt /usr/bin /usr/share/applications /usr/share/icons/hicolor /usr/share/doc \
        /usr/share/man/man1 /usr/share/lintian/overrides -mindepth 1 -xdev 2>/dev/null \
        | grep -vE '/(icon-theme\.cache|mimeinfo\.cache)$' | sort
}
snapshot >"$work/before"

installed_here=1
if $sudo dpkg -i "$deb" >"$work/dpkg.log" 2>&1 \
    && dpkg-query -W -f='${Status} ${Version}' vesk | grep -x "install ok installed $version" >/dev/null; then
    pass "dpkg -i installs vesk $version"
else
    fail "dpkg -i:"
    cat "$work/dpkg.log"
    exit 1
fi

# The menu entry's command, run as the desktop runs it (no field codes in it).
desktop=/usr/share/applications/vesk.desktop
exec_line=$(desktop_value $desktop 'Desktop Entry' Exec)
icon=$(desktop_value $desktop 'Desktop Entry' Icon)
if ! command -v desktop-file-validate >/dev/null; then
    fail "desktop-file-validate is not installed (Debian: desktop-file-utils)"
elif validation=$(desktop-file-validate $desktop 2>&1) && [ -z "$validation" ]; then
    pass "desktop-file-validate finds nothing to say about $desktop"
else
    fail "desktop-file-validate $desktop: $validation"
fi
if [ -f "/usr/share/icons/hicolor/48x48/apps/$icon.png" ]; then
    pass "menu entry's icon '$icon' is installed"
else
    fail "menu entry's icon '$icon' is not in the hicolor theme"
fi
# The fonts of a bare Debian (DejaVu) and of the packages vesk depends on, and
# the files among them that are not DejaVu's: the program runs with only these.
font_packages=fonts-dejavu-core
touch "$work/brought-fonts"
for p in $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/[[:space:]]//g'); do
    if dpkg -L "$p" 2>/dev/null | grep -E '\.(ttf|ttc|otf)$' >>"$work/brought-fonts"; then
        font_packages+=" $p"
    fi
done
# A device whose firmware text has characters beyond the program's own font.
ports=$work/ports
mkdir -m 700 "$ports"
readonly device_text='固件二代-测试版'
start_sim pkgwin --firmware "$device_text"
cat >"$work/start.sh" <<EOF
# On the virtual screen: start the menu entry's command from another folder,
# wait for its window, note the font files it has open, connect to the device
# (refresh, then Open), note the fonts again, close it.
cd /
export LC_ALL=C.UTF-8 VESK_PORT_DIR="$ports"
$exec_line >"$work/app.log" 2>&1 &
app=\$!
found=
for _ in \$(seq $((window_timeout * 10))); do
    found=\$(xdotool search --name '^$window_title\$' 2>/dev/null | head -n 1)
    [ -n "\$found" ] && break
    sleep 0.1
done
# The fonts it maps, once its window shows its texts in the program's own.
for _ in \$(seq $((window_timeout * 10))); do
    [ -n "\$found" ] || break
    grep -oE '[^ ]+\.(ttf|ttc|otf)\$' /proc/\$app/maps | sort -u >"$work/fonts"
    grep -qxF "$app_dir/font.ttf" "$work/fonts" && break
    sleep 0.1
done
readlink /proc/\$app/exe >"$work/exe"
[ -n "\$found" ] && xwininfo -id "\$found" >"$work/window"
# The refresh and Open buttons' middles, in window coordinates.
[ -n "\$found" ] && xdotool mousemove --window "\$found" 335 65 click 1 \\
    mousemove --window "\$found" 400 65 click 1
for _ in \$(seq $((window_timeout * 10))); do
    [ -n "\$found" ] || break
    grep -oE '[^ ]+\.(ttf|ttc|otf)\$' /proc/\$app/maps | sort -u >"$work/fonts-connected"
    grep -qxFf "$work/brought-fonts" "$work/fonts-connected" && break
    sleep 0.1
done
kill \$app; wait \$app
EOF
"$root/tests/screen/run-screen.sh" "$root/tests/screen/run-with-fonts.sh" "$font_packages" \
    bash "$work/start.sh" >"$work/screen.log" 2>&1
stop_sim
if [ -s "$work/window" ] && [ "$(cat "$work/exe")" = "$app_dir/vesk" ]; then
    pass "menu entry '$exec_line' shows the window '$window_title'" \
        "($(sed -nE 's/.*-geometry ([0-9x]+).*/\1/p' "$work/window"))"
else
    fail "menu entry '$exec_line' shows no window:"
    cat "$work/screen.log" "$work/app.log" 2>/dev/null
fi
if grep -qxF "$app_dir/font.ttf" "$work/fonts"; then
    pass "the installed program draws with its own font $app_dir/font.ttf"
else
    fail "the installed program does not use $app_dir/font.ttf; fonts open: $(tr '\n' ' ' <"$work/fonts")"
fi
# With no font of its own for them, the device's characters come from a font
# the package brings (tests/screen/tst_devicefont checks each character).
brought=$(grep -xFf "$work/brought-fonts" "$work/fonts-connected" 2>/dev/null | tr '\n' ' ')
if [ -n "$brought" ]; then
    pass "on DejaVu and its dependencies' fonts ($font_packages) only, the device's" \
        "'$device_text' is drawn from $brought"
else
    fail "on DejaVu and its dependencies' fonts ($font_packages) only, none of theirs is" \
        "drawn from for the device's '$device_text'; fonts open:" \
        "$(tr '\n' ' ' <"$work/fonts-connected" 2>/dev/null)"
fi

# The menu entry's trace action, run as the desktop runs it: the trace goes to
# the user's state folder, made for it on the first run.
trace_exec=$(desktop_value $desktop 'Desktop Action trace' Exec)
trace_file=$work/home/.local/state/vesk/vesk-trace.log
if grep -qx 'Actions=trace;' $desktop && [ -n "$trace_exec" ]; then
    run_traced "$trace_exec" "$trace_file"
    if grep -q ' result listPorts ' "$trace_file" 2>/dev/null; then
        pass "menu action '$trace_exec' traces into ~/.local/state/vesk/vesk-trace.log" \
            "($(wc -l <"$trace_file") lines)"
    else
        fail "menu action '$trace_exec' wrote no trace to $trace_file:"
        cat "$work/traced-screen.log" "$work/traced-app.log" 2>/dev/null
    fi
else
    fail "menu entry has no trace action (Actions=trace; and its Exec)"
fi

# vesk-cli from the PATH, against a simulated device in a port folder of its own.
start_sim pkgsim --serial PKG-0001 --position 7
cli=$(PATH=/usr/bin:/bin command -v vesk-cli)
list=$(cd / && VESK_PORT_DIR=$ports PATH=/usr/bin:/bin vesk-cli list 2>&1)
info=$(cd / && VESK_PORT_DIR=$ports PATH=/usr/bin:/bin vesk-cli info pkgsim 2>&1)
lib=$(ldd "$app_dir/vesk-cli" | awk '/libveskLibrary/ {print $3}')
if [ "$cli" = /usr/bin/vesk-cli ] && grep -qx pkgsim <<<"$list" \
    && grep -qx 'position: 7' <<<"$info" && grep -qx 'serial: PKG-0001' <<<"$info" \
    && [ "$lib" = "$app_dir/libveskLibrary.so" ]; then
    pass "vesk-cli from the PATH ($cli, library $lib) lists and reads a device"
else
    fail "vesk-cli from the PATH: '$cli' with '$lib'; list: $list; info: $info"
    cat "$work/sim.err"
fi
# The integrator kit's C example, built against the installed library as its
# comment says, and run against the same device.
if example_build=$(cc -Wall -Werror "$root/kit/examples/c/vesk-example.c" $(pkg-config --cflags --libs veskLibrary) \
    -o "$work/vesk-example" 2>&1); then
    example=$(cd / && VESK_PORT_DIR=$ports "$work/vesk-example" pkgsim 2>&1)
    if grep -qx 'position: 7' <<<"$example" && grep -qx 'serial: PKG-0001' <<<"$example"; then
        pass "kit's C example built with \$(pkg-config --cflags --libs veskLibrary) reads the device:" \
            "$(tr '\n' ' ' <<<"$example")"
    else
        fail "kit's C example against the installed library: $example"
    fi
else
    fail "kit's C example does not build with pkg-config's veskLibrary: $example_build"
fi
stop_sim

# ---- Removed
if $sudo dpkg -r vesk >"$work/dpkg.log" 2>&1; then
    left=()
    while IFS= read -r f; do
        if [ -e "$f" ] || [ -L "$f" ]; then
            grep -qxF -- "$f" "$work/existing" || left+=("$f")
        fi
    done <"$work/paths"
    snapshot >"$work/after"
    if [ ${#left[@]} -eq 0 ] && diff -q "$work/before" "$work/after" >/dev/null; then
        pass "dpkg -r removes all $(($(wc -l <"$work/paths") - $(wc -l <"$work/existing"))) paths it added"
    else
        fail "dpkg -r left: ${left[*]}; changes against before the install:"
        diff "$work/before" "$work/after"
    fi
else
    fail "dpkg -r:"
    cat "$work/dpkg.log"
fi

# ---- config.ini, the user's language choice: kept on upgrade and remove, gone on purge
config=/opt/vesk/config.ini
if $sudo dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    printf '[language]\nlanguage=EN\n' | $sudo tee "$config" >/dev/null
    kept=()
    # The same version again is an upgrade to the maintainer scripts.
    $sudo dpkg -i "$deb" >>"$work/dpkg.log" 2>&1 && [ -f "$config" ] && kept+=(upgrade)
    $sudo dpkg -r vesk >>"$work/dpkg.log" 2>&1 && [ -f "$config" ] && kept+=(remove)
    if [ "${kept[*]}" = "upgrade remove" ]; then
        pass "config.ini is kept on upgrade and remove"
    else
        fail "config.ini kept only on: ${kept[*]:-nothing}"
        cat "$work/dpkg.log"
    fi
    if $sudo dpkg -P vesk >>"$work/dpkg.log" 2>&1 && [ ! -e "$config" ] && [ ! -e /opt/vesk ]; then
        pass "dpkg -P removes config.ini and /opt/vesk"
    else
        fail "dpkg -P left: $(ls -A /opt/vesk 2>&1)"
        cat "$work/dpkg.log"
    fi
else
    fail "dpkg -i again:"
    cat "$work/dpkg.log"
fi

echo "Linux package: $failures failed"
exit $((failures != 0))
