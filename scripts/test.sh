#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the normal build (gcc): library, simulator, client, program, all tests;
#   2. the library, vesk-cli and the window of that build against real Linux serial
#      drivers (a USB adapter and two 16550s, plugged and unplugged) in a QEMU guest,
#      emulated, booted once (scripts/test-real-serial.sh);
#   3. the library tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#      (clang), plus a short fuzzing run of the frame decoder;
#   4. the library's threaded tests under ThreadSanitizer (clang);
#   5. the Windows side: cross build with MinGW-w64 and its packages as the release
#      makes them (scripts/build-windows.sh), run under Wine, the integrator kit;
#   6. what the screen reader Orca says while the normal build's window is driven
#      by keyboard alone (tests/orca);
#   7. the Linux package of the normal build: lintian, installed, run, removed.
# Ends with one line counting every test of the seven parts, and one line per part
# with the time it took.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

status=0

# Where the time goes: one "seconds label" line per part, in $logs/times.
part_start=$SECONDS
begin_part() {
    part_start=$SECONDS
    echo "== $*"
}
end_part() {
    echo "$((SECONDS - part_start)) $1" >>"$logs/times"
}
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

begin_part "installing what is missing"
"$root/scripts/install-deps.sh"
end_part "installing packages"

begin_part "build and test (gcc)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 300) 2>&1 | tee "$logs/gcc.log" \
    || status=1
end_part "gcc build and tests"

begin_part "real serial drivers in a QEMU guest"
VESK_SKIP_INSTALL=1 "$root/scripts/test-real-serial.sh" "$root/build" 2>&1 | tee "$logs/guest.log" || status=1
end_part "real serial drivers (QEMU guest)"

begin_part "library under ASan/UBSan, fuzzing (clang)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
    -DVESK_BUILD_APP=OFF -DVESK_SANITIZE=ON -DVESK_FUZZ=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 300) 2>&1 \
    | tee "$logs/asan.log" || status=1
end_part "sanitizers (ASan/UBSan, fuzzing)"

begin_part "library from several threads under ThreadSanitizer (clang)"
tsan=-fsanitize=thread
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug \
    -DVESK_BUILD_APP=OFF "-DCMAKE_C_FLAGS=$tsan" "-DCMAKE_CXX_FLAGS=$tsan" \
    "-DCMAKE_EXE_LINKER_FLAGS=$tsan" "-DCMAKE_SHARED_LINKER_FLAGS=$tsan" >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target vesk-devlib-thread-tests
# io_sync=0: by default a read after a write on the same descriptor counts as
# synchronisation, which hides races between threads talking to one port.
# setarch -R: this clang's ThreadSanitizer fails to start under the wider
# address randomisation of newer kernels.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
# The trace is on here, so its writing is checked from several threads too.
(cd "$root/build-tsan" && TSAN_OPTIONS="io_sync=0 halt_on_error=1" VESK_TRACE="$root/build-tsan/threads.trace" \
    "${norandom[@]}" ctest -L threads --output-on-failure --timeout 300) 2>&1 \
    | tee "$logs/tsan.log" || status=1
end_part "ThreadSanitizer"

if [ -x "$root/scripts/test-windows.sh" ]; then
    begin_part "Windows build under Wine"
    VESK_SKIP_INSTALL=1 "$root/scripts/test-windows.sh" 2>&1 | tee "$logs/windows.log" || status=1
    end_part "Windows (cross build, Wine, installer, kit)"
fi

begin_part "what Orca says in the window (keyboard only)"
orca_status=0
"$root/tests/orca/run-orca-test.sh" "$root/build/bin" 2>&1 | tee "$logs/orca.log" || orca_status=$?
# 77: Orca cannot run here; its "skip:" line is counted below.
[ $orca_status -eq 0 ] || [ $orca_status -eq 77 ] || status=1
end_part "Orca (screen reader)"

# Last, so installing it cannot disturb the tests above.
begin_part "Linux package: built, installed, run and removed"
"$root/scripts/test-packages.sh" "$root/build" 2>&1 | tee "$logs/packages.log" || status=1
end_part "Linux package"

# One closing count over the seven parts.
passed=0
failed=0
skipped=0
for log in "$logs/gcc.log" "$logs/asan.log" "$logs/tsan.log"; do
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [ -z "$line" ]; then
        failed=$((failed + 1)) # the run ended before ctest could count
        continue
    fi
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    # ctest counts a skipped test as passed; it lists it as "(Skipped)".
    s=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log" || true)
    passed=$((passed + t - f - s))
    failed=$((failed + f))
    skipped=$((skipped + s))
done
# The scripted parts print one "ok:", "FAIL:" or "skip:" line per check; a check
# that could not run here (no MinGW Qt, no emulator) is counted, never as passed.
for log in "$logs/guest.log" "$logs/windows.log" "$logs/orca.log" "$logs/packages.log"; do
    [ -f "$log" ] || continue
    passed=$((passed + $(grep -c '^ok: ' "$log" || true)))
    failed=$((failed + $(grep -c '^FAIL: ' "$log" || true)))
    skipped=$((skipped + $(grep -c '^skip: ' "$log" || true)))
done
if [ $status -ne 0 ] && [ $failed -eq 0 ]; then
    failed=1
fi
echo "time per part:"
total=0
while read -r took label; do
    printf '  %-46s %s\n' "$label" "$(minutes "$took")"
    total=$((total + took))
done <"$logs/times"
printf '  %-46s %s\n' "all" "$(minutes "$total")"
echo "total: $passed passed, $failed failed, $skipped skipped"
exit $status
