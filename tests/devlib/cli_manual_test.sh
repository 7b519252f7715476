#!/bin/bash
# The manual page says what vesk-cli's own usage says: every command, option
# and exit status the usage prints is named in the page, so the two cannot
# drift apart.
# Usage: cli_manual_test.sh VESK_CLI MANUAL_PAGE
set -uo pipefail
cli=$1
page=$2
source "$(dirname "$0")/../common/checks.sh"

usage=$("$cli" 2>&1 >/dev/null)
if ! grep -q '^Usage: vesk-cli' <<<"$usage"; then
    echo "FAIL: vesk-cli printed no usage: $usage"
    exit 1
fi
# The page as text: roff's escaped hyphens and font changes taken out.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
# The numbers standing alone in the EXIT STATUS section.
statuses=$(awk '/^\.SH /{ section = $0; next } section ~ /EXIT STATUS/' "$page" \
    | sed -E 's/^\.[A-Z]+ ?//' | tr -s ' ,.;:()' '\n' | grep -xE '[0-9]+')

check() { # what, word
    grep -qwF -- "$2" <<<"$text" || fail "the manual page does not name the $1 $2"
}
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
    check option "$option"
done
for command in $(sed -nE 's/^(Usage:)? +vesk-cli (\[--trace FILE\] )?([a-z]+).*/\3/p' <<<"$usage" | sort -u); do
    check command "$command"
done
# "Exit codes: 0 success, 1 usage ..., 6 serial number ...": each number before a word.
codes=$(sed -n '/^Exit codes:/,$p' <<<"$usage" | grep -oE '(^|[:,] )[0-9]+ [a-z]' | grep -oE '[0-9]+')
[ -n "$codes" ] || fail "no exit codes found in the usage"
for code in $codes; do
    grep -qx "$code" <<<"$statuses" || fail "the manual page's EXIT STATUS does not list $code"
done

checks_done "the manual page names every option, command and exit status of the usage"
