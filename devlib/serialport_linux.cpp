// Linux serial ports: device nodes under /dev plus the links of the virtual-port folder.
#include "deadline.h"
#include "oserror.h"
#include "ownfd_linux.h"
#include "serialport.h"
#include "systty_linux.h"
#include "veskLibrary.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace vesk {

using systty::DeviceKind;
using systty::deviceKind;
using systty::hasPrefixAndDigits;

struct SerialPort
{
    int fd = -1;
    // The terminal's settings before we made it raw, put back on close: the port
    // may be something else than our device, or used by another program next.
    struct termios saved = {};
};

namespace {

// A folder others can write to could be used to plant links to someone else's
// device, so only a folder of our own that nobody else can change is trusted.
bool isTrustedDirectory(const std::string &dir)
{
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isValidLinkName(const char *name)
{
    if (name[0] == '\0' || name[0] == '.')
        return false;
    for (const char *p = name; *p; ++p) {
        // A comma would split the joined list; control characters are never names.
        if (*p == ',' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    }
    return true;
}

// Without /sys (some containers) a bare name can only be judged by its family.
// The USB and Bluetooth ones have a node only while the port is there.
bool isPluggedFamilyName(const char *name)
{
    return hasPrefixAndDigits(name, "ttyUSB") || hasPrefixAndDigits(name, "ttyACM")
        || systty::isBluetoothPortName(name);
}

bool isSerialFamilyName(const char *name)
{
    return isPluggedFamilyName(name) || hasPrefixAndDigits(name, "ttyS");
}

// The terminal the caller itself talks through: its controlling terminal or
// the terminal of one of its standard streams.
bool isCallersTerminal(int fd)
{
    if (tcgetsid(fd) >= 0) // succeeds only on the caller's controlling terminal
        return true;
    struct stat port;
    if (fstat(fd, &port) != 0)
        return true;
    for (int stdFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (isatty(stdFd) && fstat(stdFd, &st) == 0 && S_ISCHR(st.st_mode)
            && st.st_rdev == port.st_rdev)
            return true;
    }
    return false;
}

constexpr long long kNsPerSecond = 1000000000LL;

// The unit a file system keeps a timestamp in, as far as the stamp shows it:
// one that keeps whole seconds (ext4 with small inodes, some network and FUSE
// file systems) or microseconds leaves the digits below that zero.
long long stampUnitNs(const timespec &t)
{
    if (t.tv_nsec == 0)
        return kNsPerSecond;
    long long unit = 1;
    for (long ns = t.tv_nsec; ns % 10 == 0; ns /= 10)
        unit *= 10;
    return unit;
}

// Whether a came later than stamp, compared in the unit stamp was kept in: a
// stamp cut down to whole seconds is not earlier than a moment in its second.
bool isLaterThan(const timespec &a, const timespec &stamp)
{
    const long long unit = stampUnitNs(stamp);
    auto units = [unit](const timespec &t) {
        return (static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec) / unit;
    };
    return units(a) > units(stamp);
}

// A link in the port folder stands for the terminal it was made for. When that
// terminal goes without the link (its owner was killed), the kernel hands the
// same number to the next, unrelated terminal: a target that came into being
// after the link is not the port's, so the link counts as dangling.
// Only links to serial-port-like terminals count: not to /dev/null, a console
// or anything else that is no port.
bool isLiveLink(const std::string &path)
{
    struct stat link;
    struct stat target;
    char resolved[PATH_MAX];
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    if (!realpath(path.c_str(), resolved) || stat(resolved, &target) != 0
        || deviceKind(resolved, target) != DeviceKind::SerialLike)
        return false;
    return !isLaterThan(target.st_ctim, link.st_mtim);
}

} // namespace

std::string portDirectory()
{
    if (const char *dir = std::getenv("VESK_PORT_DIR"); dir && *dir)
        return dir;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/vesk-ports";
    return "/tmp/vesk-ports-" + std::to_string(geteuid());
}

int listPortNames(std::vector<std::string> &names, int & /*osError*/)
{
    if (DIR *ttys = openOwnDirectory(systty::kClassDir)) {
        const std::vector<std::string> consoles = systty::activeConsoleNames();
        while (const dirent *entry = readdir(ttys)) {
            if (isValidLinkName(entry->d_name)
                && systty::isListedSerialPort(entry->d_name, consoles)
                && systty::hasDeviceNode(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        closedir(ttys);
    } else if (DIR *dev = openOwnDirectory("/dev")) {
        // No /sys: the USB and Bluetooth families, which need no probing to
        // tell they are there.
        while (const dirent *entry = readdir(dev)) {
            if (isPluggedFamilyName(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        closedir(dev);
    }

    const std::string dir = portDirectory();
    if (!isTrustedDirectory(dir))
        return VESK_OK;
    DIR *links = openOwnDirectory(dir.c_str());
    if (!links)
        return VESK_OK;
    while (const dirent *entry = readdir(links)) {
        if (!isValidLinkName(entry->d_name))
            continue;
        // Links only, and only those whose terminal still exists.
        if (isLiveLink(dir + '/' + entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(links);
    return VESK_OK;
}

int resolvePort(const std::string &name, std::string &path, int &osError)
{
    std::string candidate;
    if (name.find('/') != std::string::npos) {
        candidate = name;
    } else {
        if (!isValidLinkName(name.c_str()))
            return VESK_E_BAD_ARGUMENT;
        const std::string dir = portDirectory();
        const std::string link = dir + '/' + name;
        struct stat st;
        if (isTrustedDirectory(dir) && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (!isLiveLink(link))
                return VESK_E_NO_SUCH_PORT;
            candidate = link;
        } else if (systty::available()) {
            // Only what listPorts would list, and only if /dev has that very device.
            dev_t rdev = 0;
            if (!systty::isListedSerialPort(name, systty::activeConsoleNames())
                || !systty::deviceNumbers(name, rdev))
                return VESK_E_NO_SUCH_PORT;
            candidate = "/dev/" + name;
            if (stat(candidate.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != rdev)
                return VESK_E_NO_SUCH_PORT;
        } else if (isSerialFamilyName(name.c_str())) {
            candidate = "/dev/" + name;
        } else {
            return VESK_E_NO_SUCH_PORT;
        }
    }
    char resolved[PATH_MAX];
    if (!realpath(candidate.c_str(), resolved))
        return openFailed(errno, osError);
    path = resolved;
    return VESK_OK;
}

int openPort(const std::string &path, SerialPort **port, int &osError)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return openFailed(errno, osError);
    // A folder, a file or a FIFO is no port at all, as Windows says of them;
    // "no device answers" would send the user to check the device.
    if (!S_ISCHR(st.st_mode))
        return VESK_E_NO_SUCH_PORT;
    // Only serial-port-like terminals are opened: not /dev/null, and never a
    // console or the user's own terminal, which would get our handshake
    // written onto it.
    switch (deviceKind(path, st)) {
    case DeviceKind::SerialLike:
    case DeviceKind::Unknown: // the open tells: ENXIO/ENODEV, or not a terminal
        break;
    case DeviceKind::Console:
        return VESK_E_NO_SUCH_PORT;
    case DeviceKind::Other:
        return VESK_E_NOT_DEVICE;
    }

    const int fd = openOwn(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return openFailed(errno, osError);

    auto fail = [fd](int code) {
        ::close(fd);
        return code;
    };
    auto failWithErrno = [&fail, &osError](int err) { return fail(openFailed(err, osError)); };
    struct stat opened;
    // The node could have been replaced since it was looked at.
    if (fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev || !isatty(fd))
        return fail(VESK_E_NOT_DEVICE);
    if (isCallersTerminal(fd))
        return fail(VESK_E_NO_SUCH_PORT);
    // flock covers other processes and a second open in this one; TIOCEXCL keeps
    // out programs that do not lock (root bypasses it, so both are needed).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return failWithErrno(errno);
    if (ioctl(fd, TIOCEXCL) != 0)
        return failWithErrno(errno);

    struct termios saved;
    if (tcgetattr(fd, &saved) != 0) {
        ioctl(fd, TIOCNXCL);
        return failWithErrno(errno);
    }
    struct termios tio = saved;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1 makes a non-blocking read with no data fail with EAGAIN, so a read
    // of 0 bytes can only mean the other end has gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        ioctl(fd, TIOCNXCL);
        return failWithErrno(errno);
    }
    tcflush(fd, TCIOFLUSH);

    auto *p = new (std::nothrow) SerialPort;
    if (!p) {
        tcsetattr(fd, TCSANOW, &saved);
        ioctl(fd, TIOCNXCL);
        return fail(VESK_E_SYSTEM);
    }
    p->fd = fd;
    p->saved = saved;
    *port = p;
    return VESK_OK;
}

void closePort(SerialPort *port)
{
    if (!port)
        return;
    // Drop unsent output: close() would otherwise wait for it to drain to a
    // device that may no longer be there.
    tcflush(port->fd, TCIOFLUSH);
    // At once, not after draining; fails harmlessly when the device is gone.
    tcsetattr(port->fd, TCSANOW, &port->saved);
    ioctl(port->fd, TIOCNXCL);
    ::close(port->fd);
    delete port;
}

int writePort(SerialPort *port, const uint8_t *data, size_t size, int timeoutMs, int &osError)
{
    const auto deadline = deadlineIn(timeoutMs);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(port->fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return ioFailed(errno, osError);
        struct pollfd pfd = {port->fd, POLLOUT, 0};
        const int left = msLeft(deadline);
        if (left == 0)
            return VESK_E_TIMEOUT;
        const int r = poll(&pfd, 1, left);
        if (r < 0 && errno != EINTR)
            return ioFailed(errno, osError);
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return VESK_E_GONE;
    }
    return VESK_OK;
}

int readPort(SerialPort *port, uint8_t *buf, size_t size, int timeoutMs, int &osError)
{
    const auto deadline = deadlineIn(timeoutMs);
    for (;;) {
        struct pollfd pfd = {port->fd, POLLIN, 0};
        const int r = poll(&pfd, 1, msLeft(deadline));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return ioFailed(errno, osError);
        }
        if (r == 0)
            return 0;
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(port->fd, buf, size);
            if (n > 0)
                return int(n);
            if (n == 0)
                return VESK_E_GONE; // end of file: the other end has closed
            if ((errno == EAGAIN || errno == EINTR) && msLeft(deadline) > 0)
                continue;
            if (errno == EAGAIN || errno == EINTR)
                return 0;
            return ioFailed(errno, osError);
        }
        // Hang-up or error without data: the device was pulled.
        return VESK_E_GONE;
    }
}

} // namespace vesk
