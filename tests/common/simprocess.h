// Test helpers: a private virtual-port folder and the simulator as a child
// process, for the library tests, the end-to-end tests and the benchmarks.
#ifndef VESK_TEST_SIMPROCESS_H
#define VESK_TEST_SIMPROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace vesktest {

// The lines of a text file (none when it cannot be read).
std::vector<std::string> readLines(const std::string &path);

// A fresh folder (mode 0700) set as VESK_PORT_DIR for the life of the object.
class PortDir
{
public:
    PortDir();
    ~PortDir();
    const std::string &path() const { return m_path; }
    std::string entry(const std::string &name) const { return m_path + '/' + name; }

private:
    std::string m_path;
};

// vesk-devsim started with the given options and this process's environment
// (VESK_PORT_DIR included), talked to through its standard input and output.
// The child is always ended when the object goes, and gets SIGTERM should the
// test die first. That signal follows the thread that started it, not the
// process: start simulators from the main thread only.
class SimProcess
{
public:
    static constexpr int kStartTimeoutMs = 5000;
    static constexpr int kCommandTimeoutMs = 3000;
    static constexpr int kStopTimeoutMs = 3000;

    // Where the simulator's standard error goes: to the test's own, or kept
    // for errors() when the test judges or reports it.
    enum class Errors { Shown, Kept };

    explicit SimProcess(const std::vector<std::string> &args = {}, Errors errors = Errors::Shown);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // True once it printed its port name, that is once its port serves requests.
    bool started() const { return !m_name.empty(); }
    pid_t pid() const { return m_pid; }
    const std::string &name() const { return m_name; }
    // Sends one command line ("pos 5", "silent on", "unplug", ...); true when
    // the simulator acknowledged it (isAcknowledgement in simconsole.h).
    bool command(const std::string &line);
    // SIGTERM, then SIGKILL if it does not end in time. Returns its exit
    // status, -1 if it had to be killed or was not running.
    int stop();
    // SIGKILL: the simulator cannot clean up, so its pseudo-terminal closes
    // and its port link is left dangling, as after a crash.
    void kill();
    // What it wrote to standard error since the last call (Errors::Kept only).
    std::string errors();

private:
    bool readLine(std::string &line, int timeoutMs);
    void closePipes();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    off_t m_errRead = 0;
    std::string m_buffer;
    std::string m_name;
};

} // namespace vesktest

#endif
