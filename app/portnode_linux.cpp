/*
 * Finds the node behind a port name by trying candidate paths in order: the first that can be both
 * read and resolved fills the whole PortNode, and if none can, the node is left untouched.
 */
#include "portnode.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace vesk {

namespace {

// Where the library looks for a port name, in its order: its own link folder
// (simulators, tests), then /dev.
std::vector<std::string> candidates(const std::string &port)
{
    if (port.find('/') != std::string::npos)
        return {port};
    std::string links;
    // An empty variable counts as unset. With neither set and user id 1000, ttyUSB0 is tried as
    // /tmp/vesk-ports-1000/ttyUSB0, then as /dev/ttyUSB0.
    if (const char *dir = std::getenv("VESK_PORT_DIR"); dir && *dir)
        links = dir;
    else if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        links = std::string(runtime) + "/vesk-ports";
    else
        links = "/tmp/vesk-ports-" + std::to_string(geteuid());
    return {links + '/' + port, "/dev/" + port};
}

} // namespace

bool findPortNode(const char *port, PortNode &node)
{
    for (const std::string &candidate : candidates(port)) {
        struct stat st;
        char resolved[PATH_MAX];
        if (stat(candidate.c_str(), &st) != 0 || !realpath(candidate.c_str(), resolved))
            continue;
        node.path = resolved;
        const passwd *user = getpwuid(st.st_uid);
        node.owner = user ? user->pw_name : std::to_string(st.st_uid);
        const group *grp = getgrgid(st.st_gid);
        node.group = grp ? grp->gr_name : std::to_string(st.st_gid);
        // Drops the file type bits: a character device's 020660 becomes 0660.
        node.mode = st.st_mode & 07777;
        return true;
    }
    return false;
}

} // namespace vesk
