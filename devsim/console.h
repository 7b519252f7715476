// vesk-devsim: the console, commands on standard input that change the device
// while it runs, each answered on standard output.
#ifndef VESK_DEVSIM_CONSOLE_H
#define VESK_DEVSIM_CONSOLE_H

#include "device.h"
#include "options.h"

#include <functional>
#include <string>

namespace devsim {

class Console
{
public:
    // What the console does beyond changing options and the device.
    struct Actions
    {
        std::function<bool()> plug;
        std::function<void()> unplug;
        std::function<void()> quit;
    };

    Console(Options &options, Device &device, Actions actions);

    // Until standard input ends; its end is no reason to stop the simulator.
    bool open() const { return m_open; }
    // Reads what has arrived on standard input and carries out its whole lines.
    void readInput();

private:
    void handleLine(const std::string &line);
    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    Options &m_opt;
    Device &m_device;
    Actions m_actions;
    std::string m_line;
    bool m_open = true;
    bool m_overlong = false;
};

} // namespace devsim

#endif
