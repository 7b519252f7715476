#include "port.h"

#include "veskLibrary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace devsim {

volatile std::sig_atomic_t g_closingTerminal = 0;

namespace {

// After a close of the port, how long to look whether its client's lock went
// with it: the kernel reports the close before it drops the closing file's locks.
constexpr auto kReleaseWindow = std::chrono::milliseconds(500);

// The port folder, created when missing. Our links in it lead to terminals
// that clients open, so it must be ours and closed to other users' writes.
bool privatePortFolder(std::string &dir)
{
    char dirBuf[4096];
    if (veskPortDirectory(dirBuf, sizeof dirBuf) != VESK_OK) {
        std::fprintf(stderr, "vesk-devsim: no port folder\n");
        return false;
    }
    dir = dirBuf;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(
            stderr, "vesk-devsim: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        std::fprintf(stderr,
            "vesk-devsim: %s must be a folder of this user that others cannot write to\n",
            dir.c_str());
        return false;
    }
    return true;
}

} // namespace

VirtualPort::VirtualPort(std::string name)
    : m_name(std::move(name))
{
}

bool VirtualPort::plug()
{
    if (m_master >= 0)
        return true;
    std::string dir;
    if (!privatePortFolder(dir))
        return false;
    if (!openTerminal()) {
        unplug();
        return false;
    }

    m_linkPath = dir + '/' + m_name;
    struct stat st;
    if (lstat(m_linkPath.c_str(), &st) == 0) {
        struct stat target;
        // A dangling link is left over from a simulator that was killed.
        if (S_ISLNK(st.st_mode) && stat(m_linkPath.c_str(), &target) != 0) {
            unlink(m_linkPath.c_str());
        } else {
            std::fprintf(stderr, "vesk-devsim: port %s already exists\n", m_linkPath.c_str());
            m_linkPath.clear();
            unplug();
            return false;
        }
    }
    if (symlink(m_slavePath.c_str(), m_linkPath.c_str()) != 0) {
        std::fprintf(stderr, "vesk-devsim: cannot create %s: %s\n", m_linkPath.c_str(),
            std::strerror(errno));
        m_linkPath.clear();
        unplug();
        return false;
    }
    // A pseudo-terminal stays in being while we hold its master, and with it
    // the exclusive-use flag a client set: unlike a serial port, whose last
    // close ends it. A client that was killed never clears it itself.
    m_closeWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_closeWatch < 0
        || inotify_add_watch(m_closeWatch, m_slavePath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)
            < 0) {
        std::fprintf(stderr, "vesk-devsim: cannot watch %s: %s\n", m_slavePath.c_str(),
            std::strerror(errno));
        unplug();
        return false;
    }
    return true;
}

// The pseudo-terminal in raw mode, its master not blocking; false (the caller
// unplugs what was made) when there is none.
bool VirtualPort::openTerminal()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        std::fprintf(stderr, "vesk-devsim: no pseudo-terminal: %s\n", std::strerror(errno));
        return false;
    }
    char slaveName[128];
    if (ptsname_r(m_master, slaveName, sizeof slaveName) != 0)
        return false;
    m_slavePath = slaveName;
    // Keeping the slave open ourselves means the host closing and reopening the
    // port never hangs up the master (which would give EIO here).
    m_slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        return false;
    // In a new session the slave becomes our controlling terminal, so a host
    // running under Wine does not take it as its own.
    if (setsid() >= 0)
        ioctl(m_slave, TIOCSCTTY, 0);
    struct termios tio;
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Like a pulled cable: the port disappears from the list first, then the line dies.
void VirtualPort::unplug()
{
    if (!m_linkPath.empty()) {
        char target[256] = {};
        const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && m_slavePath == std::string(target, size_t(n)))
            unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
    if (m_closeWatch >= 0)
        close(m_closeWatch);
    m_closeWatch = -1;
    m_releaseCheckUntil = {};
    g_closingTerminal = 1;
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
    g_closingTerminal = 0;
    m_master = m_slave = -1;
}

void VirtualPort::onClosed()
{
    char events[4096];
    while (read(m_closeWatch, events, sizeof events) > 0) { }
    m_releaseCheckUntil = Clock::now() + kReleaseWindow;
    checkRelease();
}

// Our library takes a lock before it makes the port exclusive, and the lock
// goes with the process. Exclusive use with no lock left is a client's that
// died (or a program's that does not lock and is gone): end it, as the last
// close of a serial port would.
void VirtualPort::checkRelease()
{
    int exclusive = 0;
    if (m_slave < 0 || ioctl(m_slave, TIOCGEXCL, &exclusive) != 0 || !exclusive) {
        m_releaseCheckUntil = {};
        return;
    }
    if (portIsLocked()) {
        if (Clock::now() >= m_releaseCheckUntil)
            m_releaseCheckUntil = {}; // still in use: its client lives
        return;
    }
    ioctl(m_slave, TIOCNXCL);
    m_releaseCheckUntil = {};
}

// Whether any process holds a lock on our terminal. /proc/locks names each
// locked file by device and inode, so looking takes no lock of our own that a
// client opening right now could run into.
bool VirtualPort::portIsLocked() const
{
    struct stat st;
    if (fstat(m_slave, &st) != 0)
        return true;
    char key[64];
    std::snprintf(key, sizeof key, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
        static_cast<unsigned long long>(st.st_ino));
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return true; // cannot tell: leave it as it is
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, locks))
        found = std::strstr(line, key) != nullptr;
    std::fclose(locks);
    return found;
}

} // namespace devsim
