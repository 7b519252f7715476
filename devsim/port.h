// vesk-devsim: the pseudo-terminal that stands in for a serial port, and its
// link in the port folder that makes it a listed port.
#ifndef VESK_DEVSIM_PORT_H
#define VESK_DEVSIM_PORT_H

#include <chrono>
#include <csignal>
#include <string>

namespace devsim {

// Set while we close our own controlling terminal, whose SIGHUP is then no
// reason to stop.
extern volatile std::sig_atomic_t g_closingTerminal;

class VirtualPort
{
public:
    using Clock = std::chrono::steady_clock;

    explicit VirtualPort(std::string name);
    ~VirtualPort() { unplug(); }
    VirtualPort(const VirtualPort &) = delete;
    VirtualPort &operator=(const VirtualPort &) = delete;

    // Creates the terminal and its link; true if it is (or already was) plugged.
    bool plug();
    // Like a pulled cable: the port disappears from the list first, then the line dies.
    void unplug();

    // The device's end of the line, -1 while unplugged.
    int master() const { return m_master; }
    // Readable when a client closed the port, -1 while unplugged.
    int closeWatch() const { return m_closeWatch; }

    // A client closed the port: end its exclusive use if it left that behind.
    void onClosed();
    // Whether onClosed still waits for the client's lock to go, and looks again.
    bool checkingRelease() const { return m_releaseCheckUntil != Clock::time_point {}; }
    void checkRelease();

private:
    bool openTerminal();
    bool portIsLocked() const;

    std::string m_name;
    int m_master = -1;
    int m_slave = -1;
    // Reports every close of the terminal, to end a dead client's exclusive use.
    int m_closeWatch = -1;
    Clock::time_point m_releaseCheckUntil;
    std::string m_slavePath;
    std::string m_linkPath;
};

} // namespace devsim

#endif
