// Win32 serial ports: COMn names from the registry, opened as \\.\NAME.
#include "deadline.h"
#include "oserror.h"
#include "serialport.h"
#include "veskLibrary.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace vesk {

struct SerialPort
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The port's claim (see claimPort), closed after the port.
    HANDLE claim = nullptr;
    COMMTIMEOUTS timeouts = {};
    // The port's settings before we changed them, put back on close: the next
    // program to use the port may rely on them.
    DCB savedState = {};
    COMMTIMEOUTS savedTimeouts = {};
    bool timeoutsSaved = false;
    // Reads that came back empty long before their timeout, in a row.
    int earlyEmptyReads = 0;
};

namespace {

// Empty reads that return at once, this many times in a row, mean the port is dead.
constexpr int kMaxEarlyEmptyReads = 3;

// Longest single wait in a read; between waits the port is checked for removal.
constexpr int kReadSliceMs = 20;

// The claims' names: in the session's namespace, where every program the user
// runs sees them.
constexpr char kClaimPrefix[] = "Local\\veskLibrary port ";

bool setTimeouts(SerialPort *port, DWORD interval, DWORD multiplier, DWORD constant, DWORD write)
{
    COMMTIMEOUTS t = port->timeouts;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = multiplier;
    t.ReadTotalTimeoutConstant = constant;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = write;
    if (std::memcmp(&t, &port->timeouts, sizeof t) == 0)
        return true;
    if (!SetCommTimeouts(port->handle, &t))
        return false;
    port->timeouts = t;
    return true;
}

// Fails harmlessly when the device is gone.
void restoreSettings(SerialPort *port)
{
    SetCommState(port->handle, &port->savedState);
    if (port->timeoutsSaved)
        SetCommTimeouts(port->handle, &port->savedTimeouts);
}

} // namespace

std::string portDirectory() { return std::string(); }

int listPortNames(std::vector<std::string> &names, int &osError)
{
    HKEY key;
    const LONG r
        = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND)
        return VESK_OK; // no serial port at all
    if (r != ERROR_SUCCESS) {
        osError = int(r);
        return VESK_E_SYSTEM;
    }
    for (DWORD index = 0;; ++index) {
        char valueName[256];
        DWORD valueNameSize = sizeof valueName;
        char data[256];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG e = RegEnumValueA(key, index, valueName, &valueNameSize, nullptr, &type,
            reinterpret_cast<BYTE *>(data), &dataSize);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize] = '\0'; // registry strings need not be terminated
        const std::string name(data);
        if (!name.empty() && name.find(',') == std::string::npos)
            names.push_back(name);
    }
    RegCloseKey(key);
    return VESK_OK;
}

// One spelling per port, so the library's "already open" check sees every alias
// of a port as that port: the device prefix (\\.\, \\?\ or with forward
// slashes) dropped and put back as \\.\ (COM10 and above need it), the
// trailing dots and spaces Win32 ignores and the colon of "COM3:" dropped,
// upper case. What is left must be a bare device name: a path such as C:\ or
// C:\Users is never a serial port.
int resolvePort(const std::string &name, std::string &path, int & /*osError*/)
{
    std::string device = name;
    const bool prefixed = device.size() >= 4 && (device[0] == '\\' || device[0] == '/')
        && (device[1] == '\\' || device[1] == '/') && (device[2] == '.' || device[2] == '?')
        && (device[3] == '\\' || device[3] == '/');
    if (prefixed)
        device.erase(0, 4);
    const size_t end = device.find_last_not_of(". :");
    device.erase(end == std::string::npos ? 0 : end + 1);
    if (device.empty() || device.find_first_of("\\/:") != std::string::npos)
        return VESK_E_NO_SUCH_PORT;
    std::transform(device.begin(), device.end(), device.begin(),
        [](unsigned char c) { return char(std::toupper(c)); });
    path = "\\\\.\\" + device;
    return VESK_OK;
}

namespace {

// Whether a resolved path (\\.\NAME) names a port in the registry's list.
bool isListedPort(const std::string &path)
{
    std::vector<std::string> names;
    int osError = 0;
    if (listPortNames(names, osError) != VESK_OK)
        return true; // cannot tell: keep the open's own answer
    return std::any_of(names.begin(), names.end(), [&path, &osError](const std::string &name) {
        std::string listed;
        return resolvePort(name, listed, osError) == VESK_OK && listed == path;
    });
}

// Windows keeps a second program off an open port by the share mode, but Wine
// opens a port for any number of programs, which then take each other's
// answers. So the port is also claimed by a named event, from before it is
// opened (a second open then never touches it) until it is closed. The event's
// mere existence is the claim: unlike a mutex it has no owning thread, so any
// thread may close the port, and it goes with its last handle, also when a
// program is killed. Resolved paths are one per port, so every spelling of a
// port meets the same claim.
int claimPort(const std::string &path, HANDLE &claim, int &osError)
{
    // Object names take no backslash after the namespace; no port name has a
    // slash, so turning them into slashes keeps names apart.
    std::string name = kClaimPrefix + path;
    std::replace(name.begin() + int(sizeof kClaimPrefix - 1), name.end(), '\\', '/');
    claim = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (!claim) {
        const DWORD err = GetLastError();
        // The name is taken by an object of another kind (a mutex, a
        // semaphore...) that some program made: the port is not ours to
        // open, just as when another program's claim is there.
        if (err == ERROR_INVALID_HANDLE) {
            osError = int(err);
            return VESK_E_BUSY;
        }
        return openFailed(int(err), osError);
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        claim = nullptr;
        return openFailed(ERROR_ALREADY_EXISTS, osError);
    }
    return VESK_OK;
}

int openClaimed(const std::string &path, SerialPort **port, int &osError)
{
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Access is denied to a port held by another program, but also to
        // devices that are no serial port at all (a disk, a volume).
        if (err == ERROR_ACCESS_DENIED && !isListedPort(path)) {
            osError = int(err);
            return VESK_E_NO_SUCH_PORT;
        }
        return openFailed(int(err), osError);
    }
    auto fail = [h](int code) {
        CloseHandle(h);
        return code;
    };
    if (GetFileType(h) != FILE_TYPE_CHAR)
        return fail(VESK_E_NOT_DEVICE);

