#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test.
# Only asks apt for what is missing, so a prepared machine starts at once.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config clang libclang-rt-14-dev
    # Qt 5
    qtbase5-dev qttools5-dev qttools5-dev-tools
    # library tests (strace: that a console is never opened; unshare and mount:
    # made-up serial ports in a mount namespace)
    googletest libgtest-dev strace util-linux mount
    # the font of the manual, and the program's font.ttf cut from it (fontTools)
    fonts-wqy-microhei python3-fonttools
    # window tests, screenshots and the demo on a machine without a desktop
    xvfb xauth xcompmgr x11-utils imagemagick poppler-utils
    # the Windows build, checked here
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
    # the packages: .deb (dependencies computed, judged by lintian), the Windows installer
    dpkg-dev lintian nsis unzip
    # the integrator kit: its zip, the import library for Microsoft's linker (llvm-dlltool),
    # its C example in Visual C++'s form (lld-link), its Python binding
    zip llvm lld python3
    # the Windows program driven under Wine: input, window search, its reports
    xdotool jq
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
