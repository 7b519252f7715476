// A terminal's hardware as Linux's /sys tells it, for describePort(). Reads
// small files and links only; opens no terminal.
#ifndef VESK_SYSFSPORT_LINUX_H
#define VESK_SYSFSPORT_LINUX_H

#include "portdescription.h"

#include <string>

namespace vesk::sysfsport {

constexpr char kSysRoot[] = "/sys";

// Fills fields for the terminal name ("ttyUSB0") from the /sys tree at root
// (kSysRoot, or a made-up tree). Returns false when root has no entry for it.
bool describeTerminal(const std::string &root, const std::string &name, PortFields &fields);

} // namespace vesk::sysfsport

#endif
