// Test helpers: a private virtual-port folder and the simulator as a child process.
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

// vesk-devsim started with the given options, talked to through its standard
// input and output. The child is always killed when the object goes.
class SimProcess
{
public:
    explicit SimProcess(const std::vector<std::string> &args = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool started() const { return !m_name.empty(); }
    pid_t pid() const { return m_pid; }
    const std::string &name() const { return m_name; }
    // Sends one command line; true when the simulator acknowledged it with "ok".
    bool command(const std::string &line);
    // Stops it with SIGTERM and returns its exit status (-1 if it had to be killed).
    int stop();

private:
    bool readLine(std::string &line, int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::string m_name;
};

} // namespace vesktest

#endif
