#include "simprocess.h"

#include "simconsole.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesktest {

std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {

using Clock = std::chrono::steady_clock;

// A simulator that already ended makes the write fail with EPIPE instead of
// ending the test with SIGPIPE: the signal is held back for this thread, and
// one it raised is taken before the mask is restored.
bool writeAll(int fd, const std::string &text)
{
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!written && errno == EPIPE) {
        const timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void execSimulator(pid_t parent, int in, int out, int err, char *const argv[])
{
    // The simulator starts its own session and outlives the end of its
    // input, so a test that crashes would leave it running: it gets SIGTERM
    // when we die instead. A parent that died before that was armed shows as
    // another parent process.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
        _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    if (err >= 0)
        dup2(err, STDERR_FILENO);
    execv(argv[0], argv);
    _exit(127);
}

} // namespace

PortDir::PortDir()
{
    char pattern[] = "/tmp/vesk-test-XXXXXX";
    if (mkdtemp(pattern))
        m_path = pattern;
    setenv("VESK_PORT_DIR", m_path.c_str(), 1);
}

PortDir::~PortDir()
{
    if (DIR *dir = opendir(m_path.c_str())) {
        while (const dirent *e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink(entry(e->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(m_path.c_str());
    unsetenv("VESK_PORT_DIR");
}

SimProcess::SimProcess(const std::vector<std::string> &args, Errors errors)
{
    // Kept errors go to a memory file rather than a pipe: a simulator that
    // writes much cannot block on it, and they can be read after it ended.
    if (errors == Errors::Kept && (m_err = memfd_create("vesk-devsim-stderr", MFD_CLOEXEC)) < 0)
        return;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> argv = {VESK_DEVSIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0)
        execSimulator(parent, in[0], out[1], m_err, cargv.data());
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (m_pid < 0)
        return;
    std::string line;
    if (readLine(line, kStartTimeoutMs))
        m_name = line;
}

SimProcess::~SimProcess()
{
    stop();
    if (m_err >= 0)
        close(m_err);
}

bool SimProcess::readLine(std::string &line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                  .count();
        if (left <= 0 || m_out < 0)
            return false;
        struct pollfd pfd = {m_out, POLLIN, 0};
        if (poll(&pfd, 1, int(left)) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_buffer.append(buf, size_t(n));
    }
}

bool SimProcess::command(const std::string &line)
{
    if (m_in < 0 || !writeAll(m_in, line + '\n'))
        return false;
    std::string answer;
    return readLine(answer, kCommandTimeoutMs) && isAcknowledgement(answer, line);
}

int SimProcess::stop()
{
    int result = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            usleep(2000);
        if (r == m_pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    closePipes();
    return result;
}

void SimProcess::kill()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    closePipes();
}

void SimProcess::closePipes()
{
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
    m_in = m_out = -1;
}

std::string SimProcess::errors()
{
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (m_err >= 0 && (n = pread(m_err, buf, sizeof buf, m_errRead)) > 0) {
        text.append(buf, size_t(n));
        m_errRead += n;
    }
    return text;
}

} // namespace vesktest
