// The cost of each port's description when the window fills its port list:
// 64 ports (links of the port folder to a simulator's terminal), the list
// filled with their descriptions (the window's own port list) and without
// them (the list and its items alone), each against reading the list alone
// (the floor). Then what the descriptions of 64 USB adapters cost when read
// from a made-up /sys, against describing a virtual port.
#include "benchstats.h"
#include "portcombobox.h"
#include "portdescription.h"
#include "portlist.h"
#include "simprocess.h"
#include "sysfsport_linux.h"

#include <QApplication>
#include <QComboBox>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kPorts = 64;
const bench::Rounds kRounds {20, 20, 5, 0};

namespace fs = std::filesystem;

// The list and its items as the window filled them before ports had descriptions.
bool fillWithoutDescriptions(QComboBox &combo)
{
    std::string list;
    if (vesk::readPortList(&list) < 0)
        return false;
    const QVariant picked = combo.currentData();
    QList<QByteArray> names;
    for (const QByteArray &name : QByteArray::fromStdString(list).split(',')) {
        if (!names.contains(name))
            names.append(name);
    }
    combo.clear();
    for (const QByteArray &name : qAsConst(names))
        combo.addItem(QString::fromLocal8Bit(name), name);
    combo.setCurrentIndex(qMax(picked.isValid() ? names.indexOf(picked.toByteArray()) : -1, 0));
    return combo.count() == kPorts;
}

void writeFile(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << '\n';
}

// 64 FTDI adapters behind a hub, as /sys shows them.
void makeUsbTree(const fs::path &root)
{
    for (int i = 0; i < kPorts; ++i) {
        const std::string n = std::to_string(i);
        const fs::path usb = root / "devices/pci0000:00/0000:00:14.0/usb1/1-1" / ("1-1." + n);
        const fs::path port = usb / ("1-1." + n + ":1.0") / ("ttyUSB" + n);
        writeFile(usb / "idVendor", "0403");
        writeFile(usb / "idProduct", "6001");
        writeFile(usb / "product", "FT232R USB UART");
        writeFile(usb / "manufacturer", "FTDI");
        writeFile(usb / "serial", "A600" + n);
        writeFile(usb / ("1-1." + n + ":1.0") / "bInterfaceNumber", "00");
        fs::create_directories(port / "tty" / ("ttyUSB" + n));
        fs::create_directories(root / "class/tty");
        fs::create_directories(root / "bus/usb-serial/drivers/ftdi_sio");
        fs::create_symlink(port / "tty" / ("ttyUSB" + n), root / "class/tty" / ("ttyUSB" + n));
        fs::create_symlink(port, port / "tty" / ("ttyUSB" + n) / "device");
        fs::create_symlink(root / "bus/usb-serial/drivers/ftdi_sio", port / "driver");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vesktest::PortDir dir;
    vesktest::SimProcess sim;
    if (!sim.started()) {
        std::fprintf(stderr, "vesk-bench-portlist: the simulator did not start\n");
        return 1;
    }
    const fs::path target = fs::read_symlink(dir.entry(sim.name()));
    for (int i = 1; i < kPorts; ++i)
        fs::create_symlink(target, dir.entry("bench" + std::to_string(i)));

    PortComboBox described;
    QComboBox plain;
    std::vector<bench::Side> sides;
    sides.push_back(bench::makeSide("list alone (floor)", [] {
        std::string list;
        return vesk::readPortList(&list) == kPorts;
    }));
    sides.push_back(bench::makeSide(
        "filled, no descriptions", [&plain] { return fillWithoutDescriptions(plain); }));
    sides.push_back(bench::makeSide("filled, described", [&described] {
        described.refill();
        return described.count() == kPorts
            && !described.itemData(kPorts - 1, Qt::AccessibleDescriptionRole).toString().isEmpty();
    }));
    if (!bench::interleave(sides, kRounds))
        return 1;
    bench::printComparison("the port list of 64 virtual ports", sides, kRounds, "no target");

    // What /sys costs: 64 USB adapters described from a made-up tree.
    const fs::path root = fs::path(dir.path()) / "sys";
    makeUsbTree(root);
    std::vector<bench::Side> sysSides;
    sysSides.push_back(bench::makeSide("64 virtual ports (floor)", [&sim] {
        char buf[512];
        for (int i = 0; i < kPorts; ++i) {
            if (describePort(sim.name().c_str(), buf, sizeof buf) <= 0)
                return false;
        }
        return true;
    }));
    sysSides.push_back(bench::makeSide("64 USB adapters, /sys", [&root] {
        for (int i = 0; i < kPorts; ++i) {
            vesk::PortFields fields;
            if (!vesk::sysfsport::describeTerminal(
                    root.string(), "ttyUSB" + std::to_string(i), fields)
                || vesk::formatPortFields(fields).empty())
                return false;
        }
        return true;
    }));
    if (!bench::interleave(sysSides, kRounds))
        return 1;
    bench::printComparison("64 descriptions", sysSides, kRounds, "no target");
    std::printf("per port: each figure above divided by %d\n", kPorts);
    return 0;
}
