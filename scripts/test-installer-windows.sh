#!/usr/bin/env bash
# The Windows installer, checked under Wine as a user meets it: the one that
# scripts/build-windows.sh made for the release, installed silently, the
# installed program started from its Start-menu entry's target, and removed
# silently without a trace; left alone while a file of it is held (by the
# running program, or by vesk-holdfile.exe as a viewer holds the manual);
# refused when /D= names a folder that cannot be used; and over an earlier copy
# (tests/wine/installer-upgrade-checks.sh).
#
# Usage: test-installer-windows.sh BUILD
#   BUILD is the cross build folder, built and packaged. Run it inside a
#   started Wine session (scripts/wine-env.sh: WINEPREFIX, a running server)
#   with a virtual X screen in DISPLAY that the server was started with.
# Prints "ok: ..." and "FAIL: ..." lines; exits non-zero on a failure. Whatever
# happens, the program is removed from the prefix again.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: test-installer-windows.sh BUILD}" && pwd) || exit 1
version=$(sed -nE 's/^project\(vesk VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
installer=$build/VESK-$version-win64.exe
zip=$build/VESK-$version-win64.zip
work=$build/installer-check
readonly install_timeout=120   # seconds for the silent install
readonly uninstall_timeout=60  # the uninstaller finishes from a copy of itself, later
readonly window_timeout=40     # Wine is slow to start a large program on a busy machine
readonly hold_timeout=30       # for the holder to have its file open
readonly uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VESK'
# Where the installer records its folder for the next upgrade.
readonly folder_key='HKLM\Software\VESK Project\VESK'
# The installer's exit codes: a file of the installation held by a program,
# a /D= folder that cannot be used, a /D= folder other than the installed
# copy's, and a newer version installed.
readonly exit_in_use=2
readonly exit_bad_folder=3
readonly exit_other_folder=4
readonly exit_newer_installed=5
manual='help/VESK软件使用说明书.pdf'
app_files=(VESK.exe vesk-cli.exe veskLibrary.dll trans_en_US.qm font.ttf font.ttf.LICENSE.txt "$manual")

source "$root/tests/common/checks.sh"

: "${WINEPREFIX:?run inside a Wine session (scripts/wine-env.sh)}"
# Wine turns shortcuts into menu entries of the Linux desktop in $HOME; not here.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
wine_log=${WINE_LOG:-/dev/null}
install_dir="$WINEPREFIX/drive_c/Program Files/VESK"
default_dir=$install_dir
# Where a copy installed with /D= lives, for the upgrade check.
other_win='C:\Tools\VESK'
other_dir="$WINEPREFIX/drive_c/Tools/VESK"
menu_dir="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VESK"
rm -rf "$work"
mkdir -p "$work/elsewhere"

reg_query() { timeout 60 wine reg query "$1" </dev/null 2>/dev/null | sed 's/\r$//'; }

installed() {
    [ -e "$install_dir" ] || [ -e "$menu_dir" ] || reg_query "$uninstall_key" | grep . >/dev/null \
        || reg_query "$folder_key" | grep . >/dev/null
}

# The uninstaller returns at once and finishes from a copy of itself: true once
# the folder, the shortcuts and the uninstall entry are all gone.
uninstall() {
    timeout $uninstall_timeout wine "$install_dir/Uninstall.exe" /S </dev/null >>"$wine_log" 2>&1
    for _ in $(seq $((uninstall_timeout * 2))); do
        installed || return 0
        sleep 0.5
    done
    return 1
}

# A file of the installation held by vesk-holdfile.exe, with no sharing, as a
# viewer can hold it: hold_start WINDOWS-PATH, until hold_stop. The holder
# holds it until its input ends; only a sleep of ours writes to that input, so
# no program started meanwhile keeps it open.
holder=$build/bin/vesk-holdfile.exe
hold_pid=
hold_input_pid=
hold_start() {
    rm -f "$work/hold.fifo" "$work/hold.out"
    mkfifo "$work/hold.fifo" || return 1
    timeout 600 wine "$holder" "$1" <"$work/hold.fifo" >"$work/hold.out" 2>&1 &
    hold_pid=$!
    sleep 600 >"$work/hold.fifo" &
    hold_input_pid=$!
    for _ in $(seq $((hold_timeout * 10))); do
        grep holding "$work/hold.out" >/dev/null && return 0
        kill -0 "$hold_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
# The holder closes the file before it ends: once it has, the file is free.
hold_stop() {
    [ -n "$hold_input_pid" ] && kill "$hold_input_pid" 2>/dev/null && wait "$hold_input_pid" 2>/dev/null
    [ -n "$hold_pid" ] && wait "$hold_pid"
    hold_input_pid=
    hold_pid=
}

app_pid=
# The prefix as before the install, even after a failed check.
remove_leftovers() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    app_pid=
    hold_stop
    installed || return 0
    [ -f "$install_dir/Uninstall.exe" ] && uninstall && return 0
    rm -rf "$default_dir" "$other_dir" "$menu_dir"
    timeout 60 wine reg delete "$uninstall_key" /f </dev/null >>"$wine_log" 2>&1
    timeout 60 wine reg delete "$folder_key" /f </dev/null >>"$wine_log" 2>&1
}
trap remove_leftovers EXIT
trap 'exit 1' INT TERM
remove_leftovers

# ---- The packages, as scripts/build-windows.sh made them for the release
if [ -f "$installer" ] && [ -f "$zip" ] && [ ! "$installer" -ot "$build/install/VESK.exe" ]; then
    pass "packages of this build: $(basename "$installer") $(stat -c %s "$installer") bytes," \
        "$(basename "$zip") $(stat -c %s "$zip") bytes"
else
    fail "no installer and zip made from this build in $build (scripts/build-windows.sh makes them)"
    exit 1
fi
# Wine here runs 64-bit programs only, and the program is 64-bit.
if x86_64-w64-mingw32-objdump -f "$installer" | grep 'file format pei-x86-64' >/dev/null; then
    pass "the installer is a 64-bit program"
else
    fail "the installer is not 64-bit: $(x86_64-w64-mingw32-objdump -f "$installer" | grep format)"
fi
# Every file and folder, as "a b help/ help/x": nothing more and nothing less.
folder_list() { printf '%s\n' "$@" help/ | sort | tr '\n' ' '; }
zip_list=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
want_list=$(folder_list "${app_files[@]}")
if [ "$zip_list" = "$want_list" ]; then
    pass "zip holds the application folder: $zip_list"
else
    fail "zip holds '$zip_list', expected '$want_list'"
fi
# The in-use checks of the installer and the uninstaller cover every file of
# the package (a file added to it later too): their list, as CPack made the
# installer's script, against the zip's files.
nsi=$(ls "$build"/_CPack_Packages/*/NSIS/project.nsi 2>/dev/null | head -n 1)
checked_list=$(sed -n '/^!macro VeskForEachPackagedFile /,/^!macroend/s/^ *!insertmacro ${MACRO} "\(.*\)"$/\1/p' \
    "${nsi:-/dev/null}" | tr '\\' / | sort | tr '\n' ' ')
packaged_list=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
if [ "$checked_list" = "$packaged_list" ]; then
    pass "the installer checks every packaged file for a program holding it: $checked_list"
else
    fail "the installer's in-use checks cover '$checked_list', the package holds '$packaged_list'"
fi

# ---- Installed silently
timeout $install_timeout wine "$installer" /S </dev/null >>"$wine_log" 2>&1
status=$?
installed_list=$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 -type d -printf '%P/\n' -o -printf '%P\n' | sort | tr '\n' ' ')
want_installed=$(folder_list "${app_files[@]}" Uninstall.exe)
if [ $status -eq 0 ] && [ "$installed_list" = "$want_installed" ]; then
    pass "silent install (/S) into C:\\Program Files\\VESK: $installed_list"
else
    fail "silent install: status $status, $install_dir holds '$installed_list', expected '$want_installed'"
fi
if cmp -s "$install_dir/font.ttf" "$build/bin/font.ttf" && cmp -s "$install_dir/$manual" "$build/bin/$manual"; then
    pass "font and manual installed beside the program"
else
    fail "font or manual missing or not the build's"
fi
# The integrator kit ships this file too (scripts/test-kit-windows.sh compares it with the zip's).
if cmp -s "$install_dir/veskLibrary.dll" <(unzip -p "$zip" veskLibrary.dll); then
    pass "installed veskLibrary.dll is the zip's"
else
    fail "installed veskLibrary.dll differs from the zip's"
fi

key=$(reg_query "$uninstall_key")
expect_value() { grep -qE "^ +$1 +REG_[A-Z_]+ +$2\$" <<<"$key"; }
exe_win='C:\Program Files\VESK\VESK.exe'
if expect_value DisplayVersion "$version" && expect_value Publisher 'VESK Project' \
    && expect_value DisplayIcon "${exe_win//\\/\\\\}" && expect_value DisplayName VESK \
    && expect_value UninstallString '"C:\\Program Files\\VESK\\Uninstall.exe"'; then
    pass "uninstall entry: VESK $version, publisher, icon and uninstaller"
else
    fail "uninstall entry $uninstall_key:"
    echo "$key"
fi

# The shortcut's target, icon and arguments, read from the link file, a line
# each: the local base path of its LinkInfo block, its icon location and its
# command line arguments strings (MS-SHLLINK).
link_fields() {
    perl -e '
        local $/; open(my $f, "<:raw", $ARGV[0]) or exit 1; my $d = <$f>;
        my $flags = unpack("V", substr($d, 0x14, 4));
        my $at = 0x4C;
        $at += 2 + unpack("v", substr($d, $at, 2)) if $flags & 0x1;
        my $target = "";
        if ($flags & 0x2) {
            my ($size, $hsize, $iflags, $vol, $base) = unpack("V5", substr($d, $at, 20));
            ($target) = unpack("Z*", substr($d, $at + $base)) if $iflags & 0x1;
            $at += $size;
        }
        my $unicode = $flags & 0x80;
        my @strings;
        for my $bit (0x4, 0x8, 0x10, 0x20, 0x40) { # name, relative path, folder, arguments, icon
            next unless $flags & $bit;
            my $n = unpack("v", substr($d, $at, 2));
            my $len = $unicode ? 2 * $n : $n;
            my $s = substr($d, $at + 2, $len);
            $s =~ s/\0//g if $unicode;
            $strings[$bit] = $s;
            $at += 2 + $len;
        }
        print "$target\n", ($strings[0x40] // ""), "\n", ($strings[0x20] // ""), "\n";
    ' "$1"
}
link="$menu_dir/VESK.lnk"
if [ -f "$link" ]; then
    fields=$(link_fields "$link")
    target=$(sed -n 1p <<<"$fields")
    icon=$(sed -n 2p <<<"$fields")
    if [ "$target" = "$exe_win" ] && [ "$icon" = "$exe_win" ]; then
        pass "Start-menu shortcut VESK points at $target, with its icon"
    else
        fail "Start-menu shortcut: target '$target', icon '$icon', expected '$exe_win'"
    fi
else
    fail "no Start-menu shortcut $link"
fi

# The support-trace shortcut: named in the installer's language, the program
# with --support-trace, which traces into %LOCALAPPDATA%\VESK of whoever starts it.
trace_links=()
for name in "VESK (support trace).lnk" "VESK（支持跟踪）.lnk"; do
    [ -f "$menu_dir/$name" ] && trace_links+=("$name")
done
trace_args=
if [ ${#trace_links[@]} -eq 1 ]; then
    fields=$(link_fields "$menu_dir/${trace_links[0]}")
    target=$(sed -n 1p <<<"$fields")
    trace_args=$(sed -n 3p <<<"$fields")
    if [ "$target" = "$exe_win" ] && [ "$trace_args" = --support-trace ]; then
        pass "Start-menu shortcut ${trace_links[0]%.lnk} points at $target $trace_args"
    else
        fail "Start-menu shortcut ${trace_links[0]%.lnk}: target '$target', arguments '$trace_args'"
    fi
else
    fail "support-trace shortcuts in $menu_dir: ${trace_links[*]:-none} ($(ls -A "$menu_dir" | tr '\n' '|'))"
fi
# Started as the shortcut starts it, from another folder: the window's port
# refresh (a library call) is traced into the starting user's %LOCALAPPDATA%.
local_appdata=$(timeout 60 wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
user_trace=$(timeout 60 winepath -u "$local_appdata" 2>/dev/null)/VESK/vesk-trace.log
rm -rf "$(dirname "$user_trace")"
if [ -n "$trace_args" ] && [ -n "$local_appdata" ]; then
    (cd "$work/elsewhere" && exec timeout 300 wine "$exe_win" $trace_args </dev/null >>"$wine_log" 2>&1) &
    app_pid=$!
    window=
    for _ in $(seq $((window_timeout * 10))); do
        window=$(xdotool search --onlyvisible --name '^VESK0$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    # The refresh button's middle, in window coordinates.
    [ -n "$window" ] && xdotool mousemove --window "$window" 335 65 click 1
    for _ in $(seq $((window_timeout * 10))); do
        [ -n "$window" ] || break
        grep -q ' result listPorts ' "$user_trace" 2>/dev/null && break
        sleep 0.1
    done
    if grep -q ' result listPorts ' "$user_trace" 2>/dev/null; then
        pass "the support-trace shortcut's program traces into $local_appdata\\VESK\\vesk-trace.log"
    else
        fail "the support-trace shortcut's program: window '$window'; $user_trace: $(head -c 300 "$user_trace" 2>&1)"
    fi
    kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    app_pid=
    timeout 30 wine taskkill /F /IM VESK.exe </dev/null >>"$wine_log" 2>&1
else
    fail "the support-trace shortcut not started: arguments '$trace_args', %LOCALAPPDATA% '$local_appdata'"
fi

# ---- The installed program, from another working folder, in English
printf '[language]\r\nlanguage=EN\r\n' >"$install_dir/config.ini"
(cd "$work/elsewhere" && exec timeout 300 wine "$exe_win" </dev/null >>"$wine_log" 2>&1) &
app_pid=$!
window=
for _ in $(seq $((window_timeout * 10))); do
    window=$(xdotool search --onlyvisible --name '^VESK0?$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
# The title once the window has settled: the English catalogue makes it VESK
# (Chinese: VESK0).
title=
for _ in $(seq $((window_timeout * 10))); do
    [ -n "$window" ] || break
    title=$(xdotool getwindowname "$window" 2>/dev/null) || break
    [ "$title" = VESK ] && break
    sleep 0.1
done
if [ "$title" = VESK ]; then
    pass "installed VESK.exe started from another folder shows its window in English (config.ini)"
else
    fail "installed VESK.exe: window title '$title' within $window_timeout s, expected VESK (English);" \
        "windows: $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
fi

# ---- While a file of the installation is held, an upgrade or a removal changes nothing
# The running program holds VESK.exe and veskLibrary.dll; a viewer may hold the
# manual. A marker in a file nobody holds shows whether anything was replaced
# or removed around the held one.
marker="-- left as it was --"
printf '%s' "$marker" >>"$install_dir/font.ttf.LICENSE.txt"
untouched() {
    [ "$(tail -c ${#marker} "$install_dir/font.ttf.LICENSE.txt" 2>/dev/null)" = "$marker" ] \
        && [ "$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 -type d -printf '%P/\n' -o -printf '%P\n' \
            | grep -vx config.ini | sort | tr '\n' ' ')" = "$want_installed" ] \
        && reg_query "$uninstall_key" | grep UninstallString >/dev/null
}
# check_held WHAT: while WHAT holds its file, a silent upgrade ends with the
# in-use exit code and a silent removal keeps everything.
check_held() {
    local what=$1 status
    timeout $install_timeout wine "$installer" /S </dev/null >>"$wine_log" 2>&1
    status=$?
    if [ $status -eq $exit_in_use ] && untouched; then
        pass "silent upgrade while $what: exit code $status, installation left as it was"
    else
        fail "silent upgrade while $what: exit code $status (expected $exit_in_use);" \
            "untouched: $(untouched && echo yes || echo no)"
    fi
    # It hands over to a copy of itself and returns at once (exit code 0), so
    # only what it leaves tells: everything, the uninstall entry included.
    timeout $uninstall_timeout wine "$install_dir/Uninstall.exe" /S </dev/null >>"$wine_log" 2>&1
    for _ in $(seq $((uninstall_timeout * 2))); do
        pgrep -f '~nsu' >/dev/null || break
        sleep 0.5
    done
    if untouched; then
        pass "Uninstall.exe /S while $what: files and uninstall entry kept"
    else
        fail "Uninstall.exe /S while $what: $(ls -A "$install_dir" "$install_dir/help" 2>&1 | tr '\n' ' ');" \
            "key: $(reg_query "$uninstall_key" | head -n 2 | tr '\n' ' ')"
    fi
}
if [ -n "$window" ] && kill -0 "$app_pid" 2>/dev/null; then
    check_held "VESK.exe runs"
else
    fail "no running VESK.exe to upgrade or remove under it"
fi
kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
app_pid=
timeout 30 wine taskkill /F /IM VESK.exe </dev/null >>"$wine_log" 2>&1
if hold_start "C:\\Program Files\\VESK\\${manual//\//\\}"; then
    check_held "a viewer holds the manual"
else
    fail "vesk-holdfile.exe does not hold the installed manual: $(cat "$work/hold.out" 2>&1)"
fi
hold_stop

# ---- Removed silently
if uninstall; then
    pass "silent uninstall leaves no folder, shortcut (the support-trace one too) or uninstall entry"
else
    fail "after the silent uninstall: $(ls -A "$install_dir" 2>&1 | tr '\n' ' ');" \
        "shortcuts: $(ls -A "$menu_dir" 2>&1 | tr '\n' ' '); key: $(reg_query "$uninstall_key" | head -n 1)"
fi

# ---- /D= with a folder that cannot be used: refused, and nothing installed
# A drive letter that this prefix does not have.
missing_drive=
for letter in Q R S T U V W X Y; do
    [ -e "$WINEPREFIX/dosdevices/${letter,,}:" ] || [ -L "$WINEPREFIX/dosdevices/${letter,,}:" ] && continue
    missing_drive=$letter
    break
done
not_a_folder="$WINEPREFIX/drive_c/vesk-not-a-folder"
printf 'not a folder' >"$not_a_folder"
bad_folders=("$missing_drive:\\VESK" 'C:\vesk-not-a-folder' 'C:\vesk-not-a-folder\VESK' 'VESK' 'C:\')
for folder in "${bad_folders[@]}"; do
    timeout $install_timeout wine "$installer" /S "/D=$folder" </dev/null >>"$wine_log" 2>&1
    status=$?
    if [ $status -eq $exit_bad_folder ] && ! installed && [ "$(cat "$not_a_folder")" = 'not a folder' ]; then
        pass "silent install with /D=$folder: exit code $status, nothing installed"
    else
        fail "silent install with /D=$folder: exit code $status (expected $exit_bad_folder);" \
            "Program Files: $(ls -A "$default_dir" 2>&1 | head -c 200); key: $(reg_query "$folder_key" | grep REG_)"
        remove_leftovers
    fi
done
rm -f "$not_a_folder"

. "$root/tests/wine/installer-upgrade-checks.sh"

echo "Windows installer: $failures failed"
exit $((failures != 0))
