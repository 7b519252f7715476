// A terminal's hardware from /sys: its entry's device link, walked up to the
// USB interface and device it hangs off, or its PCI or platform device.
#include "sysfsport_linux.h"

#include "ownfd_linux.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::sysfsport {

namespace {

// Sysfs attributes are at most a page; the ones read here are short strings.
constexpr size_t kMaxAttribute = 256;
// A USB serial port's device sits at most a few levels under the USB device
// (port, interface, device); the bound keeps a made-up tree from walking far.
constexpr int kMaxLevelsUp = 6;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A sysfs attribute's text without its trailing line break and blanks, or ""
// when it cannot be read.
std::string attribute(const std::string &dir, const char *name)
{
    const int fd = openOwn((dir + '/' + name).c_str(), O_RDONLY);
    if (fd < 0)
        return std::string();
    char buf[kMaxAttribute];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return std::string();
    std::string text(buf, size_t(n));
    const size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The last part of a link's target: a device's driver or bus.
std::string linkName(const std::string &link)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    return baseName(std::string(target, size_t(n)));
}

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// "0x8086" as PCI writes its IDs: the four digits.
std::string pciId(const std::string &text)
{
    const std::string digits = text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
    return digits.size() == 4 ? digits : std::string();
}

// The serial core's name for the chip it found ("type" of a UART's entry).
const char *uartName(int type)
{
    static const char *const names[] = {nullptr, "8250", "16450", "16550", "16550A", "Cirrus",
        "16650", "16650V2", "16750", "Startech", "16C950", "16654", "16850", "RSA", "NS16550A"};
    return type > 0 && type < int(sizeof names / sizeof names[0]) ? names[type] : nullptr;
}

bool isBluetoothName(const std::string &name)
{
    if (name.compare(0, 6, "rfcomm") != 0 || name.size() == 6)
        return false;
    return name.find_first_not_of("0123456789", 6) == std::string::npos;
}

// The USB device above dir (a device with idVendor), no higher than top;
// interface is set to the level just under it when that is a USB interface.
std::string usbDeviceAbove(std::string dir, const std::string &top, std::string &interface)
{
    std::string below;
    for (int level = 0; level <= kMaxLevelsUp && dir.size() > top.size(); ++level) {
        if (exists(dir + "/idVendor") && exists(dir + "/idProduct")) {
            interface = !below.empty() && exists(below + "/bInterfaceNumber") ? below
                                                                              : std::string();
            return dir;
        }
        below = dir;
        dir = parentOf(dir);
    }
    return std::string();
}

} // namespace

bool describeTerminal(const std::string &root, const std::string &name, PortFields &fields)
{
    const std::string entry = root + "/class/tty/" + name;
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' || !exists(entry))
        return false;
    fields = PortFields();
    if (const char *chip = uartName(std::atoi(attribute(entry, "type").c_str())))
        fields.desc = std::string(chip) + " UART";
    else if (isBluetoothName(name))
        fields.desc = "Bluetooth serial port";

    // A bound Bluetooth port and a few others have no device behind them.
    const std::string device = realPath(entry + "/device");
    const std::string top = realPath(root);
    if (device.empty() || top.empty())
        return true;
    fields.driver = linkName(device + "/driver");

    std::string interface;
    const std::string usb = usbDeviceAbove(device, top, interface);
    if (!usb.empty()) {
        fields.vid = attribute(usb, "idVendor");
        fields.pid = attribute(usb, "idProduct");
        fields.serial = attribute(usb, "serial");
        fields.manufacturer = attribute(usb, "manufacturer");
        const std::string product = attribute(usb, "product");
        const std::string function
            = interface.empty() ? std::string() : attribute(interface, "interface");
        fields.desc = !product.empty() ? product : !function.empty() ? function : fields.desc;
        fields.location = baseName(interface.empty() ? usb : interface);
        return true;
    }
    if (linkName(device + "/subsystem") == "pci") {
        fields.vid = pciId(attribute(device, "vendor"));
        fields.pid = pciId(attribute(device, "device"));
        fields.location = baseName(device);
        if (fields.desc.empty())
            fields.desc = "PCI serial port";
        return true;
    }
    // A platform or legacy UART: its I/O port tells COM1 from COM2.
    const std::string port = attribute(entry, "port");
    fields.location = !port.empty() && std::strtoul(port.c_str(), nullptr, 0) != 0
        ? "io " + port
        : baseName(device);
    return true;
}

} // namespace vesk::sysfsport
