#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int) { g_interrupted = 1; }

} // namespace

// A Linux name is bytes: whatever the command line gave is passed on as it is.
bool arguments(int argc, char **argv, std::vector<std::string> &out)
{
    out.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return true;
}

bool toLocal(const std::string &utf8, std::string &local)
{
    local = utf8;
    return true;
}

// The local encoding here is the locale's, UTF-8 on every system we support;
// what is not UTF-8 is escaped by the caller.
std::string localToUtf8(const char *text) { return text; }

bool openStandardStreams()
{
    bool outputOpen = true;
    // In order, so open() gives each closed one its own number back.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            outputOpen = false;
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd)
            return false; // no null device: nothing safe to run with
    }
    return outputOpen;
}

bool writeOut(const std::string &utf8)
{
    errno = 0;
    const size_t written = std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return std::fflush(stdout) == 0 && written == utf8.size() && !std::ferror(stdout);
}

void writeErr(const std::string &utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

// A pipe's writing end reports an error once no reader is left; a terminal
// that went away reports a hang-up.
bool outputGone()
{
    pollfd out = {STDOUT_FILENO, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP));
}

void makeFoldersFor(const char *path)
{
    const std::string file = path;
    for (size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        // The folders that are there keep their modes; mkdir says EEXIST.
        mkdir(file.substr(0, slash).c_str(), 0700);
    }
}

bool setEnvironment(const char *name, const char *value) { return setenv(name, value, 1) == 0; }

void catchInterrupt()
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_interrupted != 0; }

} // namespace vesk::cli
