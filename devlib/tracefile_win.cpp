// The trace file on Windows.
#include "tracefile.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace vesk {

namespace {

// Appending only (FILE_APPEND_DATA without FILE_WRITE_DATA): the system puts
// each write at the end of the file as one piece, so the lines of several
// processes never overwrite each other. Reading data is only asked for so
// that the file can be locked while it is rotated, and its last byte read.
constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Delete sharing lets another process rotate the file while this one has it open.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr char kNotAFile[] = "not a regular file or a character device";
// A serial port (COMn, AUX) or a printer takes the text with no write timeout:
// with nobody reading at the far end every traced call would block.
constexpr char kDevice[] = "a device; of the devices, only NUL takes a trace";
// The bytes locked while rotating and while appending lie far past any end
// of file, so the locks never stand in the way of a write.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kRotateLockOffset = 0;
constexpr DWORD kAppendLockOffset = 1;
// How long a process waits for another to finish rotating or appending. One
// of ours holds a lock for one write; past this, another program keeps it.
constexpr auto kLockWait = std::chrono::milliseconds(50);
constexpr DWORD kLockPauseMs = 1;
// Names tried for an older generation put aside while a program holds it.
constexpr int kAsideTries = 8;

// For messages only, which are UTF-8 (stderrtext.h): the name as it is,
// whatever the code page.
std::string narrow(const std::wstring &text)
{
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// In the user's language, as UTF-8 like the rest of the message.
std::string systemText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out
        = size > 0 && text ? narrow(std::wstring(text, size)) : "error " + std::to_string(error);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

bool identify(HANDLE handle, uint64_t &volume, uint64_t &index, uint64_t &size)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    volume = info.dwVolumeSerialNumber;
    index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OVERLAPPED lockRange(DWORD offset)
{
    OVERLAPPED range = {};
    range.Offset = offset;
    range.OffsetHigh = kLockOffsetHigh;
    return range;
}

// Bounded: a process that keeps the lock delays a line by a moment, never
// for good. False when it was given up on; kept says so, and while it stays
// so the byte is tried once, without waiting, until it is taken again: a
// program that keeps it costs each line one try, not the whole wait.
bool lockByte(HANDLE handle, DWORD offset, bool &kept)
{
    const auto deadline
        = std::chrono::steady_clock::now() + (kept ? std::chrono::milliseconds(0) : kLockWait);
    for (;;) {
        OVERLAPPED range = lockRange(offset);
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)
            || GetLastError() != ERROR_LOCK_VIOLATION) {
            kept = false;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kept = true;
            return false;
        }
        Sleep(kLockPauseMs);
    }
}

void unlockByte(HANDLE handle, DWORD offset)
{
    OVERLAPPED range = lockRange(offset);
    UnlockFileEx(handle, 0, 1, 0, &range);
}

bool sameText(const std::wstring &a, const wchar_t *b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// The device a name stands for (CON, NUL, AUX, PRN, COMn, LPTn, also with an
// extension or trailing blanks), or "".
std::wstring deviceNamed(std::wstring base)
{
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (const wchar_t *device : {L"CON", L"NUL", L"AUX", L"PRN", L"CONIN$", L"CONOUT$"})
        if (sameText(base, device))
            return base;
    if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9'
        && (sameText(base.substr(0, 3), L"COM") || sameText(base.substr(0, 3), L"LPT")))
        return base;
    return std::wstring();
}

// The device a name's last part stands for in any folder, or "". Each piece
// between colons counts: "COM1:", "COM1:anything" and "COM1:NUL" all open the
// port under Wine, and a refusal must hold wherever such a name may reach a
// device; a device other than NUL wins over a NUL beside it.
std::wstring reservedDevice(const std::wstring &name)
{
    const size_t slash = name.find_last_of(L"\\/");
    const std::wstring last = name.substr(slash == std::wstring::npos ? 0 : slash + 1);
    std::wstring found;
    for (size_t start = 0; start <= last.size();) {
        const size_t colon = std::min(last.find(L':', start), last.size());
        const std::wstring device = deviceNamed(last.substr(start, colon - start));
        if (!device.empty() && !sameText(device, L"NUL"))
            return device;
        if (!device.empty())
            found = device;
        start = colon + 1;
    }
    return found;
}

// Where the trace's lines really go: links followed, so that rotation moves
// the file they lead to and leaves them standing.
std::wstring finalPath(HANDLE handle, const wchar_t *name)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            break;
        if (length < path.size()) {
            path.resize(length);
            // \\?\C:\... and \\?\UNC\server\... back to their usual forms.
            if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
                return L"\\" + path.substr(7);
            if (path.compare(0, 4, L"\\\\?\\") == 0)
                return path.substr(4);
            return path;
        }
        path.resize(length);
    }
    // The system cannot say: the full path of the name as given.
    const DWORD length = GetFullPathNameW(name, 0, nullptr, nullptr);
    if (length == 0)
        return std::wstring();
    path.assign(length, L'\0');
    const DWORD written = GetFullPathNameW(name, length, &path[0], nullptr);
    path.resize(written < length ? written : 0);
    return path;
}

} // namespace

