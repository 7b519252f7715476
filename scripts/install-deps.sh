#!/usr/bin/env bash
# Installs the Debian packages the project needs. Only asks apt for what is
# missing, so a prepared machine starts at once.
#   install-deps.sh        everything: build, run, test and package both systems
#   install-deps.sh demo   only what the demo needs: build and run the program
#                          and the simulator (and, without a desktop, a virtual screen)
set -euo pipefail

# The program, the simulator and the manual.
demo_packages=(
    build-essential cmake pkg-config
    qtbase5-dev qttools5-dev qttools5-dev-tools
    # the manual's font, and the program's font.ttf cut from it (fontTools). fontTools
    # needs one of two matching libraries and one of two font libraries: naming the
    # light ones keeps apt from choosing the heavy ones (SciPy and its numerics).
    fonts-wqy-microhei python3-fonttools python3-munkres python3-ufolib2
)
# A virtual screen and a compositor (the window's shadow), for a machine
# without a desktop.
screen_packages=(xvfb xcompmgr)
# What the tests and the packages need besides.
test_packages=(
    clang libclang-rt-14-dev
    # library tests (strace: that a console is never opened; unshare and mount:
    # made-up serial ports in a mount namespace)
    googletest libgtest-dev strace util-linux mount
    # window tests and screenshots; device texts drawn on DejaVu, a bare system's font
    x11-utils imagemagick poppler-utils fonts-dejavu-core
    # the Windows build, checked here (locales: the Chinese code page's locale for Wine,
    # made with localedef)
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 locales
    # the packages: .deb (dependencies computed, judged by lintian, its menu entry by
    # desktop-file-validate), the Windows installer
    dpkg-dev lintian desktop-file-utils nsis unzip
    # the integrator kit: its zip, the import library for Microsoft's linker (llvm-dlltool),
    # its C example in Visual C++'s form (lld-link), its Python binding
    zip llvm lld python3
    # the Windows program driven under Wine: input, window search, its reports
    xdotool jq
    # the window read and driven through AT-SPI: the accessibility bus, its Python
    # client, a D-Bus session of the test's own
    at-spi2-core python3-pyatspi dbus-x11
    # what the screen reader Orca says in the window: Orca, and the window manager
    # without which Orca hears no window become active
    orca openbox
    # the real serial drivers: a Debian kernel booted under QEMU (emulated, no KVM needed)
    # with a USB adapter and 16550s on the simulator; its small initramfs holds a static
    # busybox; udev in the guest makes the nodes as on a desktop
    qemu-system-x86 linux-image-amd64 busybox-static cpio kmod udev passwd
)

case ${1:-all} in
    demo)
        packages=("${demo_packages[@]}")
        [ -n "${DISPLAY:-}" ] || packages+=("${screen_packages[@]}")
        ;;
    all) packages=("${demo_packages[@]}" "${screen_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "usage: install-deps.sh [demo|all]" >&2
        exit 2
        ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep "install ok installed" >/dev/null || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
