// What Linux says about its terminals, from /sys/class/tty and /proc/consoles,
// and what a device node is to us.
#include "systty_linux.h"

#include "ownfd_linux.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vesk::systty {

namespace {

// The active consoles, by name; "tty0" stands for the virtual terminal in front.
constexpr char kConsoleActive[] = "/sys/class/tty/console/active";
constexpr char kConsoleList[] = "/proc/consoles";
constexpr size_t kMaxAttribute = 256;

// The text of a small file (a sysfs attribute), or false when it cannot be read.
bool readSmallFile(const std::string &path, std::string &text)
{
    const int fd = openOwn(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char buf[kMaxAttribute];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n < 0)
        return false;
    text.assign(buf, size_t(n));
    return true;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = text.find_first_not_of(" \t\n", i);
        if (start == std::string::npos)
            break;
        i = text.find_first_of(" \t\n", start);
        out.push_back(text.substr(start, i == std::string::npos ? std::string::npos : i - start));
    }
    return out;
}

// "major:minor" as the kernel writes a device's numbers.
bool parseDeviceNumbers(const std::string &text, dev_t &rdev)
{
    unsigned int maj = 0;
    unsigned int min = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u:%u%c", &maj, &min, &tail) < 2)
        return false;
    rdev = makedev(maj, min);
    return true;
}

} // namespace

// The terminals the kernel writes its messages to (and takes a login on):
// never a port of ours, whatever driver they are on.
std::vector<std::string> activeConsoleNames()
{
    std::string text;
    if (!readSmallFile(kConsoleActive, text))
        return {};
    std::vector<std::string> names = words(text);
    for (const std::string &name : std::vector<std::string>(names)) {
        std::string front;
        if (name == "tty0" && readSmallFile(std::string(kClassDir) + "tty0/active", front))
            names.push_back(words(front).empty() ? std::string() : words(front).front());
    }
    return names;
}

// Whether a device is an active console, judged by its numbers so that any
// name or path of it counts. /proc/consoles answers where /sys is missing.
bool isActiveConsole(dev_t rdev)
{
    for (const std::string &name : activeConsoleNames()) {
        std::string text;
        dev_t console = 0;
        if (!name.empty() && readSmallFile(kClassDir + name + "/dev", text)
            && parseDeviceNumbers(text, console) && console == rdev)
            return true;
    }
    FILE *list = openOwnForReading(kConsoleList);
    if (!list)
        return false;
    bool found = false;
    char line[kMaxAttribute];
    while (!found && std::fgets(line, sizeof line, list)) {
        const std::vector<std::string> fields = words(line);
        dev_t console = 0;
        found = !fields.empty() && parseDeviceNumbers(fields.back(), console) && console == rdev;
    }
    std::fclose(list);
    return found;
}

bool available()
{
    struct stat st;
    return stat(kClassDir, &st) == 0 && S_ISDIR(st.st_mode);
}

bool deviceNumbers(const std::string &name, dev_t &rdev)
{
    std::string text;
    return readSmallFile(kClassDir + name + "/dev", text) && parseDeviceNumbers(text, rdev);
}

// A serial port as the kernel lists them: a terminal with a device behind it
// (virtual consoles, pseudo-terminals and the like have none), or a bound
// Bluetooth serial port (rfcommN), which gets its device only once it is first
// opened. Left out: the active consoles, and the UARTs the serial core has a
// port for but found no chip at (the 8250 driver's ttyS0..ttyS31, type 0
// "unknown"). Opens nothing.
bool isListedSerialPort(const std::string &name, const std::vector<std::string> &consoles)
{
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos)
        return false;
    const std::string entry = kClassDir + name;
    struct stat st;
    const bool hasDevice = stat((entry + "/device").c_str(), &st) == 0;
    if (!hasDevice && !isBluetoothPortName(name.c_str()))
        return false;
    if (!hasDevice && stat((entry + "/dev").c_str(), &st) != 0)
        return false;
    std::string type;
    if (readSmallFile(entry + "/type", type) && std::atoi(type.c_str()) == 0)
        return false;
    return std::find(consoles.begin(), consoles.end(), name) == consoles.end();
}

bool hasDeviceNode(const std::string &name)
{
    struct stat st;
    if (stat(("/dev/" + name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    dev_t rdev = 0;
    // An entry without numbers (a Bluetooth port before its first open) has
    // nothing to compare with.
    return !deviceNumbers(name, rdev) || st.st_rdev == rdev;
}

bool hasPrefixAndDigits(const char *name, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0')
        return false;
    for (const char *p = name + n; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

bool isBluetoothPortName(const char *name) { return hasPrefixAndDigits(name, "rfcomm"); }

namespace {

bool isVirtualConsolePath(const std::string &path)
{
    return path.compare(0, 5, "/dev/") == 0 && hasPrefixAndDigits(path.c_str() + 5, "tty");
}

} // namespace

DeviceKind deviceKind(const std::string &path, const struct stat &st)
{
    if (!S_ISCHR(st.st_mode))
        return DeviceKind::Other;
    // By name first: in a container /dev/console is often a pseudo-terminal mounted there.
    if (path == "/dev/console" || path == "/dev/tty" || isVirtualConsolePath(path))
        return DeviceKind::Console;
    if (isActiveConsole(st.st_rdev))
        return DeviceKind::Console;
    const unsigned int maj = major(st.st_rdev);
    const unsigned int min = minor(st.st_rdev);
    constexpr unsigned int kTtyMajor = 4; // tty0..tty63 consoles, ttyS from minor 64
    constexpr unsigned int kFirstSerialMinor = 64;
    constexpr unsigned int kTtyAuxMajor = 5; // tty, console, ptmx
    constexpr unsigned int kFirstPtySlaveMajor = 136; // /dev/pts/N
    constexpr unsigned int kLastPtySlaveMajor = 143;
    if (maj >= kFirstPtySlaveMajor && maj <= kLastPtySlaveMajor)
        return DeviceKind::SerialLike;
    if (maj == kTtyMajor)
        return min >= kFirstSerialMinor ? DeviceKind::SerialLike : DeviceKind::Console;
    if (maj == kTtyAuxMajor)
        return DeviceKind::Console;
    // Other drivers (ttyUSB, ttyACM, ttyAMA, rfcomm, ...) file their ports as terminals.
    const std::string sys
        = "/sys/dev/char/" + std::to_string(maj) + ':' + std::to_string(min) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = readlink(sys.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return DeviceKind::Unknown; // no /sys, or no driver for these numbers
    target[n] = '\0';
    const char *base = std::strrchr(target, '/');
    return std::strcmp(base ? base + 1 : target, "tty") == 0 ? DeviceKind::SerialLike
                                                             : DeviceKind::Other;
}

} // namespace vesk::systty
