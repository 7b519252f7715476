// vesk-bench-lib: getHolePos against the simulator, measured against the bare
// exchange of the same frames with the same simulator, in alternating rounds;
// then a silent device and the library's memory over many calls.
#include "benchstats.h"
#include "protocol.h"
#include "simprocess.h"
#include "veskLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

constexpr Rounds kRounds = {40, 250, 200, 0};
constexpr int kPosition = 5;
constexpr int kSilentCalls = 200;
// The memory check: a warm-up, then as many calls as fit, within bounds that
// keep the whole benchmark under a minute on a busy machine.
constexpr long kMemoryWarmUpCalls = 100000;
constexpr long kMemoryCalls = 900000;
constexpr auto kMemoryWarmUpTime = std::chrono::seconds(3);
constexpr auto kMemoryTime = std::chrono::seconds(20);
constexpr int kReplyWaitMs = 1000;
constexpr char kWorkerOption[] = "--worker";

// Resident memory in KiB: all of it, and the anonymous part (heap and stacks),
// which is what a leak would grow; file-backed pages come and go with code paths.
struct Memory
{
    long rss = 0;
    long anon = 0;
};

Memory residentKiB()
{
    Memory m;
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "VmRSS: %ld", &m.rss);
        std::sscanf(line, "RssAnon: %ld", &m.anon);
    }
    std::fclose(f);
    return m;
}

bool readFull(int fd, uint8_t *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, kReplyWaitMs) <= 0)
            return false;
        const ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// The floor: the same position request and reply with the same simulator over
// the same pseudo-terminal, with nothing in between. The port is exclusive, so
// the floor and the library take turns at it, each opening it for its rounds;
// sharing the simulator means both wait on the same process, wherever the
// scheduler has put it.
class RawPort
{
public:
    explicit RawPort(std::string path)
        : m_path(std::move(path))
    {
        vesk::encodeFrame(1, vesk::kCmdPosition, nullptr, 0, m_request);
    }
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;
    ~RawPort() { close(); }

    bool open()
    {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios tio;
        if (m_fd < 0 || tcgetattr(m_fd, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        return tcsetattr(m_fd, TCSANOW, &tio) == 0 && tcflush(m_fd, TCIOFLUSH) == 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool roundTrip()
    {
        uint8_t in[kReplySize];
        return write(m_fd, m_request, kRequestSize) == ssize_t(kRequestSize)
            && readFull(m_fd, in, sizeof in) && in[2] == (vesk::kCmdPosition | vesk::kReplyFlag);
    }

private:
    std::string m_path;
    int m_fd = -1;
    uint8_t m_request[vesk::kMaxFrame] = {};
};

// The library's side: its own handle on the port, opened for each round.
Side librarySide(const std::string &name, const std::string &port)
{
    auto handle = std::make_shared<DeviceHandle>(0);
    Side side = makeSide(name, [name, handle] {
        const int32_t r = getHolePos(*handle);
        if (r != kPosition)
            std::fprintf(stderr, "%s: getHolePos: %s\n", name.c_str(), veskErrorText(r));
        return r == kPosition;
    });
    side.begin = [name, port, handle] {
        *handle = openSerial(port.c_str());
        if (*handle <= 0)
            std::fprintf(stderr, "%s: open: %s\n", name.c_str(), veskErrorText(*handle));
        return *handle > 0;
    };
    side.end = [handle] { closeSerial(*handle); };
    return side;
}

// Another instance of this program, making library rounds on request. The
// library decides once per process, at its first call, whether to trace, so a
// traced side needs a process of its own. A request is a line "UNTIMED TIMED";
// the answer a line with each timed call's time in microseconds, or "fail".
class Worker
{
public:
    Worker() = default;
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;
    ~Worker()
    {
        if (m_to)
            std::fclose(m_to); // the worker ends at the end of its input
        if (m_from)
            std::fclose(m_from);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }

    bool start(const std::string &port, const std::string &tracePath)
    {
        int toWorker[2];
        int fromWorker[2];
        if (pipe2(toWorker, O_CLOEXEC) != 0)
            return false;
        if (pipe2(fromWorker, O_CLOEXEC) != 0) {
            close(toWorker[0]);
            close(toWorker[1]);
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toWorker[0], STDIN_FILENO);
            dup2(fromWorker[1], STDOUT_FILENO);
            setenv("VESK_TRACE", tracePath.c_str(), 1);
            execl("/proc/self/exe", "vesk-bench-lib", kWorkerOption, port.c_str(), nullptr);
            _exit(127);
        }
        close(toWorker[0]);
        close(fromWorker[1]);
        m_to = fdopen(toWorker[1], "w");
        m_from = fdopen(fromWorker[0], "r");
        return m_pid > 0 && m_to && m_from;
    }

    pid_t pid() const { return m_pid; }

    bool round(int untimed, int timed, std::vector<double> &times)
    {
        if (std::fprintf(m_to, "%d %d\n", untimed, timed) < 0 || std::fflush(m_to) != 0)
            return false;
        char *line = nullptr;
        size_t size = 0;
        const bool got = getline(&line, &size, m_from) > 0;
        std::unique_ptr<char, decltype(&std::free)> owner(line, &std::free);
        if (!got || std::strncmp(line, "fail", 4) == 0)
            return false;
        for (char *at = line, *next = line;; at = next) {
            const double t = std::strtod(at, &next);
            if (next == at)
                break;
            times.push_back(t);
        }
        return times.size() == size_t(timed);
    }

private:
    pid_t m_pid = -1;
    FILE *m_to = nullptr;
    FILE *m_from = nullptr;
};

int runWorker(const std::string &port)
{
    Side side = librarySide("vesk-bench-lib worker", port);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        int untimed = 0;
        int timed = 0;
        if (std::sscanf(line, "%d %d", &untimed, &timed) != 2)
            return 1;
        side.times.clear();
        if (!detail::runRound(side, untimed, timed)) {
            std::printf("fail\n");
        } else {
            for (double t : side.times)
                std::printf("%.3f ", t);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    return 0;
}

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        }
    }
    if (cpus.empty())
        cpus.push_back(0);
    return cpus;
}

