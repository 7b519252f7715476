/*
 * Finds a simulated device through environment variables, writes commands to its control file and
 * looks for the acknowledgements in its output log. The constructor fills the fields once;
 * command() counts the matching acknowledgements, sends its line and polls the log until that
 * count grows. No file stays open between calls.
 */
#include "simcontrol.h"

#include "simconsole.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vesktest {

namespace {

using Clock = std::chrono::steady_clock;

// The simulator answers a command line within milliseconds; this covers a loaded machine.
constexpr auto kConfirmTimeout = std::chrono::seconds(3);
constexpr auto kConfirmPollInterval = std::chrono::milliseconds(2);

// An unset variable and an empty one give the same result, so the constructor needs one test for
// both.
std::string env(const std::string &name)
{
    const char *value = std::getenv(name.c_str());
    return value ? value : "";
}

} // namespace

SimControl::SimControl(const std::string &key)
{
    const std::string prefix = "VESK_SIM_" + key + "_";
    m_port = env(prefix + "PORT");
    m_control = env(prefix + "CONTROL");
    m_output = env(prefix + "OUTPUT");
    m_serial = env(prefix + "SERIAL");
    m_firmware = env(prefix + "FIRMWARE");
    const std::string position = env(prefix + "POSITION");
    // 0 is a valid position, so a missing one becomes -1, which fails the range test below.
    m_position = position.empty() ? -1 : std::atoi(position.c_str());
    m_valid = !m_port.empty() && !m_control.empty() && !m_output.empty() && !m_serial.empty()
        && m_position >= 0;
}

// Rereads the log from its start on each call; a log that cannot be opened counts as 0.
int SimControl::confirmations(const std::string &line) const
{
    std::ifstream in(m_output);
    int count = 0;
    for (std::string got; std::getline(in, got);) {
        if (!got.empty() && got.back() == '\r')
            got.pop_back();
        if (isAcknowledgement(got, line))
            ++count;
    }
    return count;
}

bool SimControl::command(const std::string &line)
{
    // Must be counted before the write, because the log keeps the acknowledgements of earlier
    // equal commands: with 2 there already, only a third confirms this one.
    const int before = confirmations(line);
    // The control file is a FIFO: open the existing one, never create or truncate.
    const HANDLE h = CreateFileA(m_control.c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::string text = line + "\n";
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr)
        && written == text.size();
    CloseHandle(h);
    if (!ok)
        return false;
    const auto deadline = Clock::now() + kConfirmTimeout;
    while (Clock::now() < deadline) {
        if (confirmations(line) > before)
            return true;
        std::this_thread::sleep_for(kConfirmPollInterval);
    }
    return false;
}

} // namespace vesktest
