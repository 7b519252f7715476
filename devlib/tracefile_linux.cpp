// The trace file on Linux and other POSIX systems.
#include "tracefile.h"

#include "ownfd_linux.h"
#include "tracename_linux.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vesk {

namespace {

// Never blocks: a FIFO without a reader fails at once, a terminal does not
// become the process's controlling one, and a device that cannot take a
// line at once loses that line instead of holding up the call.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK;
constexpr char kNotAFile[] = "not a regular file or a character device";
// How long a process waits for another to finish rotating or appending
// before it writes on: short pauses, as an append holds the lock for a few
// microseconds.
constexpr auto kLockWait = std::chrono::milliseconds(50);
constexpr auto kLockPause = std::chrono::microseconds(50);

bool isTraceable(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

// The folder part of a path ("." for none) and its last part.
void splitPath(const std::string &path, std::string &folder, std::string &leaf)
{
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

using namespace tracename;

bool TraceFile::openNamed(std::string &reason)
{
    const char *name = std::getenv("VESK_TRACE");
    if (!name || !*name)
        return false;
    m_name = name;
    const int own = descriptorBehind(name);
    int fd = -1;
    if (own >= 0) {
        fd = takeOwnDescriptor(own, reason);
        if (fd == -1)
            return false;
    }
    if (fd < 0) {
        struct stat before;
        if (::stat(name, &before) == 0 && isTerminalNode(before)) {
            reason = kTerminal; // refused before it is opened: the port stays untouched
            return false;
        }
        fd = openOwn(name, kOpenFlags | O_CREAT, 0666);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        // A FIFO without a reader, or a socket, says "no such device": say what it is.
        reason
            = ::stat(name, &st) == 0 && !isTraceable(st.st_mode) ? kNotAFile : std::strerror(error);
        return false;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !isTraceable(st.st_mode) || ::isatty(fd)) {
        reason = known && S_ISCHR(st.st_mode) ? kTerminal : kNotAFile;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // Only a file found by its own name is ever moved aside: never one
    // reached through a descriptor, the program's or another process's.
    if (!S_ISREG(st.st_mode) || own != -1)
        return true;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_mode = st.st_mode & 0777;
    m_rotates = findFolder(name);
    if (m_rotates)
        openReader();
    return true;
}

// The folder the file lives in, held open, and its name there: a link
// (/dev/stderr, a link in the home folder) stays as it is, and the file it
// leads to is the one moved. Held rather than named, so a folder whose full
// path is longer than the system takes (PATH_MAX) still has its cap.
bool TraceFile::findFolder(const char *name)
{
    std::string path = name;
    int dir = AT_FDCWD;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::string folder, leaf;
        splitPath(path, folder, leaf);
        const int next = openOwnAt(dir, folder.c_str(), O_PATH | O_DIRECTORY);
        if (dir != AT_FDCWD)
            ::close(dir);
        dir = next;
        struct stat st;
        if (dir < 0 || leaf.empty() || ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(dir, leaf.c_str(), target, sizeof target - 1);
            if (size <= 0)
                break;
            target[size] = '\0';
            path = target; // relative to the folder held
            continue;
        }
        if (st.st_dev != m_device || st.st_ino != m_inode)
            break;
        m_folder = dir;
        m_leaf = leaf;
        // For messages: the full path where there is one.
        char *real = ::realpath(name, nullptr);
        m_path = real ? real : path;
        std::free(real);
        return true;
    }
    if (dir >= 0 && dir != AT_FDCWD)
        ::close(dir);
    return false;
}

// A descriptor for reading the file's last byte: the trace's own is for
// appending only. None when the file may only be written.
void TraceFile::openReader()
{
    const int fd = openOwnAt(m_folder, m_leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
        m_reader = fd;
        return;
    }
    if (fd >= 0)
        ::close(fd);
}

TraceFile::Reopened TraceFile::reopen(std::string &reason)
{
    // Made here, the file gets the mode of the one it follows whatever the
    // umask; found there, it is taken as it is. Never through a link put in
    // the file's place since it was first opened.
    const char *leaf = m_leaf.c_str();
    int fd = openOwnAt(m_folder, leaf, kOpenFlags | O_CREAT | O_EXCL, m_mode);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = openOwnAt(m_folder, leaf, kOpenFlags | O_NOFOLLOW);
        // Another process made it, and a third one moved it aside since.
        if (fd < 0 && errno == ENOENT)
            return Reopened::Raced;
    }
    if (fd < 0) {
        reason = std::strerror(errno);
        return Reopened::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return Reopened::Failed;
    }
    if (made)
        ::fchmod(fd, m_mode);
    closeFile(); // also ends this process's hold on the old file
    m_fd = fd;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_mode = made ? m_mode : st.st_mode & 0777;
    m_endKnown = false;
    m_lockKept = false;
    openReader();
    return Reopened::Yes;
}

bool TraceFile::endsInsideLine()
{
    if (!m_rotates || m_reader < 0)
        return m_cutLine; // not rotated, or not readable: what this process left
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return m_cutLine;
    // Called with the appends locked: the end is where this process's next
    // line will go. Where its last line ended, the file still ends as it left
    // it, and no read is needed.
    const uint64_t size = uint64_t(st.st_size);
    const bool known = m_writeAt == size && m_endKnown;
    m_writeAt = size;
    m_endKnown = false;
    if (known)
        return m_cutLine;
    char last = '\n';
    return size > 0 && ::pread(m_reader, &last, 1, off_t(size - 1)) == 1 && last != '\n';
}

TraceFile::AtPath TraceFile::fileAtPath(uint64_t &size)
{
    struct stat st;
    if (::fstatat(m_folder, m_leaf.c_str(), &st, 0) != 0)
        return errno == ENOENT ? AtPath::Missing : AtPath::Unknown;
    if (st.st_dev != m_device || st.st_ino != m_inode)
        return AtPath::Other;
    size = uint64_t(st.st_size);
    return AtPath::Ours;
}

void TraceFile::lockAcrossProcesses()
{
    // Bounded: a process that keeps the lock (or another program that took
    // it) delays a line by a moment, never for good. Once the wait was in
    // vain, each line tries once, until the lock is taken again: a holder
    // that stays must not cost every traced call the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_lockKept = false;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (m_lockKept || std::chrono::steady_clock::now() >= deadline) {
            m_lockKept = true;
            return;
        }
        std::this_thread::sleep_for(kLockPause);
    }
}

void TraceFile::unlockAcrossProcesses() { ::flock(m_fd, LOCK_UN); }

// One lock on the file for both: an append and a rotation each take it.
bool TraceFile::lockAppends()
{
    lockAcrossProcesses();
    return true;
}

void TraceFile::unlockAppends() { unlockAcrossProcesses(); }

bool TraceFile::moveAside(std::string &reason)
{
    const std::string older = m_leaf + ".1";
    // rename replaces an older generation in one step. A file already gone
    // was moved by another process: followed as after any rotation.
    if (::renameat(m_folder, m_leaf.c_str(), m_folder, older.c_str()) == 0 || errno == ENOENT)
        return true;
    reason = "cannot move it to " + m_path + ".1: " + std::strerror(errno);
    return false;
}

long TraceFile::writeBytes(const char *data, size_t size, std::string &reason)
{
    for (;;) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0 && m_rotates) {
            m_writeAt += uint64_t(n);
            m_endKnown = true;
        }
        if (n < 0)
            reason = std::strerror(errno);
        else if (size_t(n) < size)
            reason = "a line was written in part (no room left)";
        return long(n);
    }
}

void TraceFile::closeFile()
{
    if (m_reader >= 0)
        ::close(m_reader);
    m_reader = -1;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace vesk
