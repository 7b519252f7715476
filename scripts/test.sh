#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   1. the normal build (gcc): library, simulator, client, program, all tests;
#   2. the library tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#      (clang), plus a short fuzzing run of the frame decoder;
#   3. the Windows side: cross build with MinGW-w64, run under Wine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

status=0

echo "== build and test (gcc)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1

echo "== library under ASan/UBSan, fuzzing (clang)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
    -DVESK_BUILD_APP=OFF -DVESK_SANITIZE=ON -DVESK_FUZZ=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1

if [ -x "$root/scripts/test-windows.sh" ]; then
    echo "== Windows build under Wine"
    "$root/scripts/test-windows.sh" || status=1
fi

if [ $status -ne 0 ]; then
    echo "SOME TESTS FAILED"
fi
exit $status
