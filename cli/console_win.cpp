#include "console.h"
#include "hex.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <direct.h>

namespace vesk::cli {

namespace {

// The system ends the process as soon as the handler returns from a close,
// log-off or shut-down event (and at the latest after 5 s). Waiting here
// gives the loop time to close its port; main's return ends the process
// before this wait is over.
constexpr DWORD kEndGraceMs = 3000;

std::atomic<bool> g_interrupted {false};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    g_interrupted = true;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(kEndGraceMs);
    return TRUE;
}

std::wstring toWide(const std::string &text, UINT codePage, DWORD flags = 0)
{
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

std::string toUtf8(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(
        CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// A console takes UTF-16, whatever its code page; a file or a pipe gets the
// UTF-8 bytes, through the C runtime's text mode (CR LF line ends).
bool write(DWORD which, FILE *stream, const std::string &utf8)
{
    errno = 0;
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        const std::wstring wide = toWide(utf8, CP_UTF8);
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr)
            && written == DWORD(wide.size());
    }
    const size_t written = std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return std::fflush(stream) == 0 && written == utf8.size() && !std::ferror(stream);
}

} // namespace

// One character at a time, so a stray byte costs only itself: the rest of a
// Chinese serial number still reads as Chinese. A lead byte whose second byte
// does not complete it is escaped alone, and the next byte judged afresh.
std::string localToUtf8(const char *text)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        const size_t len = IsDBCSLeadByteEx(CP_ACP, *p) && p[1] ? 2 : 1;
        const std::wstring wide = toWide(
            std::string(reinterpret_cast<const char *>(p), len), CP_ACP, MB_ERR_INVALID_CHARS);
        if (wide.empty()) {
            out += "\\x";
            vesk::appendHexByte(out, *p);
            p += 1;
        } else {
            out += toUtf8(wide);
            p += len;
        }
    }
    return out;
}

// The library opens ports and the trace by handle, never by C descriptor, so a
// closed one is never taken for them; only a missing output is to be told.
bool openStandardStreams()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out && out != INVALID_HANDLE_VALUE;
}

bool writeOut(const std::string &utf8) { return write(STD_OUTPUT_HANDLE, stdout, utf8); }

void writeErr(const std::string &utf8) { write(STD_ERROR_HANDLE, stderr, utf8); }

// The user's own folders (under %LOCALAPPDATA%, the profile) are the user's
// alone by inheritance; there is no mode to give.
void makeFoldersFor(const char *path)
{
    const std::string file = path;
    // After a drive's "C:\" or a share's "\\server\share\", which cannot be made.
    for (size_t i = 1; i < file.size(); ++i) {
        if ((file[i] == '\\' || file[i] == '/') && file[i - 1] != ':' && file[i - 1] != '\\')
            _mkdir(file.substr(0, i).c_str());
    }
}

bool setEnvironment(const char *name, const char *value) { return _putenv_s(name, value) == 0; }

void catchInterrupt() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interrupted() { return g_interrupted; }

} // namespace vesk::cli
