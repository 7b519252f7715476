// vesk-bench-wine: getHolePos over a COM port of the Windows build, measured
// against the raw request/reply exchange of the same frame sizes over the same
// port with WriteFile/ReadFile, all in one run. Run by bench/run-wine-bench.sh
// under Wine against the simulator.
#include "benchstats.h"
#include "protocol.h"
#include "simcontrol.h"
#include "veskLibrary.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench;

constexpr int kRoundTrips = 2000;
constexpr int kBlocks = 4; // floor and library alternate, so drift hits both alike
constexpr int kWarmUp = 100;
constexpr int kSilentCalls = 100;
constexpr long kMemoryCalls = 50000;
constexpr DWORD kRawTimeoutMs = 1000;

// Committed private memory in KiB (Wine fills in PagefileUsage, not PrivateUsage):
// what a leak would grow.
long privateKiB()
{
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        return -1;
    return long(pmc.PagefileUsage / 1024);
}

// The floor: the position request and its reply with nothing but the port in
// between. Asking ReadFile for exactly the bytes due makes it return as soon
// as they are there, under Wine as on Windows.
bool rawRoundTrips(const std::string &port, int count, std::vector<double> &times)
{
    const HANDLE h = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    COMMTIMEOUTS timeouts = {0, 0, kRawTimeoutMs, 0, kRawTimeoutMs};
    const bool setUp = SetCommState(h, &dcb) && SetCommTimeouts(h, &timeouts)
        && PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

    uint8_t request[vesk::kMaxFrame];
    uint8_t reply[kReplySize];
    bool ok = setUp;
    for (int i = 0; ok && i < kWarmUp + count; ++i) {
        const uint8_t seq = uint8_t(i);
        vesk::encodeFrame(seq, vesk::kCmdPosition, nullptr, 0, request);
        const auto start = Clock::now();
        DWORD written = 0;
        DWORD got = 0;
        ok = WriteFile(h, request, DWORD(kRequestSize), &written, nullptr)
            && written == kRequestSize && ReadFile(h, reply, DWORD(kReplySize), &got, nullptr)
            && got == kReplySize;
        // Only a real answer counts.
        ok = ok && reply[1] == seq && reply[2] == (vesk::kCmdPosition | vesk::kReplyFlag);
        if (ok && i >= kWarmUp)
            times.push_back(usSince(start));
    }
    CloseHandle(h);
    return ok;
}

bool libraryRoundTrips(const std::string &port, int expected, int count, std::vector<double> &times)
{
    const DeviceHandle h = openSerial(port.c_str());
    if (h <= 0) {
        std::fprintf(stderr, "vesk-bench-wine: open %s: %s\n", port.c_str(), veskErrorText(h));
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < kWarmUp + count; ++i) {
        const auto start = Clock::now();
        const int32_t r = getHolePos(h);
        ok = r == expected;
        if (!ok)
            std::fprintf(stderr, "vesk-bench-wine: getHolePos: %s\n", veskErrorText(r));
        else if (i >= kWarmUp)
            times.push_back(usSince(start));
    }
    closeSerial(h);
    return ok;
}

} // namespace

int main()
{
    vesktest::SimControl sim("A");
    if (!sim.isValid()) {
        std::fprintf(
            stderr, "vesk-bench-wine: no simulated device (run bench/run-wine-bench.sh)\n");
        return 1;
    }
    const std::string port = sim.port();

    std::vector<double> rawTimes;
    std::vector<double> libTimes;
    for (int block = 0; block < kBlocks; ++block) {
        if (!rawRoundTrips(port, kRoundTrips / kBlocks, rawTimes)) {
            std::fprintf(stderr, "vesk-bench-wine: the raw round trip failed\n");
            return 1;
        }
        if (!libraryRoundTrips(port, sim.position(), kRoundTrips / kBlocks, libTimes))
            return 1;
    }
    const Stats raw = stats(rawTimes);
    const Stats lib = stats(libTimes);
    std::printf("port %s under Wine, round trips: %zu each (request %zu bytes, reply %zu bytes)\n",
        port.c_str(), rawTimes.size(), kRequestSize, kReplySize);
    printRoundTrips("raw COM floor:", raw, lib);

    const DeviceHandle h = openSerial(port.c_str());
    if (h <= 0) {
        std::fprintf(stderr, "vesk-bench-wine: open %s: %s\n", port.c_str(), veskErrorText(h));
        return 1;
    }
    // A silent device: after the first timeout every call must stay short.
    if (!sim.command("silent on")) {
        std::fprintf(stderr, "vesk-bench-wine: the simulator takes no commands\n");
        return 1;
    }
    const SilentCalls silent = timeSilentCalls(h, kSilentCalls);
    std::printf("silent device:    first call %.1f ms (%s), the next %d: median %.2f ms, "
                "p99 %.2f ms, longest %.2f ms (target <= 10 ms)\n",
        silent.firstMs, veskErrorText(silent.first), kSilentCalls, silent.nextMs.median,
        silent.nextMs.p99, silent.nextMs.max);
    sim.command("silent off");
    for (int i = 0; i < 5 && getHolePos(h) < 0; ++i) { }

    // The first tenth warms up; a leak would keep growing over the other nine.
    long failures = 0;
    long warm = 0;
    const long before = privateKiB();
    for (long i = 0; i < kMemoryCalls; ++i) {
        if (i == kMemoryCalls / 10)
            warm = privateKiB();
        failures += getHolePos(h) < 0;
    }
    const long after = privateKiB();
    std::printf(
        "private memory:   before %ld KiB, after %ld calls %ld KiB, after %ld calls %ld KiB; "
        "%ld calls failed\n",
        before, kMemoryCalls / 10, warm, kMemoryCalls, after, failures);
    std::printf("memory growth:    %+ld KiB after warm-up (target 0)\n", after - warm);
    closeSerial(h);
    return 0;
}
