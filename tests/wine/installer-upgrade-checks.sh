# The installer over an earlier copy, under Wine: an upgrade where the copy is
# (its config.ini kept, its shortcuts replaced whatever their language), and
# what is refused while a copy is installed: a /D= folder that cannot be used,
# a second copy in another folder, an older version over a newer one.
# Sourced by scripts/test-installer-windows.sh once the prefix holds no copy
# (uses its installer, version, build, work, the folder and key names, the
# exit codes, reg_query, untouched, uninstall, marker, missing_drive, pass, fail).

# ---- An upgrade installs over the copy where it is, and keeps its config.ini
# The first install on a Chinese system (Wine takes the installer's language
# from the Unix locale; the one cli-checks.sh built, else one built here), the
# upgrade on an English one.
zh_locale=$build/wine/locale
if [ ! -f "$zh_locale/zh_CN.UTF-8/LC_CTYPE" ]; then
    zh_locale=$work/locale
    localedef -i zh_CN -f UTF-8 "$zh_locale/zh_CN.UTF-8" >"$work/localedef.log" 2>&1
fi
timeout $install_timeout env LOCPATH="$zh_locale" LC_ALL=zh_CN.UTF-8 \
    wine "$installer" /S "/D=$other_win" </dev/null >>"$wine_log" 2>&1
# menu_links: the shortcuts in the Start-menu folder, as "a|b|".
menu_links() { ls -A "$menu_dir" 2>&1 | sort | tr '\n' '|'; }
zh_links=$(menu_links)
printf '[language]\r\nlanguage=EN\r\n' >"$other_dir/config.ini"
timeout $install_timeout wine "$installer" /S </dev/null >>"$wine_log" 2>&1
status=$?
if [ "$zh_links" = "Uninstall.lnk|VESK.lnk|VESK（支持跟踪）.lnk|" ] \
    && [ "$(menu_links)" = "Uninstall.lnk|VESK (support trace).lnk|VESK.lnk|" ]; then
    pass "a Chinese install upgraded by the English installer: its shortcuts replaced, one support-trace shortcut"
else
    fail "shortcuts of the Chinese install: $zh_links; after the English upgrade: $(menu_links)"
fi
install_dir=$other_dir
if [ $status -eq 0 ] && [ ! -e "$default_dir" ] && [ -f "$other_dir/VESK.exe" ] \
    && grep -q 'language=EN' "$other_dir/config.ini" \
    && reg_query "$uninstall_key" | grep -F "\"$other_win\\Uninstall.exe\"" >/dev/null; then
    pass "upgrade of a copy installed with /D=$other_win: installed there, config.ini kept"
else
    fail "upgrade of the copy in $other_win: status $status; Program Files: $(ls -A "$default_dir" 2>&1 | head -c 200);" \
        "config.ini: $(tr -d '\r\n' <"$other_dir/config.ini" 2>&1); key: $(reg_query "$uninstall_key" | grep UninstallString)"
fi
# /D= with a folder that cannot be used leaves the installed copy alone too.
printf '%s' "$marker" >>"$other_dir/font.ttf.LICENSE.txt"
timeout $install_timeout wine "$installer" /S "/D=$missing_drive:\\VESK" </dev/null >>"$wine_log" 2>&1
status=$?
if [ $status -eq $exit_bad_folder ] && untouched && [ ! -e "$default_dir" ]; then
    pass "silent upgrade with /D=$missing_drive:\\VESK: exit code $status, the copy in $other_win left as it was"
else
    fail "silent upgrade with /D=$missing_drive:\\VESK: exit code $status (expected $exit_bad_folder);" \
        "untouched: $(untouched && echo yes || echo no); Program Files: $(ls -A "$default_dir" 2>&1 | head -c 200)"
fi
# One copy at a time, and no older version over a newer one: silently, a /D=
# folder other than the copy's, and an installer older than the copy (its
# uninstall entry made newer here), are refused and change nothing.
uninstall_version() { reg_query "$uninstall_key" | sed -nE 's/^ +DisplayVersion +REG_SZ +//p'; }
other_folder='C:\VESK-second'
timeout $install_timeout wine "$installer" /S "/D=$other_folder" </dev/null >>"$wine_log" 2>&1
status=$?
if [ $status -eq $exit_other_folder ] && untouched && [ ! -e "$WINEPREFIX/drive_c/VESK-second" ]; then
    pass "silent install with /D=$other_folder beside the copy in $other_win: exit code $status, nothing installed"
else
    fail "silent install with /D=$other_folder beside the copy in $other_win: exit code $status" \
        "(expected $exit_other_folder); untouched: $(untouched && echo yes || echo no);" \
        "$other_folder: $(ls -A "$WINEPREFIX/drive_c/VESK-second" 2>&1 | head -c 200)"
    rm -rf "$WINEPREFIX/drive_c/VESK-second"
fi
timeout 60 wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d 99.0.0.0 /f </dev/null >>"$wine_log" 2>&1
timeout $install_timeout wine "$installer" /S </dev/null >>"$wine_log" 2>&1
status=$?
if [ $status -eq $exit_newer_installed ] && untouched && [ "$(uninstall_version)" = 99.0.0.0 ]; then
    pass "silent install of $version over a newer version: exit code $status, the installed copy left as it was"
else
    fail "silent install of $version over a newer version: exit code $status (expected $exit_newer_installed);" \
        "untouched: $(untouched && echo yes || echo no); version now $(uninstall_version)"
fi
# Without /S it asks first (its answer is No unless Yes is chosen): "No" keeps
# the newer copy.
timeout $window_timeout wine "$installer" </dev/null >>"$wine_log" 2>&1 &
ask_pid=$!
question=
for _ in $(seq $((window_timeout * 10))); do
    question=$(xdotool search --onlyvisible --name '^VESK Setup$' 2>/dev/null | head -n 1)
    [ -n "$question" ] && break
    kill -0 $ask_pid 2>/dev/null || break
    sleep 0.1
done
# No window manager here to activate it: the keyboard focus is set directly.
[ -n "$question" ] && xdotool windowfocus --sync "$question" key --clearmodifiers Return 2>/dev/null
wait $ask_pid
status=$?
if [ -n "$question" ] && [ $status -eq $exit_newer_installed ] && untouched \
    && [ "$(uninstall_version)" = 99.0.0.0 ]; then
    pass "interactive install of $version over a newer version: asked, and No (the default) keeps it (exit code $status)"
else
    fail "interactive install over a newer version: window '$question', exit code $status" \
        "(expected $exit_newer_installed); untouched: $(untouched && echo yes || echo no)"
fi
timeout 60 wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d "$version" /f </dev/null >>"$wine_log" 2>&1
if uninstall; then
    pass "the upgraded copy in $other_win is removed by its uninstaller"
else
    fail "after removing the copy in $other_win: $(ls -A "$other_dir" 2>&1 | tr '\n' ' ')"
fi

