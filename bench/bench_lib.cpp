// vesk-bench-lib: getHolePos against the simulator, measured against the raw
// pseudo-terminal round trip of the same frame sizes, all in one run.
#include "benchstats.h"
#include "protocol.h"
#include "simprocess.h"
#include "veskLibrary.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

constexpr int kRoundTrips = 10000;
constexpr int kWarmUp = 200;
constexpr int kSilentCalls = 200;
constexpr long kMemoryCalls = 1000000;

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
        if (poll(&pfd, 1, 1000) <= 0)
            return false;
        const ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// The floor: a peer process answers each request with a reply of the same size
// as the device's, with nothing in between but the pseudo-terminal.
std::vector<double> rawRoundTrips()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    uint8_t reply[vesk::kMaxFrame];
    const uint8_t pos[2] = {0, 5};
    vesk::encodeFrame(1, vesk::kCmdPosition | vesk::kReplyFlag, pos, 2, reply);
    const pid_t peer = fork();
    if (peer == 0) {
        uint8_t req[kRequestSize];
        while (readFull(master, req, sizeof req)) {
            if (write(master, reply, kReplySize) != ssize_t(kReplySize))
                break;
        }
        _exit(0);
    }

    uint8_t request[vesk::kMaxFrame];
    vesk::encodeFrame(1, vesk::kCmdPosition, nullptr, 0, request);
    std::vector<double> times;
    uint8_t in[kReplySize];
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        const auto start = Clock::now();
        if (write(slave, request, kRequestSize) != ssize_t(kRequestSize)
            || !readFull(slave, in, sizeof in))
            break;
        if (i >= kWarmUp)
            times.push_back(usSince(start));
    }
    close(slave);
    close(master);
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    return times;
}

} // namespace

int main()
{
    vesktest::PortDir dir;
    vesktest::SimProcess sim({"--position", "5"});
    if (!sim.started()) {
        std::fprintf(stderr, "vesk-bench-lib: the simulator did not start\n");
        return 1;
    }
    const DeviceHandle h = openSerial(sim.name().c_str());
    if (h <= 0) {
        std::fprintf(stderr, "vesk-bench-lib: open: %s\n", veskErrorText(h));
        return 1;
    }

    const std::vector<double> rawTimes = rawRoundTrips();
    std::vector<double> libTimes;
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        const auto start = Clock::now();
        const int32_t r = getHolePos(h);
        if (r != 5) {
            std::fprintf(stderr, "vesk-bench-lib: getHolePos: %d\n", r);
            return 1;
        }
        if (i >= kWarmUp)
            libTimes.push_back(usSince(start));
    }
    if (rawTimes.size() != size_t(kRoundTrips)) {
        std::fprintf(stderr, "vesk-bench-lib: the raw round trip failed\n");
        return 1;
    }
    const Stats raw = stats(rawTimes);
    const Stats lib = stats(libTimes);
    std::printf("round trips: %d each (request %zu bytes, reply %zu bytes)\n", kRoundTrips,
        kRequestSize, kReplySize);
    printRoundTrips("raw pty floor:", raw, lib);

    // A silent device: after the first timeout every call must stay short.
    sim.command("silent on");
    const SilentCalls silent = timeSilentCalls(h, kSilentCalls);
    std::printf("silent device:    first call %.1f ms (%s), longest of the next %d %.2f ms "
                "(target <= 10 ms)\n",
        silent.firstMs, veskErrorText(silent.first), kSilentCalls, silent.nextMs.max);
    sim.command("silent off");
    for (int i = 0; i < 5 && getHolePos(h) < 0; ++i) { }

    // The first tenth warms up; a leak would keep growing over the other nine.
    long failures = 0;
    const Memory before = residentKiB();
    Memory warm;
    for (long i = 0; i < kMemoryCalls; ++i) {
        if (i == kMemoryCalls / 10)
            warm = residentKiB();
        failures += getHolePos(h) < 0;
    }
    const Memory after = residentKiB();
    std::printf("resident memory:  before %ld KiB (anonymous %ld), after %ld calls %ld KiB "
                "(anonymous %ld), after %ld calls %ld KiB (anonymous %ld); %ld calls failed\n",
        before.rss, before.anon, kMemoryCalls / 10, warm.rss, warm.anon, kMemoryCalls, after.rss,
        after.anon, failures);
    std::printf("memory growth:    %+ld KiB over all calls, %+ld KiB anonymous (target 0)\n",
        after.rss - before.rss, after.anon - before.anon);
    closeSerial(h);
    return 0;
}
