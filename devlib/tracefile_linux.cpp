// The trace file on Linux and other POSIX systems.
#include "tracefile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

bool isTraceable(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); }

} // namespace

bool TraceFile::openNamed(std::string &reason)
{
    const char *name = std::getenv("VESK_TRACE");
    if (!name || !*name)
        return false;
    m_name = name;
    const int fd = ::open(name, kOpenFlags | O_CREAT, 0666);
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
    if (!S_ISREG(st.st_mode))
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

bool TraceFile::reopen(std::string &reason)
{
    // Made here, the file gets the mode of the one it follows whatever the
    // umask; found there, it is taken as it is. Never through a link put in
    // the file's place since it was first opened.
    int fd = ::open(m_path.c_str(), kOpenFlags | O_CREAT | O_EXCL, m_mode);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(m_path.c_str(), kOpenFlags | O_NOFOLLOW);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return false;
    }
    if (made)
        ::fchmod(fd, m_mode);
    closeFile(); // also ends this process's hold on the old file
    m_fd = fd;
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_mode = made ? m_mode : st.st_mode & 0777;
    return true;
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
    // rename replaces an older generation in one step.
    if (::rename(m_path.c_str(), older.c_str()) == 0)
        return true;
    reason = "cannot move it to " + older + ": " + std::strerror(errno);
    return false;
}

long TraceFile::writeBytes(const char *data, size_t size)
{
    for (;;) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n >= 0 || errno != EINTR)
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
