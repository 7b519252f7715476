// A Linux port's description: /sys for a terminal, the target for a virtual port.
#include "portdescription.h"
#include "sysfsport_linux.h"

namespace vesk {

int describePortName(
    const std::string &name, const std::string &path, PortFields &fields, int & /*osError*/)
{
    fields = PortFields();
    constexpr char kDev[] = "/dev/";
    constexpr char kPseudoTerminals[] = "/dev/pts/";
    if (path.compare(0, sizeof kPseudoTerminals - 1, kPseudoTerminals) == 0) {
        // A link of the port folder to a program standing in for a device.
        fields.desc = "virtual port";
        fields.location = path;
        return 0;
    }
    // A link may name a terminal other than its own name: describe where it leads.
    std::string terminal = name;
    if (path.compare(0, sizeof kDev - 1, kDev) == 0
        && path.find('/', sizeof kDev - 1) == std::string::npos)
        terminal = path.substr(sizeof kDev - 1);
    sysfsport::describeTerminal(sysfsport::kSysRoot, terminal, fields);
    return 0;
}

} // namespace vesk
