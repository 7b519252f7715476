// vesk-bench-replay: what vesk-devsim --replay takes to read a large trace of
// short lines: its peak memory over the trace's size, beyond the peak with a
// small trace (the floor, measured in the same rounds), and its loading time
// for N and 2N lines against the same floor, which stays near 2 when loading
// is linear. Usage: vesk-bench-replay [VESK_DEVSIM], another build's to compare.
#include "benchstats.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

constexpr uint64_t kMiB = uint64_t(1) << 20;
// The trace's size: the size the fault was found with.
constexpr uint64_t kTraceBytes = 64 * kMiB;
// Each round reads the floor, N and 2N lines, in an order reversed every round.
constexpr int kRounds = 5;
// Only against a simulator that never gets going.
constexpr auto kStartGuard = std::chrono::seconds(120);
constexpr double kTargetMemory = 2.0; // peak beyond the floor, over the trace
constexpr double kTargetLoad = 2.5; // 2N lines over N, 2 when linear, 4 when quadratic

// Short lines, each adding to the plan of the played port.
struct Kind
{
    const char *name;
    std::vector<std::string> lines;
};

const std::string kRequest = "1 1 bench tx seq=2 position [a5 02 02 00 c4 9e]";

// A request and count times the lines after it.
std::vector<std::string> afterRequest(int count, const std::vector<std::string> &lines)
{
    std::vector<std::string> all = {kRequest};
    for (int i = 0; i < count; ++i)
        all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

const Kind kKinds[] = {
    {"sessions as traced",
        {"2230093452 - bench open /dev/pts/1",
            "2230093514 - bench tx seq=1 identify [a5 01 01 00 c8 9d]",
            "2230095746 - bench rx seq=1 identify-reply \"VESK\" version=1 holes=8 "
            "[a5 01 81 07 56 45 53 4b 01 00 08 42 0d]",
            "2230095758 1 bench result openSerial 1 success",
            "2230095791 1 bench tx seq=2 position [a5 02 02 00 c4 9e]",
            "2230096534 1 bench rx seq=2 position-reply position=3 [a5 02 82 02 00 03 3b dc]",
            "2230096720 1 bench result getHolePos 3 success",
            "2230495971 1 bench tx seq=6 position [a5 06 02 00 18 5e]",
            "2230700289 1 bench timeout seq=6 after 200 ms",
            "2230700323 1 bench result getHolePos -6 the device did not answer in time",
            "2230968320 1 bench resync dropped=4 damaged=0 bytes=0013ff7f",
            "2231100095 1 bench close"}},
    {"requests and answers",
        {kRequest, "2 1 bench rx seq=2 position-reply position=3 [a5 02 82 02 00 03 3b dc]"}},
    // Noise, in lines of today's library and of older ones, ten times an answer.
    {"bytes thrown away",
        afterRequest(10,
            {"2 1 bench resync dropped=1 damaged=0 bytes=00",
                "3 1 bench resync dropped=1 damaged=0"})},
    {"port gone and back", afterRequest(10, {"2 1 bench gone", "3 - bench open x"})},
};

// The lines repeated to at least minBytes; the number of lines, 0 on failure.
size_t writeTrace(const std::string &path, uint64_t minBytes, const std::vector<std::string> &lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint64_t bytes = 0;
    size_t count = 0;
    while (out && bytes < minBytes) {
        for (const std::string &line : lines) {
            out << line << '\n';
            bytes += line.size() + 1;
            ++count;
        }
    }
    out.close();
    return out ? count : 0;
}

// Writes the first `lines` lines of from to to.
bool headOf(const std::string &from, const std::string &to, size_t lines)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::string line;
    for (size_t i = 0; i < lines && std::getline(in, line); ++i)
        out << line << '\n';
    out.close();
    return bool(out);
}

uint64_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

struct Load
{
    double ms = 0; // from start until the port serves
    long peakKb = 0; // VmHWM then: the simulator's own, not its parent's
};

long peakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

const char *g_simulator = VESK_DEVSIM_PATH;

// One replay of trace until it prints its port's name; false if it did not.
bool replay(const std::string &trace, Load &load)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execl(g_simulator, g_simulator, "--name", "bench", "--replay", trace.c_str(), "--speed",
            "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char name[64] = {};
    struct pollfd pfd = {out[0], POLLIN, 0};
    const bool started = poll(&pfd, 1, int(std::chrono::milliseconds(kStartGuard).count())) > 0
        && read(out[0], name, sizeof name - 1) > 0 && std::strcmp(name, "bench\n") == 0;
    load.ms = usSince(start) / 1000;
    load.peakKb = peakKb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    if (!started)
        std::fprintf(stderr, "vesk-devsim did not serve the replay of %s\n", trace.c_str());
    return started && load.peakKb > 0;
}