// Keeps a process on one processor for the life of the object, then lets it
// run where it could before.
class Pinned
{
public:
    Pinned(pid_t pid, int cpu)
        : m_pid(pid)
    {
        CPU_ZERO(&m_before);
        m_saved = sched_getaffinity(pid, sizeof m_before, &m_before) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_pinned = m_saved && sched_setaffinity(pid, sizeof one, &one) == 0;
    }
    ~Pinned()
    {
        if (m_pinned)
            sched_setaffinity(m_pid, sizeof m_before, &m_before);
    }
    Pinned(const Pinned &) = delete;
    Pinned &operator=(const Pinned &) = delete;
    bool ok() const { return m_pinned; }

private:
    pid_t m_pid;
    cpu_set_t m_before;
    bool m_saved = false;
    bool m_pinned = false;
};

// The floor and the library in alternating rounds, with the benchmark and the
// simulator each held on a given processor. Left to the scheduler, the pair
// lands on one core in some rounds and on two in others, and with them the
// ratio jumps between about 1.1 and 1.6 from run to run.
bool comparePlaced(vesktest::SimProcess &sim, const std::string &path, const std::string &tracePath,
    const Rounds &rounds, int selfCpu, int simCpu)
{
    const Pinned self(0, selfCpu);
    const Pinned device(sim.pid(), simCpu);
    if (!self.ok() || !device.ok())
        std::fprintf(
            stderr, "vesk-bench-lib: could not pin to processors %d and %d\n", selfCpu, simCpu);

    // The floor first; every further side is compared with it round by round.
    RawPort raw(path);
    std::vector<Side> sides;
    sides.push_back(makeSide("raw pty floor", [&raw] { return raw.roundTrip(); }));
    sides.back().begin = [&raw] { return raw.open(); };
    sides.back().end = [&raw] { raw.close(); };
    sides.push_back(librarySide("getHolePos", sim.name()));
    // The same calls with the support trace on, from a process of their own.
    Worker traced;
    std::unique_ptr<Pinned> tracedPinned;
    if (traced.start(sim.name(), tracePath)) {
        tracedPinned = std::make_unique<Pinned>(traced.pid(), selfCpu);
        sides.push_back(makeSide("getHolePos, traced", {}));
        sides.back().remote = [&traced](int untimed, int timed, std::vector<double> &times) {
            return traced.round(untimed, timed, times);
        };
    } else {
        std::fprintf(stderr, "vesk-bench-lib: could not start a second process to trace\n");
    }
    if (!interleave(sides, rounds)) {
        std::fprintf(stderr, "vesk-bench-lib: the round trips failed\n");
        return false;
    }
    struct stat trace;
    const bool traceWritten = stat(tracePath.c_str(), &trace) == 0 && trace.st_size > 0;
    if (sides.size() > 2 && !traceWritten)
        sides[2].name = "getHolePos, not traced";
    char title[64];
    std::snprintf(
        title, sizeof title, "benchmark on core %d, simulator on core %d", selfCpu, simCpu);
    printComparison(title, sides, rounds, "targets <= 1.50, <= 2.00");
    if (traceWritten)
        std::printf("trace written: %lld KiB\n", static_cast<long long>(trace.st_size / 1024));
    else if (sides.size() > 2)
        std::printf("no trace written: this library does not trace\n");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], kWorkerOption) == 0)
        return runWorker(argv[2]);
    // Other round sizes can be tried from the command line: ROUNDS CALLS_PER_ROUND [SETTLE_CALLS].
    Rounds rounds = kRounds;
    if (argc >= 3) {
        rounds.rounds = std::max(1, std::atoi(argv[1]));
        rounds.callsPerRound = std::max(1, std::atoi(argv[2]));
    }
    if (argc >= 4)
        rounds.settleCalls = std::max(0, std::atoi(argv[3]));
    vesktest::PortDir dir;
    vesktest::SimProcess sim({"--position", std::to_string(kPosition)});
    if (!sim.started()) {
        std::fprintf(stderr, "vesk-bench-lib: the simulator did not start\n");
        return 1;
    }
    std::printf(
        "position round trips (request %zu bytes, reply %zu bytes)\n", kRequestSize, kReplySize);
    // A device answers on hardware of its own: the simulator gets another core.
    // On a machine with one core the two take turns, which adds the library's
    // own processor time to its round trip.
    const std::vector<int> cpus = allowedCpus();
    const std::string tracePath = dir.entry("bench-trace.log");
    if (!comparePlaced(sim, dir.entry(sim.name()), tracePath, rounds, cpus.front(), cpus.back()))
        return 1;

    const DeviceHandle h = openSerial(sim.name().c_str());
    if (h <= 0) {
        std::fprintf(stderr, "vesk-bench-lib: open: %s\n", veskErrorText(h));
        return 1;
    }
    // A silent device: after the first timeout every call must stay short.
    sim.command("silent on");
    const SilentCalls silent = timeSilentCalls(h, kSilentCalls);
    std::printf("silent device:    first call %.1f ms (%s), longest of the next %d %.2f ms "
                "(target <= 10 ms)\n",
        silent.firstMs, veskErrorText(silent.first), kSilentCalls, silent.nextMs.max);
    sim.command("silent off");
    for (int i = 0; i < 5 && getHolePos(h) < 0; ++i) { }

    // After the warm-up, a leak would keep growing over the calls that follow.
    long failures = 0;
    const Memory before = residentKiB();
    long warmCalls = 0;
    for (const auto end = Clock::now() + kMemoryWarmUpTime;
         warmCalls < kMemoryWarmUpCalls && Clock::now() < end; ++warmCalls)
        failures += getHolePos(h) < 0;
    const Memory warm = residentKiB();
    long calls = 0;
    for (const auto end = Clock::now() + kMemoryTime; calls < kMemoryCalls && Clock::now() < end;
         ++calls)
        failures += getHolePos(h) < 0;
    const Memory after = residentKiB();
    std::printf("resident memory:  before %ld KiB (anonymous %ld), after %ld warm-up calls %ld KiB "
                "(anonymous %ld), after %ld more %ld KiB (anonymous %ld); %ld calls failed\n",
        before.rss, before.anon, warmCalls, warm.rss, warm.anon, calls, after.rss, after.anon,
        failures);
    std::printf("memory growth:    %+ld KiB after the warm-up, %+ld KiB anonymous (target 0)\n",
        after.rss - warm.rss, after.anon - warm.anon);
    closeSerial(h);
    return 0;
}
