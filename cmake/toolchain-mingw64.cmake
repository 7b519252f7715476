# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DCMAKE_PREFIX_PATH=<MinGW Qt folder>
# Debian has no MinGW build of Qt: scripts/build-mingw-qt.sh makes one. Without
# it (or with -DVESK_BUILD_APP=OFF) only the Qt-free targets are built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK_MINGW_PREFIX x86_64-w64-mingw32)

# The posix flavour has std::thread; the win32 flavour of GCC 12 has not.
find_program(CMAKE_C_COMPILER NAMES ${VESK_MINGW_PREFIX}-gcc-posix ${VESK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VESK_MINGW_PREFIX}-g++-posix ${VESK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VESK_MINGW_PREFIX}-windres REQUIRED)

# The MinGW Qt given by CMAKE_PREFIX_PATH is a root of its own: with the find
# modes below, a prefix outside the roots would be hidden.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
# Programs (moc, windres helpers) come from the host; headers and libraries only
# from the MinGW tree, so nothing of the Linux system is linked in by mistake.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs are run under Wine by scripts/test-windows.sh, which gives them a
# private prefix and the simulated ports they need; no emulator is set here.
