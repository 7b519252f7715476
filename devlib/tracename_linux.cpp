// The trace's names that are not plain files, on Linux.
#include "tracename_linux.h"

#include "ownfd_linux.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vesk::tracename {

namespace {

constexpr const char *kStandardNames[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
// Unix 98 pseudo-terminals have no entry under /sys/dev/char.
constexpr unsigned kFirstPtsMajor = 136;
constexpr unsigned kLastPtsMajor = 143;

bool hasDigitsAfter(const std::string &path, const std::string &prefix, long &number)
{
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return false;
    number = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || number > INT_MAX / 10)
            return false;
        number = number * 10 + (path[i] - '0');
    }
    return true;
}

// What a path names when it is a descriptor's name rather than a file's:
// the process's own descriptor (/dev/stderr, /dev/fd/2, /proc/self/fd/2),
// kOtherProcess for /proc/PID/fd/N of another process, else -1.
int descriptorNamed(const std::string &path)
{
    for (int fd = 0; fd < 3; ++fd) {
        if (path == kStandardNames[fd])
            return fd;
    }
    const std::string own[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
        "/proc/" + std::to_string(getpid()) + "/fd/"};
    long fd = 0;
    for (const std::string &prefix : own) {
        if (hasDigitsAfter(path, prefix, fd))
            return int(fd);
    }
    // /proc/PID/fd/N and /proc/PID/task/TID/fd/N of someone else.
    const size_t fdPart = path.find("/fd/");
    if (path.compare(0, 6, "/proc/") == 0 && fdPart != std::string::npos
        && hasDigitsAfter(path, path.substr(0, fdPart + 4), fd))
        return kOtherProcess;
    return -1;
}

} // namespace

bool isTerminalNode(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev);
    if (maj >= kFirstPtsMajor && maj <= kLastPtsMajor)
        return true;
    const std::string entry = "/sys/dev/char/" + std::to_string(maj) + ':'
        + std::to_string(minor(st.st_rdev)) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t size = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (size <= 0)
        return false; // no /sys: the open tells (isatty)
    target[size] = '\0';
    const char *slash = std::strrchr(target, '/');
    return std::strcmp(slash ? slash + 1 : target, "tty") == 0;
}

// The same for a link (a few in a row) to such a name.
int descriptorBehind(const char *name)
{
    std::string path = name;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const int fd = descriptorNamed(path);
        if (fd != -1)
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

// The process's own descriptor as the trace. A regular file (stderr sent to
// a file) is written through a copy of it: one offset with the program's own
// output, where opening the file anew would write over it; it is never moved
// aside, since the program holds it. A device has no offset and is opened
// anew, so that the trace never waits on it. Returns the copy, kOpenAnew, or
// -1 with the reason.
int takeOwnDescriptor(int own, std::string &reason)
{
    struct stat st;
    const int flags = ::fcntl(own, F_GETFL);
    if (flags < 0 || ::fstat(own, &st) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    // Never a file the program reads from: it must stay as it is.
    if ((flags & O_ACCMODE) == O_RDONLY) {
        reason = kNotWritable;
        return -1;
    }
    if (isTerminalNode(st) || ::isatty(own)) {
        reason = kTerminal;
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        return kOpenAnew; // /dev/null; anything else is refused once opened
    const int copy = ::fcntl(own, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    if (copy < 0)
        reason = std::strerror(errno);
    return copy;
}

} // namespace vesk::tracename