struct Figures
{
    double memory = 0; // median over rounds: (peak - floor) / trace
    long peakKb = 0; // median
    long floorKb = 0; // median
    double load = 0; // median over rounds: (2N - floor) / (N - floor)
    double floorMs = 0, nMs = 0, twoNMs = 0; // medians
};

// Reads the floor, N and 2N lines in turn, the order reversed every round.
bool measure(
    const std::string &small, const std::string &half, const std::string &whole, Figures &f)
{
    const uint64_t wholeKb = fileSize(whole) / 1024;
    std::vector<double> memory, load, floorMs, nMs, twoNMs, peaks, floors;
    for (int round = 0; round < kRounds; ++round) {
        const std::string *order[] = {&small, &half, &whole};
        if (round % 2 != 0)
            std::reverse(std::begin(order), std::end(order));
        Load got[3];
        for (int i = 0; i < 3; ++i) {
            const int side = round % 2 == 0 ? i : 2 - i;
            if (!replay(*order[i], got[side]))
                return false;
        }
        memory.push_back(double(got[2].peakKb - got[0].peakKb) / double(wholeKb));
        load.push_back((got[2].ms - got[0].ms) / (got[1].ms - got[0].ms));
        floorMs.push_back(got[0].ms);
        nMs.push_back(got[1].ms);
        twoNMs.push_back(got[2].ms);
        peaks.push_back(double(got[2].peakKb));
        floors.push_back(double(got[0].peakKb));
    }
    f.memory = median(memory);
    f.load = median(load);
    f.floorMs = median(floorMs);
    f.nMs = median(nMs);
    f.twoNMs = median(twoNMs);
    f.peakKb = long(median(peaks));
    f.floorKb = long(median(floors));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [VESK_DEVSIM]\n", argv[0]);
        return 2;
    }
    if (argc == 2)
        g_simulator = argv[1];
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-bench-replay-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "cannot make a folder in %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    // The simulator's port link goes here, not among the user's ports.
    setenv("VESK_PORT_DIR", dir.c_str(), 1);
    const std::string small = dir + "/small.log";
    const std::string half = dir + "/half.log";
    const std::string whole = dir + "/whole.log";

    std::printf("%s --replay of %llu MiB traces of short lines, %d rounds, order "
                "reversed every round; floor: a trace of one session\n",
        g_simulator, (unsigned long long)(kTraceBytes / kMiB), kRounds);
    std::printf("%-22s %9s %9s %9s %8s   %8s %8s %8s %6s\n", "", "trace", "peak", "floor", "memory",
        "floor", "N lines", "2N lines", "load");
    bool ok = writeTrace(small, 1, kKinds[0].lines) > 0;
    bool met = true;
    for (const Kind &kind : kKinds) {
        const size_t lines = ok ? writeTrace(whole, kTraceBytes, kind.lines) : 0;
        Figures f;
        ok = lines > 0 && headOf(whole, half, lines / 2) && measure(small, half, whole, f);
        if (!ok)
            break;
        std::printf("%-22s %6llu kB %6ld kB %6ld kB %7.2fx   %5.0f ms %5.0f ms %5.0f ms %5.2fx\n",
            kind.name, (unsigned long long)(fileSize(whole) / 1024), f.peakKb, f.floorKb, f.memory,
            f.floorMs, f.nMs, f.twoNMs, f.load);
        met = met && f.memory <= kTargetMemory && f.load <= kTargetLoad;
    }
    unlink(small.c_str());
    unlink(half.c_str());
    unlink(whole.c_str());
    rmdir(dir.c_str());
    if (!ok) {
        std::fprintf(stderr, "a trace could not be written or replayed\n");
        return 1;
    }
    std::printf("memory: (peak - floor) / trace, target <= %.2f; load: (2N - floor) / "
                "(N - floor), medians over rounds, target <= %.2f (linear 2, quadratic 4)\n",
        kTargetMemory, kTargetLoad);
    std::printf("%s\n", met ? "all targets met" : "a target was missed");
    return met ? 0 : 1;
}