bool TraceFile::openNamed(std::string &reason)
{
    // The wide functions: a name outside the local code page (a user folder
    // in another script) is taken as it is, never as a look-alike.
    const wchar_t *name = _wgetenv(L"VESK_TRACE");
    if (!name || !*name)
        return false;
    m_name = narrow(name);
    // Refused by name before it is opened: opening a serial port may already
    // change its lines and so reset what hangs on it.
    const std::wstring device = reservedDevice(name);
    if (!device.empty() && !sameText(device, L"NUL")) {
        reason = kDevice;
        return false;
    }
    const HANDLE handle
        = CreateFileW(name, kAccess, kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = systemText(GetLastError());
        return false;
    }
    const DWORD type = GetFileType(handle);
    uint64_t size = 0;
    if (type == FILE_TYPE_CHAR && sameText(device, L"NUL")) {
        m_handle = handle;
        return true;
    }
    if (type != FILE_TYPE_DISK || !identify(handle, m_volume, m_index, size)) {
        reason = type == FILE_TYPE_CHAR ? kDevice : kNotAFile;
        CloseHandle(handle);
        return false;
    }
    m_handle = handle;
    // The full path: rotation still finds the file after the process changed its folder.
    m_path = finalPath(handle, name);
    m_rotates = !m_path.empty();
    return true;
}

TraceFile::Reopened TraceFile::reopen(std::string &reason)
{
    HANDLE handle = CreateFileW(
        m_path.c_str(), kAccess, kShare, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        handle = CreateFileW(m_path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        // Another process made it, and a third one moved it aside since.
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
            return Reopened::Raced;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        reason = systemText(GetLastError());
        return Reopened::Failed;
    }
    uint64_t volume = 0, index = 0, size = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK || !identify(handle, volume, index, size)) {
        reason = "not a regular file";
        CloseHandle(handle);
        return Reopened::Failed;
    }
    closeFile(); // also ends this process's hold on the old file
    m_handle = handle;
    // The locks of a new file are waited for afresh.
    m_rotateLockKept = false;
    m_appendLockKept = false;
    m_volume = volume;
    m_index = index;
    return Reopened::Yes;
}

bool TraceFile::endsInsideLine()
{
    LARGE_INTEGER size;
    if (!m_rotates || !GetFileSizeEx(m_handle, &size) || size.QuadPart <= 0)
        return false; // a device, or an empty file
    // Read at the offset given: writes still go to the end, as the handle
    // may only append.
    const uint64_t offset = uint64_t(size.QuadPart) - 1;
    OVERLAPPED at = {};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    char last = '\n';
    DWORD read = 0;
    return ReadFile(m_handle, &last, 1, &read, &at) && read == 1 && last != '\n';
}

TraceFile::AtPath TraceFile::fileAtPath(uint64_t &size)
{
    const HANDLE handle = CreateFileW(
        m_path.c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? AtPath::Missing : AtPath::Unknown;
    }
    uint64_t volume = 0, index = 0;
    const bool known = identify(handle, volume, index, size);
    CloseHandle(handle);
    if (!known)
        return AtPath::Other;
    return volume == m_volume && index == m_index ? AtPath::Ours : AtPath::Other;
}

// Rotation goes on without the lock: a file at its cap is moved aside even
// while another program keeps the byte.
void TraceFile::lockAcrossProcesses() { lockByte(m_handle, kRotateLockOffset, m_rotateLockKept); }

void TraceFile::unlockAcrossProcesses() { unlockByte(m_handle, kRotateLockOffset); }

// Under Wine an append is a look at the end and a write there, two steps
// another process's append can come between, overwriting a line: so the
// appends of all processes on the file take turns (with the look at its last
// byte before each).
bool TraceFile::lockAppends() { return lockByte(m_handle, kAppendLockOffset, m_appendLockKept); }

void TraceFile::unlockAppends() { unlockByte(m_handle, kAppendLockOffset); }

bool TraceFile::moveAside(std::string &reason)
{
    const std::wstring older = m_path + L".1";
    // A file already gone was moved by another process: followed as after
    // any rotation.
    if (MoveFileExW(m_path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)
        || GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    DWORD error = GetLastError();
    // The older generation may be open in a program that shares deleting (a
    // viewer following the trace, or another process tracing into it). No
    // open file is replaced, and one deleted keeps its name until its last
    // handle is closed ("delete pending"), but it may be renamed: it goes to a
    // name of its own beside it, is deleted there, and is gone once the last
    // handle is. The trace takes its name as if it had been replaced.
    for (int i = 0; i < kAsideTries; ++i) {
        const std::wstring aside = older + L"." + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(m_setAside++) + L".old";
        if (!MoveFileExW(older.c_str(), aside.c_str(), 0)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_ACCESS_DENIED)
                continue; // a name still pending, left by this process before
            break; // not there, or no program holding it lets it go
        }
        if (MoveFileExW(m_path.c_str(), older.c_str(), 0)
            || GetLastError() == ERROR_FILE_NOT_FOUND) {
            DeleteFileW(aside.c_str());
            return true;
        }
        error = GetLastError();
        // The file itself may not be moved: the older generation stays.
        MoveFileExW(aside.c_str(), older.c_str(), 0);
        break;
    }
    // Another program holds the file without delete sharing, or the older
    // generation may not be replaced: the file stays as it is.
    reason = "cannot move it to " + narrow(older) + ": " + systemText(error);
    return false;
}

long TraceFile::writeBytes(const char *data, size_t size, std::string &reason)
{
    DWORD written = 0;
    const BOOL ok = WriteFile(m_handle, data, DWORD(size), &written, nullptr);
    if (!ok)
        reason = systemText(GetLastError());
    else if (written < size)
        reason = "a line was written in part (no room left)";
    return ok || written > 0 ? long(written) : -1;
}

void TraceFile::closeFile()
{
    if (!m_handle)
        return;
    if (m_rotates)
        unlockAcrossProcesses();
    CloseHandle(m_handle);
    m_handle = nullptr;
}

} // namespace vesk
