#!/usr/bin/env bash
# Runs a program as on a system whose only fonts are those of the given Debian
# packages: fontconfig sees their font files and their fontconfig rules, and
# nothing else of this machine (no other font, no user's font folder).
# Usage: run-with-fonts.sh "PACKAGE..." <program> [arguments...]
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: run-with-fonts.sh \"PACKAGE...\" <program> [arguments...]" >&2
    exit 2
fi
read -r -a packages <<<"$1"
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fonts" "$work/cache"

# The text of an XML element, with the characters XML reserves escaped.
xml_element() {
    local text=$2
    text=${text//&/&amp;}
    text=${text//</&lt;}
    text=${text//>/&gt;}
    printf '  <%s>%s</%s>\n' "$1" "$text" "$1"
}

# Links, not folders: packages share folders (fonts-dejavu-core and -extra).
rules=()
for package in "${packages[@]}"; do
    files=$(dpkg -L "$package" 2>/dev/null) || {
        echo "font package $package is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    }
    while IFS= read -r f; do
        case $f in
            *.ttf | *.ttc | *.otf) [ -f "$f" ] && ln -s "$f" "$work/fonts/" ;;
            /etc/fonts/conf.d/*.conf) [ -e "$f" ] && rules+=("$f") ;;
        esac
    done <<<"$files"
done

{
    echo '<?xml version="1.0"?>'
    echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
    echo '<fontconfig>'
    xml_element dir "$work/fonts"
    xml_element cachedir "$work/cache"
    for rule in "${rules[@]}"; do
        xml_element include "$rule"
    done
    echo '</fontconfig>'
} >"$work/fonts.conf"

export FONTCONFIG_FILE="$work/fonts.conf"
# Not exec: the folder is removed once the program is done.
status=0
"$@" || status=$?
exit "$status"
