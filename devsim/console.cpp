/*
 * Turns bytes from standard input into lines, and lines into changes of the shared options, calls
 * on the device or the supplied actions. readInput gathers bytes in m_line across calls and passes
 * each finished line to handleLine, which answers through say. Options and device are held by
 * reference, so both must outlive the console.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace devsim {

namespace {

constexpr size_t kMaxLine = 1024;

} // namespace

Console::Console(Options &options, Device &device, Actions actions)
    : m_opt(options)
    , m_device(device)
    , m_actions(std::move(actions))
{
}

void Console::readInput()
{
    char buf[256];
    // One read per call; a line split over two reads, "silent o" then "n\n", is joined in m_line.
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        m_open = false; // end of input is no reason to stop
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            if (!m_overlong)
                handleLine(m_line);
            m_line.clear();
            m_overlong = false;
        } else if (m_line.size() < kMaxLine) {
            if (buf[i] != '\r')
                m_line += buf[i];
        } else {
            // The 1025th character marks the line, and its newline then discards it whole, so no
            // truncated command is run.
            m_overlong = true;
        }
    }
}

void Console::say(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a waiting program would not see
    // the answer.
    std::fflush(stdout);
}

void Console::handleLine(const std::string &line)
{
    // Only the first space splits: "serial A B" gives the argument "A B".
    const size_t space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    long number = 0;
    double rate = 0;
    if (cmd.empty())
        return;
    // A known command with a bad argument matches no condition and ends in the last branch:
    // "silent maybe" is answered as unknown.
    if (cmd == "pos" && parseLong(arg.c_str(), 0, kMaxHole, number)) {
        m_opt.position = number;
    } else if ((cmd == "silent" || cmd == "garbage" || cmd == "lock")
        && (arg == "on" || arg == "off")) {
        bool &flag = cmd == "silent" ? m_opt.silent
            : cmd == "garbage"       ? m_opt.garbage
                                     : m_opt.locked;
        flag = arg == "on";
        if (cmd == "silent" && flag)
            m_device.dropPending(); // a device that stopped answering sends nothing more
    } else if (cmd == "delay" && parseLong(arg.c_str(), 0, kMaxDelayMs, number)) {
        m_opt.delayMs = number;
    } else if (cmd == "store-delay" && parseLong(arg.c_str(), 0, kMaxDelayMs, number)) {
        m_opt.storeDelayMs = number;
    } else if (cmd == "drop" && parseRate(arg.c_str(), rate)) {
        m_opt.drop = rate;
    } else if (cmd == "corrupt" && parseRate(arg.c_str(), rate)) {
        m_opt.corrupt = rate;
    } else if (cmd == "serial" && validSerial(arg)) {
        if (!m_device.storeSerial(arg)) {
            say("error %s: cannot store", cmd.c_str());
            return;
        }
    } else if (cmd == "unplug") {
        m_actions.unplug();
    } else if (cmd == "plug") {
        if (!m_actions.plug()) {
            say("error plug");
            return;
        }
    } else if (cmd == "quit") {
        m_actions.quit();
    } else {
        say("error unknown command: %s", line.c_str());
        return;
    }
    say("ok %s", line.c_str());
}

} // namespace devsim
