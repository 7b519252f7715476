// vesk-devsim: plays a VESK device on a pseudo-terminal registered as a virtual port.
// The device model is in device.cpp, the terminal and its port-folder link in
// port.cpp, the console commands in console.cpp, the options in options.cpp;
// here they are wired together around one poll loop.
#include "console.h"
#include "device.h"
#include "options.h"
#include "port.h"
#include "replay.h"
#include "tracereader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

using namespace devsim;

namespace {

// While a client's exclusive use may still have to be ended, how often to look.
constexpr auto kReleaseCheckInterval = std::chrono::milliseconds(2);

int g_signalPipe[2] = {-1, -1};
// The signal that asked us to stop, for the trace reading, which runs before
// the poll loop watches the pipe.
volatile std::sig_atomic_t g_stopSignal = 0;

void onSignal(int sig)
{
    // Closing our own controlling terminal on unplug sends us SIGHUP; that one is no reason to
    // stop.
    if (sig == SIGHUP && g_closingTerminal)
        return;
    g_stopSignal = sig;
    const int saved = errno;
    const char c = 's';
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

class Simulator
{
public:
    explicit Simulator(Options &options)
        : m_opt(options)
        , m_device(options)
        , m_port(options.name)
        , m_console(options, m_device,
              {[this] { return plug(); }, [this] { unplug(); }, [] { onSignal(SIGTERM); }})
    {
    }

    bool loadState() { return m_device.loadState(); }

    // Answers as the device of a recorded trace did, the model standing in
    // once the program asks what the trace does not have.
    void startReplay(ReplayPlan plan)
    {
        m_replay = std::make_unique<Replay>(std::move(plan), m_opt.speed, m_opt.thenSilent,
            Replay::Actions {[this] { return plug(); }, [this] { unplug(); }});
        m_device.setRequestHook(
            [this](const vesk::Frame &req) { return m_replay->onRequest(req); });
    }

    bool plug()
    {
        if (m_port.master() >= 0)
            return true;
        if (!m_port.plug()) {
            m_device.dropPending();
            return false;
        }
        m_device.resetDecoder();
        return true;
    }

    void unplug()
    {
        m_port.unplug();
        m_device.dropPending();
        if (m_replay)
            m_replay->dropPending();
    }

    int run();

private:
    Options &m_opt;
    Device m_device;
    VirtualPort m_port;
    Console m_console;
    std::unique_ptr<Replay> m_replay;
};

int Simulator::run()
{
    m_device.startCycle();
    for (;;) {
        struct pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {g_signalPipe[0], POLLIN, 0};
        const int stdinIndex = m_console.open() ? int(count) : -1;
        if (m_console.open())
            fds[count++] = {STDIN_FILENO, POLLIN, 0};
        const int masterIndex = m_port.master() >= 0 ? int(count) : -1;
        if (m_port.master() >= 0)
            fds[count++] = {m_port.master(), POLLIN, 0};
        const int watchIndex = m_port.closeWatch() >= 0 ? int(count) : -1;
        if (m_port.closeWatch() >= 0)
            fds[count++] = {m_port.closeWatch(), POLLIN, 0};

        auto wake = Clock::time_point::max();
        if (m_port.checkingRelease())
            wake = Clock::now() + kReleaseCheckInterval;
        wake = std::min(wake, m_device.nextDue());
        if (m_replay)
            wake = std::min(wake, m_replay->nextDue());
        wake = std::min(wake, m_device.nextSettle());
        if (m_opt.cycle > 0)
            wake = std::min(wake, m_device.nextStep());
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now())
                      .count();
            timeout = left > 0 ? int(left) + 1 : 0;
        }
        if (poll(fds, count, timeout) < 0 && errno != EINTR)
            return kExitSetup;

        if (fds[0].revents & POLLIN)
            return 0;
        if (masterIndex >= 0 && (fds[masterIndex].revents & POLLIN))
            m_device.readRequests(m_port.master());
        m_device.settleIfDue();
        if (watchIndex >= 0 && (fds[watchIndex].revents & POLLIN))
            m_port.onClosed();
        else if (m_port.checkingRelease())
            m_port.checkRelease();
        if (stdinIndex >= 0 && fds[stdinIndex].revents)
            m_console.readInput();
        m_device.stepIfDue();
        if (m_replay)
            m_replay->sendDue(m_port.master());
        if (m_port.master() >= 0)
            m_device.sendDue(m_port.master());
    }
}

// The replay's plan, made as the trace is read; a signal ends the reading.
bool loadReplay(Options &options, ReplayPlan &plan)
{
    plan.files = options.replayFiles;
    PlanMaker maker(options.replayPort, plan);
    TraceReadLimits limits;
    limits.stop = &g_stopSignal;
    std::string error;
    if (!readTrace(
            options.replayFiles, [&maker](const TraceEntry &e) { maker.add(e); }, error, limits)
        || !maker.finish(error)) {
        std::fprintf(stderr, "vesk-devsim: %s\n", error.c_str());
        return false;
    }
    // Named as in the trace, so the traced commands can be typed again.
    if (!options.named) {
        const std::string base = plan.port.substr(plan.port.find_last_of("/\\") + 1);
        if (validName(base))
            options.name = base;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return kExitSetup;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ReplayPlan plan;
    if (!options.replayFiles.empty() && !loadReplay(options, plan)) {
        // Stopped by a signal: ended by it, as a shell expects.
        if (const int sig = g_stopSignal) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        return kExitSetup;
    }
    Simulator sim(options);
    if (!options.replayFiles.empty())
        sim.startReplay(std::move(plan));
    if (!sim.loadState() || !sim.plug())
        return kExitSetup;
    // The name goes out only now that the link exists and requests are served.
    std::printf("%s\n", options.name.c_str());
    std::fflush(stdout);
    const int code = sim.run();
    sim.unplug();
    return code;
}
