// Who may open a serial port: the owner, group and mode of the node behind a
// port name, for a "permission denied" that says why instead of guessing.
// Shared by the window and vesk-cli. One implementation per system:
// portnode_linux.cpp, portnode_win.cpp.
#ifndef VESK_PORTNODE_H
#define VESK_PORTNODE_H

#include <string>

namespace vesk {

struct PortNode
{
    std::string path; // the device node, links followed
    std::string owner; // user name, or the number when it has none
    std::string group; // group name, or the number
    unsigned mode = 0; // permission bits, as 0600
};

// The node the library opens for port (a name it lists, or a path); false
// where there is none, or on a system whose ports have no such modes.
bool findPortNode(const char *port, PortNode &node);

} // namespace vesk

#endif
