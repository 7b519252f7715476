#include "console.h"
#include "hex.h"

#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

std::string toUtf8(const std::wstring &wide, DWORD flags = 0)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(
        CP_UTF8, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(
            CP_UTF8, flags, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The errors a write gives once the pipe's reader has gone (Windows gives the
// first two, Wine the third).
bool isClosedPipe(DWORD error)
{
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE
        || error == ERROR_PIPE_NOT_CONNECTED;
}

// FILE_PIPE_LOCAL_INFORMATION of the system's driver kit, which MinGW's
// headers lack; only its state is read.
struct PipeLocalInformation
{
    ULONG type, configuration, maximumInstances, currentInstances, inboundQuota, readDataAvailable,
        outboundQuota, writeQuotaAvailable, state, end;
};
constexpr int kFilePipeLocalInformation = 24;
constexpr ULONG kPipeDisconnected = 1;
constexpr ULONG kPipeClosing = 4;
using QueryInformationFile = LONG(WINAPI *)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);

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
    SetLastError(ERROR_SUCCESS);
    const size_t written = std::fwrite(utf8.data(), 1, utf8.size(), stream);
    if (std::fflush(stream) == 0 && written == utf8.size() && !std::ferror(stream))
        return true;
    // The C runtime calls a closed pipe an invalid argument.
    if (isClosedPipe(GetLastError()))
        errno = EPIPE;
    return false;
}

} // namespace

bool arguments(int, char **, std::vector<std::string> &out)
{
    // The C runtime's argv holds the arguments in the ANSI code page, where
    // characters outside it become '?' or a look-alike.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return false;
    out.clear();
    bool valid = true;
    for (int i = 1; i < count && valid; ++i) {
        const std::wstring argument = wide[i];
        out.push_back(toUtf8(argument, WC_ERR_INVALID_CHARS));
        valid = argument.empty() || !out.back().empty();
    }
    LocalFree(wide);
    return valid;
}

bool toLocal(const std::string &utf8, std::string &local)
{
    local.clear();
    if (utf8.empty())
        return true;
    const std::wstring wide = toWide(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
    BOOL defaulted = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
        nullptr, 0, nullptr, &defaulted);
    if (wide.empty() || n <= 0 || defaulted)
        return false;
    local.assign(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), &local[0], n,
        nullptr, &defaulted);
    // Exact only if it reads back as the same characters.
    return !defaulted && toWide(local, CP_ACP, MB_ERR_INVALID_CHARS) == wide;
}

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

// On Windows a closed reader shows in the pipe's state; a pipe that cannot
// tell (Wine's, made of a Unix pipe) is found closed at the next write.
bool outputGone()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE)
        return false;
    static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK status = {};
    PipeLocalInformation pipe = {};
    if (query && query(out, &status, &pipe, sizeof pipe, kFilePipeLocalInformation) >= 0)
        return pipe.state == kPipeClosing || pipe.state == kPipeDisconnected;
    DWORD written = 0;
    return !WriteFile(out, "", 0, &written, nullptr) && isClosedPipe(GetLastError());
}

// The user's own folders (under %LOCALAPPDATA%, the profile) are the user's
// alone by inheritance; there is no mode to give. The wide functions: a
// folder's name outside the code page is made as it is.
void makeFoldersFor(const char *path)
{
    const std::wstring file = toWide(path, CP_UTF8);
    // After a drive's "C:\" or a share's "\\server\share\", which cannot be made.
    for (size_t i = 1; i < file.size(); ++i) {
        if ((file[i] == L'\\' || file[i] == L'/') && file[i - 1] != L':' && file[i - 1] != L'\\')
            CreateDirectoryW(file.substr(0, i).c_str(), nullptr);
    }
}

bool setEnvironment(const char *name, const char *value)
{
    const std::wstring wide = toWide(value, CP_UTF8, MB_ERR_INVALID_CHARS);
    return (!wide.empty() || !*value)
        && _wputenv_s(toWide(name, CP_UTF8).c_str(), wide.c_str()) == 0;
}

void catchInterrupt() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool interrupted() { return g_interrupted; }

} // namespace vesk::cli