    DCB saved = {};
    saved.DCBlength = sizeof saved;
    // A port left over in the registry opens but has no state: it is not there.
    if (!GetCommState(h, &saved))
        return fail(VESK_E_NO_SUCH_PORT);
    COMMTIMEOUTS savedTimeouts = {};
    const bool timeoutsSaved = GetCommTimeouts(h, &savedTimeouts) != FALSE;
    DCB dcb = saved;
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb))
        return fail(VESK_E_NOT_DEVICE);

    auto *p = new (std::nothrow) SerialPort;
    if (!p) {
        SetCommState(h, &saved);
        return fail(VESK_E_SYSTEM);
    }
    p->handle = h;
    p->savedState = saved;
    p->savedTimeouts = savedTimeouts;
    p->timeoutsSaved = timeoutsSaved;
    // Force the first setTimeouts() to reach the driver.
    p->timeouts.ReadIntervalTimeout = 1;
    if (!setTimeouts(p, MAXDWORD, 0, 0, 0)) {
        restoreSettings(p);
        delete p;
        return fail(VESK_E_SYSTEM);
    }
    PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    *port = p;
    return VESK_OK;
}

} // namespace

int openPort(const std::string &path, SerialPort **port, int &osError)
{
    HANDLE claim = nullptr;
    int r = claimPort(path, claim, osError);
    if (r < 0)
        return r;
    r = openClaimed(path, port, osError);
    if (r < 0) {
        CloseHandle(claim);
        return r;
    }
    (*port)->claim = claim;
    return VESK_OK;
}

void closePort(SerialPort *port)
{
    if (!port)
        return;
    // Drop pending output so closing never waits on a device that is gone.
    PurgeComm(port->handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    restoreSettings(port);
    CloseHandle(port->handle);
    // Only after the port: whoever finds the claim gone can open the port.
    CloseHandle(port->claim);
    delete port;
}

int writePort(SerialPort *port, const uint8_t *data, size_t size, int timeoutMs, int &osError)
{
    if (!setTimeouts(port, port->timeouts.ReadIntervalTimeout,
            port->timeouts.ReadTotalTimeoutMultiplier, port->timeouts.ReadTotalTimeoutConstant,
            DWORD(std::max(timeoutMs, 1))))
        return ioFailed(int(GetLastError()), osError);
    DWORD written = 0;
    if (!WriteFile(port->handle, data, DWORD(size), &written, nullptr))
        return ioFailed(int(GetLastError()), osError);
    return written == size ? VESK_OK : VESK_E_TIMEOUT;
}

// Under Wine, ReadFile asked for more bytes than have arrived waits its whole
// timeout even when some are there. So take exactly what is queued, which
// returns at once, or wait for a single byte when nothing is. Each call is a
// round trip to the driver (under Wine, to its server), so the timeouts are
// changed only when the wait's length changes.
//
// A removed device does not always end a waiting read (on Wine's pseudo-
// terminals it waits out its timeout), so a wait is cut into slices and the
// port's state checked between them: an unplug ends the call within a slice.
int readPort(SerialPort *port, uint8_t *buf, size_t size, int timeoutMs, int &osError)
{
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        DWORD errors = 0;
        COMSTAT stat = {};
        if (!ClearCommError(port->handle, &errors, &stat)) {
            const int err = int(GetLastError());
            if (ioErrorToCode(err) == VESK_E_GONE)
                return ioFailed(err, osError);
        }
        DWORD got = 0;
        if (stat.cbInQue > 0) {
            const DWORD want = DWORD(std::min<size_t>(stat.cbInQue, size));
            if (!ReadFile(port->handle, buf, want, &got, nullptr))
                return ioFailed(int(GetLastError()), osError);
            if (got > 0) {
                port->earlyEmptyReads = 0;
                return int(got);
            }
        }

        const int left = msLeft(deadline);
        if (left == 0)
            return 0;
        const DWORD slice = DWORD(std::min(left, kReadSliceMs));
        // {MAXDWORD, MAXDWORD, T} returns as soon as a byte arrives, or empty after T.
        if (!setTimeouts(port, MAXDWORD, MAXDWORD, slice, port->timeouts.WriteTotalTimeoutConstant))
            return ioFailed(int(GetLastError()), osError);
        const auto start = Clock::now();
        if (!ReadFile(port->handle, buf, 1, &got, nullptr))
            return ioFailed(int(GetLastError()), osError);
        if (got > 0) {
            port->earlyEmptyReads = 0;
            return int(got);
        }
        const auto waited
            = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // A read that should have waited but came back empty at once, again and
        // again, is a port whose device is gone; never spin on it.
        if (waited < static_cast<long long>(slice / 2)) {
            if (++port->earlyEmptyReads >= kMaxEarlyEmptyReads)
                return VESK_E_GONE;
        } else {
            port->earlyEmptyReads = 0;
        }
    }
}

} // namespace vesk
