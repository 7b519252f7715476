/*
 * Runs the simulator as a child process behind two pipes and gives it a temporary port folder.
 * PortDir publishes that folder in the environment, which the child inherits at its fork, so it
 * must exist before the SimProcess does. The constructor forks, then takes the first output line
 * as the port name; command() writes a line and reads its reply through the same readLine(). Bytes
 * past a line wait in m_buffer for the next read. stop() ends the child and resets the pid and
 * descriptors, so the destructor can repeat it without effect.
 */
#include "simprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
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

constexpr int kStartTimeoutMs = 5000;
constexpr int kCommandTimeoutMs = 2000;
constexpr int kStopTimeoutMs = 2000;

using Clock = std::chrono::steady_clock;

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
            // unlink removes a port link itself and leaves the terminal it points to alone.
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlink(entry(e->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(m_path.c_str());
    unsetenv("VESK_PORT_DIR");
}

SimProcess::SimProcess(const std::vector<std::string> &args)
{
    int in[2], out[2];
    // Close-on-exec keeps these ends out of the simulator; the copies dup2 makes for descriptors 0
    // and 1 lack the flag and survive.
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
    if (m_pid == 0) {
        // The simulator starts its own session and outlives the end of its
        // input, so a test that crashes would leave it running: it gets SIGTERM
        // when we die instead. The signal follows the thread that forked, not
        // the process; that is the same here, as these tests start simulators
        // from their main thread only.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127); // could not arm it, or the parent died before it was armed
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // Were out[1] left open here, a child that died early would never show as end of output, and
    // readLine() would wait out its timeout.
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

SimProcess::~SimProcess() { stop(); }

bool SimProcess::readLine(std::string &line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            // With "ok pos 5\nok" buffered, the caller gets "ok pos 5" and "ok" stays until its
            // newline arrives.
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
        // A timeout or an interrupting signal goes round again, where the remaining time is worked
        // out afresh.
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
    const std::string text = line + '\n';
    if (m_in < 0 || write(m_in, text.data(), text.size()) != ssize_t(text.size()))
        return false;
    std::string answer;
    // "pos 5" succeeds only on exactly "ok pos 5".
    return readLine(answer, kCommandTimeoutMs) && answer == "ok " + line;
}

int SimProcess::stop()
{
    int result = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            usleep(2000);
        if (r == m_pid) {
            // An exit code of 0 gives 0; death by a signal, SIGTERM included, gives -1.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be ignored, so this wait blocks only briefly and leaves no zombie.
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
    m_in = m_out = -1;
    return result;
}

} // namespace vesktest
