// What Linux says about its terminals (/sys/class/tty, /proc/consoles), and
// what a device node is to us, for serialport_linux.cpp. Reads small files
// only; opens no terminal.
#ifndef VESK_SYSTTY_LINUX_H
#define VESK_SYSTTY_LINUX_H

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace vesk::systty {

// One entry per terminal device the kernel has.
constexpr char kClassDir[] = "/sys/class/tty/";

// Whether /sys describes the terminals here (not in some containers).
bool available();

// A terminal's device numbers, from its entry's "dev" file.
bool deviceNumbers(const std::string &name, dev_t &rdev);

// The active consoles by name ("tty0" followed to the virtual terminal in front).
std::vector<std::string> activeConsoleNames();

// Whether a device is an active console, by its numbers (so by any path to it).
bool isActiveConsole(dev_t rdev);

// A serial port as the kernel lists them: a terminal with a device behind it
// or a bound Bluetooth port, not an active console, not a UART port the serial
// core found no chip at.
bool isListedSerialPort(const std::string &name, const std::vector<std::string> &consoles);

// Whether /dev has the terminal's node: a character device with the numbers
// its entry gives. On an unplug the node goes some milliseconds before the
// entry, and a port whose node is gone can no longer be opened.
bool hasDeviceNode(const std::string &name);

// A name made of prefix and at least one digit after it ("ttyUSB0" of "ttyUSB").
bool hasPrefixAndDigits(const char *name, const char *prefix);

// A Bluetooth serial port's name as "rfcomm bind" makes it ("rfcomm0").
bool isBluetoothPortName(const char *name);

// What a character device is to us, judged from its path and numbers without
// opening it: opening a console or the user's terminal is already too much.
enum class DeviceKind {
    SerialLike, // a serial port, or a pseudo-terminal standing in for one
    Console, // a terminal that is no port: consoles, /dev/tty, the pty multiplexer
    Other, // not a terminal at all (/dev/null, /dev/zero, a disk)
    Unknown, // /sys cannot tell: opened, and judged by what the open says
};

DeviceKind deviceKind(const std::string &path, const struct stat &st);

} // namespace vesk::systty

#endif
