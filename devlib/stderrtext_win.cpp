#include "stderrtext.h"

#include <windows.h>

#include <cstdio>

namespace vesk {

void sayOnStderr(const std::string &line)
{
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // A console's code page is rarely UTF-8 (and the OEM one even on an
        // English system): it takes UTF-16 whatever its code page.
        const int size = MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0);
        if (size > 0) {
            std::wstring wide(size_t(size), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), &wide[0], size);
            std::fflush(stderr);
            DWORD written = 0;
            WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
            return;
        }
    }
    // Through the C runtime, which the program shares: its own lines and these
    // keep their order, with the same line ends.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace vesk
