// A terminal's hardware as /sys tells it, on made-up trees: USB adapters at
// several depths, a USB modem, PCI, platform and board UARTs, a bound
// Bluetooth port, a terminal without a device link.
#include "portdescription.h"
#include "sysfsport_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using vesk::PortFields;

namespace {

// A made-up /sys in a folder with a space in its name.
class FakeSys
{
public:
    FakeSys()
    {
        // A writable array, since mkdtemp puts the folder's real name over the six X's in place
        // and returns a pointer to that same array; a string literal could not be passed here.
        char pattern[] = "/tmp/vesk sys.XXXXXX";
        const char *made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_root = made ? made : "";
        dir("class/tty");
    }
    ~FakeSys()
    {
        // With an error_code, remove_all reports failure instead of throwing, which must not
        // happen in a destructor. It removes links as links and does not follow them.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    const std::string &root() const { return m_root; }

    void dir(const std::string &path) { std::filesystem::create_directories(m_root + '/' + path); }
    void file(const std::string &path, const std::string &text)
    {
        // A bare name such as "idVendor" goes straight into the root. Without this check substr
        // would return the whole name, and a folder would be made where the file belongs.
        if (path.find('/') != std::string::npos)
            dir(path.substr(0, path.find_last_of('/')));
        std::ofstream out(m_root + '/' + path);
        out << text;
        EXPECT_TRUE(out.good()) << path;
    }
    // A link at path to target, given relative to the root (made relative, as sysfs does).
    void link(const std::string &path, const std::string &target)
    {
        // The path must hold a slash. For "class/tty/ttyS4" the parent "class/tty" has one slash,
        // so up is "../" and the link's text starts with "../../", which leads from class/tty back
        // to the root. The target need not exist: nothing here creates the bus/ folders, so a
        // driver's name can only be had from the text of its link.
        dir(path.substr(0, path.find_last_of('/')));
        std::string up;
        for (char c : path.substr(0, path.find_last_of('/')))
            up += c == '/' ? "../" : "";
        EXPECT_EQ(symlink(("../" + up + target).c_str(), (m_root + '/' + path).c_str()), 0) << path;
    }
    // The terminal's class entry, its device link to device and device's driver and bus.
    void terminal(const std::string &name, const std::string &device, const std::string &driver,
        const std::string &bus)
    {
        // The entry lies below its device, so making it makes the device's folder too. The links
        // that follow need both in place to resolve.
        const std::string node = device + "/tty/" + name;
        dir(node);
        link("class/tty/" + name, node);
        link(node + "/device", device);
        if (!driver.empty())
            link(device + "/driver", "bus/" + bus + "/drivers/" + driver);
        link(device + "/subsystem", "bus/" + bus);
    }
    void usbDevice(const std::string &dev, const char *vid, const char *pid, const char *product,
        const char *maker, const char *serial)
    {
        // The newline at the end is part of the file, as in sysfs, while the expected lines have
        // none: reading a value has to strip it.
        file(dev + "/idVendor", std::string(vid) + "\n");
        file(dev + "/idProduct", std::string(pid) + "\n");
        // A null pointer leaves the file out altogether, which is not the same as an empty file.
        if (product)
            file(dev + "/product", std::string(product) + "\n");
        if (maker)
            file(dev + "/manufacturer", std::string(maker) + "\n");
        if (serial)
            file(dev + "/serial", std::string(serial) + "\n");
        link(dev + "/subsystem", "bus/usb");
    }

private:
    std::string m_root;
};

// One tree and the answer expected for it. make builds the tree, name is the terminal asked about,
// what goes into failure messages, and line is the whole formatted text, so a field too many fails
// as well as one missing.
struct TreeCase
{
    const char *what;
    const char *name;
    void (*make)(FakeSys &);
    const char *line;
};

constexpr char kHub[] = "devices/pci0000:00/0000:00:14.0/usb1";

void ftdiAdapter(FakeSys &sys)
{
    const std::string usb = std::string(kHub) + "/1-1/1-1.2";
    sys.usbDevice(usb, "0403", "6001", "FT232R USB UART", "FTDI", "A6008isP");
    sys.file(usb + "/1-1.2:1.0/bInterfaceNumber", "00\n");
    sys.terminal("ttyUSB0", usb + "/1-1.2:1.0/ttyUSB0", "ftdi_sio", "usb-serial");
}

// A multi-port adapter behind two hubs: no product, each interface named.
void quadAdapterBehindHubs(FakeSys &sys)
{
    const std::string usb = std::string(kHub) + "/1-3/1-3.1/1-3.1.4";
    // With no product file, the description expected is the text of the interface file below.
    sys.usbDevice(usb, "0403", "6011", nullptr, "FTDI", "FT4ABC");
    sys.file(usb + "/1-3.1.4:1.2/bInterfaceNumber", "02\n");
    sys.file(usb + "/1-3.1.4:1.2/interface", "Quad RS232-HS C\n");
    sys.terminal("ttyUSB2", usb + "/1-3.1.4:1.2/ttyUSB2", "ftdi_sio", "usb-serial");
}

void acmModem(FakeSys &sys)
{
    const std::string usb = std::string(kHub) + "/1-4";
    sys.usbDevice(usb, "2341", "0043", "Arduino Uno", "Arduino (www.arduino.cc)", nullptr);
    sys.file(usb + "/1-4:1.0/bInterfaceNumber", "00\n");
    // No port folder in between: the device link leads to the interface, one level nearer to the
    // USB device than for the adapters. Both ways the location is the interface's name, here
    // 1-4:1.0.
    sys.terminal("ttyACM0", usb + "/1-4:1.0", "cdc_acm", "usb");
}

void pciUart(FakeSys &sys)
{
    const std::string dev = "devices/pci0000:00/0000:00:16.3";
    // The ids carry a 0x prefix here, unlike those of USB; the line expected has vid=8086 without
    // it.
    sys.file(dev + "/vendor", "0x8086\n");
    sys.file(dev + "/device", "0x8c3d\n");
    sys.terminal("ttyS4", dev, "serial", "pci");
    // Written through the class link into the entry's real folder, so terminal() must come first.
    // Otherwise file() would make class/tty/ttyS4 a plain folder and the link could not be
    // created.
    sys.file("class/tty/ttyS4/type", "4\n");
    sys.file("class/tty/ttyS4/port", "0xF0E0\n");
}

void platformUart(FakeSys &sys)
{
    sys.terminal("ttyS0", "devices/platform/serial8250", "serial8250", "platform");
    sys.file("class/tty/ttyS0/type", "4\n");
    // This port becomes the location, "io 0x3F8"; the PCI UART has a port as well, but there its
    // PCI address is expected.
    sys.file("class/tty/ttyS0/port", "0x3F8\n");
}

void boardUart(FakeSys &sys)
{
    sys.terminal("ttyAMA0", "devices/platform/9000000.pl011", "uart-pl011", "amba");
    sys.file("class/tty/ttyAMA0/type", "32\n");
    // A port of 0x0 counts as none, so the location falls back to the device folder's name. Type
    // 32 gives no description.
    sys.file("class/tty/ttyAMA0/port", "0x0\n");
}

void boundBluetooth(FakeSys &sys)
{
    // Apart from the name, this is the same tree as in noDeviceLink, so the description expected
    // can only come from the name.
    sys.dir("devices/virtual/tty/rfcomm0");
    sys.link("class/tty/rfcomm0", "devices/virtual/tty/rfcomm0");
}

void noDeviceLink(FakeSys &sys)
{
    sys.dir("devices/virtual/tty/ttyGS0");
    sys.link("class/tty/ttyGS0", "devices/virtual/tty/ttyGS0");
}

// A device whose idVendor is only above the root given: the walk stays inside it.
void usbAboveTheRoot(FakeSys &sys)
{
    // Valid hex digits, so a walk that climbed from devices/x/ttyUSB9 as far as the root folder
    // would show up as vid=dead in the result.
    sys.file("idVendor", "dead\n");
    sys.file("idProduct", "beef\n");
    sys.terminal("ttyUSB9", "devices/x/ttyUSB9", "", "usb-serial");
}

class SysTree : public ::testing::TestWithParam<TreeCase>
{
};

TEST_P(SysTree, DescribesTheTerminal)
{
    const TreeCase &c = GetParam();
    FakeSys sys;
    c.make(sys);
    // A later field must not keep anything from an earlier terminal.
    PortFields fields {"stale", "ffff", "ffff", "stale", "stale", "stale", "stale"};
    ASSERT_TRUE(vesk::sysfsport::describeTerminal(sys.root(), c.name, fields)) << c.what;
    EXPECT_EQ(vesk::formatPortFields(fields), c.line) << c.what;
}

// The tests are named by index because gtest takes only letters, digits and underscores in such
// names, and the texts in what have spaces. Reordering the cases renames them.
INSTANTIATE_TEST_SUITE_P(Trees, SysTree,
    ::testing::Values(
        TreeCase {"USB adapter, its port under the interface", "ttyUSB0", ftdiAdapter,
            "desc=FT232R USB UART\tvid=0403\tpid=6001\tserial=A6008isP\tmanufacturer=FTDI"
            "\tlocation=1-1.2:1.0\tdriver=ftdi_sio"},
        TreeCase {"multi-port adapter behind hubs", "ttyUSB2", quadAdapterBehindHubs,
            "desc=Quad RS232-HS C\tvid=0403\tpid=6011\tserial=FT4ABC\tmanufacturer=FTDI"
            "\tlocation=1-3.1.4:1.2\tdriver=ftdi_sio"},
        TreeCase {"USB modem, the interface itself", "ttyACM0", acmModem,
            "desc=Arduino Uno\tvid=2341\tpid=0043\tmanufacturer=Arduino (www.arduino.cc)"
            "\tlocation=1-4:1.0\tdriver=cdc_acm"},
        TreeCase {"PCI UART", "ttyS4", pciUart,
            "desc=16550A UART\tvid=8086\tpid=8c3d\tlocation=0000:00:16.3\tdriver=serial"},
        TreeCase {"platform 16550", "ttyS0", platformUart,
            "desc=16550A UART\tlocation=io 0x3F8\tdriver=serial8250"},
        TreeCase {"board UART without I/O port", "ttyAMA0", boardUart,
            "location=9000000.pl011\tdriver=uart-pl011"},
        TreeCase {"bound Bluetooth port, no device yet", "rfcomm0", boundBluetooth,
            "desc=Bluetooth serial port"},
        TreeCase {"no device link", "ttyGS0", noDeviceLink, ""},
        TreeCase {"USB device above the root is not looked at", "ttyUSB9", usbAboveTheRoot,
            "location=ttyUSB9"}),
    [](const ::testing::TestParamInfo<TreeCase> &info) { return std::to_string(info.index); });

TEST(SysTreeNames, NoEntryOrNoTerminalNameIsNotFound)
{
    FakeSys sys;
    ftdiAdapter(sys);
    PortFields fields;
    // The last name does lead to the existing ttyUSB0 entry, and "", "." and ".." lead to existing
    // folders, so these must be refused for the name itself; only ttyUSB1 is simply absent.
    for (const char *name : {"ttyUSB1", "", ".", "..", "../tty/ttyUSB0"})
        EXPECT_FALSE(vesk::sysfsport::describeTerminal(sys.root(), name, fields)) << name;
}

} // namespace
