// A simulated device seen from a Windows test process: the COM port it is
// mapped to, and its command input and output, which the test script makes
// reachable as files (under Wine: a FIFO and a log on the Z: drive).
#ifndef VESK_SIMCONTROL_H
#define VESK_SIMCONTROL_H

#include <string>

namespace vesktest {

class SimControl
{
public:
    // Reads VESK_SIM_<key>_PORT, _CONTROL, _OUTPUT, _SERIAL, _FIRMWARE and _POSITION.
    explicit SimControl(const std::string &key);

    // False when the test script did not describe this device.
    bool isValid() const { return m_valid; }
    const std::string &port() const { return m_port; }
    const std::string &serial() const { return m_serial; }
    const std::string &firmware() const { return m_firmware; }
    int position() const { return m_position; }

    // Sends one command line and waits until the simulator acknowledges it
    // (isAcknowledgement in tests/common/simconsole.h).
    bool command(const std::string &line);

private:
    int confirmations(const std::string &line) const;

    bool m_valid = false;
    std::string m_port;
    std::string m_control;
    std::string m_output;
    std::string m_serial;
    std::string m_firmware;
    int m_position = -1;
};

} // namespace vesktest

#endif
