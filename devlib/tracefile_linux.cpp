// The trace file on Linux and other POSIX systems.
#include "tracefile.h"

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
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr char kNotAFile[] = "not a regular file or a character device";
// How long a process waits for another to finish rotating before it writes on.
constexpr int kLockTries = 100;
constexpr auto kLockPause = std::chrono::milliseconds(1);

// Links followed from the name to one of the process's own descriptors.
constexpr int kMaxLinkHops = 8;
constexpr const char *kStandardNames[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};

bool isTraceable(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

// The descriptor a path names when it is one of the process's own
// (/dev/stderr, /dev/fd/2, /proc/self/fd/2), else -1.
int descriptorNamed(const std::string &path)
{
    for (int fd = 0; fd < 3; ++fd) {
        if (path == kStandardNames[fd])
            return fd;
    }
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
        "/proc/" + std::to_string(getpid()) + "/fd/"};
    for (const std::string &prefix : prefixes) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
            continue;
        long fd = 0;
        for (size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || fd > INT_MAX / 10)
                return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return int(fd);
    }
    return -1;
}

// The same for a link (a few in a row) to such a name.
int ownDescriptor(const char *name)
{
    std::string path = name;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const int fd = descriptorNamed(path);
        if (fd >= 0)
            return fd;
        char target[PATH_MAX];
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target - 1);
        if (size <= 0)
            return -1;
        target[size] = '\0';
        // A relative target is in the link's folder.
        const size_t slash = path.rfind('/');
        path = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                              : path.substr(0, slash + 1) + target;
    }
    return -1;
}

// A copy of the process's own descriptor of a regular file (stderr sent to a
// file): writing through it keeps one offset with the program's own output,
// where opening the file anew would write over it. A device has no offset
// and is opened anew, so that the trace never waits on it. -1 otherwise.
int sharedDescriptor(const char *name)
{
    const int own = ownDescriptor(name);
    struct stat st;
    if (own < 0 || ::fstat(own, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int flags = ::fcntl(own, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return -1;
    return ::fcntl(own, F_DUPFD_CLOEXEC, 0);
}

} // namespace

bool TraceFile::openNamed(std::string &reason)
{
    const char *name = std::getenv("VESK_TRACE");
    if (!name || !*name)
        return false;
    m_name = name;
    const int shared = sharedDescriptor(name);
    const int fd = shared >= 0 ? shared : ::open(name, kOpenFlags | O_CREAT, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        // A FIFO without a reader, or a socket, says "no such device": say what it is.
        reason
            = ::stat(name, &st) == 0 && !isTraceable(st.st_mode) ? kNotAFile : std::strerror(error);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !isTraceable(st.st_mode)) {
        reason = kNotAFile;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    if (!S_ISREG(st.st_mode) || shared >= 0)
        return true;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_mode = st.st_mode & 0777;
    // Rotated by its real path: a link (/dev/stderr, a link in the home folder)
    // stays as it is, and the file it leads to is the one moved.
    char *real = ::realpath(name, nullptr);
    struct stat at;
    if (real && ::stat(real, &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino) {
        m_path = real;
        m_rotates = true;
    }
    std::free(real);
    return true;
}

TraceFile::Reopened TraceFile::reopen(std::string &reason)
{
    // Made here, the file gets the mode of the one it follows whatever the
    // umask; found there, it is taken as it is. Never through a link put in
    // the file's place since it was first opened.
    int fd = ::open(m_path.c_str(), kOpenFlags | O_CREAT | O_EXCL, m_mode);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(m_path.c_str(), kOpenFlags | O_NOFOLLOW);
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
    return Reopened::Yes;
}

bool TraceFile::endsInsideLine()
{
    if (!m_rotates)
        return false; // a device, or the program's own descriptor
    // Read through a descriptor of its own: the trace's is for appending only.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool inside = false;
    if (::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode && st.st_size > 0) {
        char last = '\n';
        inside = ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
    }
    ::close(fd);
    return inside;
}

TraceFile::AtPath TraceFile::fileAtPath(uint64_t &size)
{
    struct stat st;
    if (::stat(m_path.c_str(), &st) != 0)
        return errno == ENOENT ? AtPath::Missing : AtPath::Unknown;
    if (st.st_dev != m_device || st.st_ino != m_inode)
        return AtPath::Other;
    size = uint64_t(st.st_size);
    return AtPath::Ours;
}

void TraceFile::lockAcrossProcesses()
{
    // Bounded: a process that keeps the lock (or another program that took
    // it) delays a line by a moment, never for good.
    for (int i = 0; i < kLockTries; ++i) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
            return;
        std::this_thread::sleep_for(kLockPause);
    }
}

void TraceFile::unlockAcrossProcesses() { ::flock(m_fd, LOCK_UN); }

bool TraceFile::moveAside(std::string &reason)
{
    const std::string older = m_path + ".1";
    // rename replaces an older generation in one step. A file already gone
    // was moved by another process: followed as after any rotation.
    if (::rename(m_path.c_str(), older.c_str()) == 0 || errno == ENOENT)
        return true;
    reason = "cannot move it to " + older + ": " + std::strerror(errno);
    return false;
}

long TraceFile::writeBytes(const char *data, size_t size, std::string &reason)
{
    for (;;) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            reason = std::strerror(errno);
        else if (size_t(n) < size)
            reason = "a line was written in part (no room left)";
        return long(n);
    }
}

void TraceFile::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace vesk
