// Descriptors the library keeps stay clear of 0, 1 and 2. A process started
// with one of them closed (a cron job, a service, `exec 0<&-`) is handed that
// number by its next open: the port would then be taken for the caller's own
// terminal, and the program's printf or read would reach our port or trace.
#ifndef VESK_OWNFD_LINUX_H
#define VESK_OWNFD_LINUX_H

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace vesk {

// The lowest number the library keeps a descriptor at.
constexpr int kFirstOwnDescriptor = 3;

// fd itself when it is above the standard ones, else a close-on-exec copy
// above them, the low one closed; -1 (errno set) when no copy can be made.
inline int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd >= kFirstOwnDescriptor)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

inline int openOwn(const char *path, int flags, mode_t mode = 0)
{
    return aboveStandardStreams(::open(path, flags | O_CLOEXEC, mode));
}

inline int openOwnAt(int dir, const char *path, int flags, mode_t mode = 0)
{
    return aboveStandardStreams(::openat(dir, path, flags | O_CLOEXEC, mode));
}

// opendir and fopen for reading, on a descriptor above the standard ones.
inline DIR *openOwnDirectory(const char *path)
{
    const int fd = openOwn(path, O_RDONLY | O_DIRECTORY);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !dir)
        ::close(fd);
    return dir;
}

inline FILE *openOwnForReading(const char *path)
{
    const int fd = openOwn(path, O_RDONLY);
    FILE *file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (fd >= 0 && !file)
        ::close(fd);
    return file;
}

} // namespace vesk

#endif
