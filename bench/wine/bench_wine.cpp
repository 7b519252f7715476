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
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bench;

// Reopening the port for each round costs a few slow first calls; they are
// not counted.
constexpr Rounds kRounds = {40, 100, 100, 5};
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
// as they are there, under Wine as on Windows. The port is exclusive, so the
// floor and the library take turns at it, each opening it for its rounds.
class RawCom
{
public:
    explicit RawCom(std::string port)
        : m_port(std::move(port))
    {
    }
    RawCom(const RawCom &) = delete;
    RawCom &operator=(const RawCom &) = delete;
    ~RawCom() { close(); }

    bool open()
    {
        m_handle = CreateFileA(("\\\\.\\" + m_port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            return false;
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        GetCommState(m_handle, &dcb);
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        COMMTIMEOUTS timeouts = {0, 0, kRawTimeoutMs, 0, kRawTimeoutMs};
        return SetCommState(m_handle, &dcb) && SetCommTimeouts(m_handle, &timeouts)
            && PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    void close()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

    bool roundTrip()
    {
        const uint8_t seq = ++m_seq;
        uint8_t request[vesk::kMaxFrame];
        vesk::encodeFrame(seq, vesk::kCmdPosition, nullptr, 0, request);
        uint8_t reply[kReplySize];
        DWORD written = 0;
        DWORD got = 0;
        // Only a real answer counts.
        return WriteFile(m_handle, request, DWORD(kRequestSize), &written, nullptr)
            && written == kRequestSize
            && ReadFile(m_handle, reply, DWORD(kReplySize), &got, nullptr) && got == kReplySize
            && reply[1] == seq && reply[2] == (vesk::kCmdPosition | vesk::kReplyFlag);
    }

private:
    std::string m_port;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    uint8_t m_seq = 0;
};

// The library's side: its own handle on the port, opened for each round.
Side librarySide(const std::string &port, int expected)
{
    auto handle = std::make_shared<DeviceHandle>(0);
    Side side = makeSide("getHolePos", [handle, expected] {
        const int32_t r = getHolePos(*handle);
        if (r != expected)
            std::fprintf(stderr, "vesk-bench-wine: getHolePos: %s\n", veskErrorText(r));
        return r == expected;
    });
    side.begin = [port, handle] {
        *handle = openSerial(port.c_str());
        if (*handle <= 0)
            std::fprintf(
                stderr, "vesk-bench-wine: open %s: %s\n", port.c_str(), veskErrorText(*handle));
        return *handle > 0;
    };
    side.end = [handle] { closeSerial(*handle); };
    return side;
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

    RawCom raw(port);
    std::vector<Side> sides;
    sides.push_back(makeSide("raw COM floor", [&raw] { return raw.roundTrip(); }));
    sides.back().begin = [&raw] { return raw.open(); };
    sides.back().end = [&raw] { raw.close(); };
    sides.push_back(librarySide(port, sim.position()));
    if (!interleave(sides, kRounds)) {
        std::fprintf(stderr, "vesk-bench-wine: the round trips failed\n");
        return 1;
    }
    std::printf("port %s under Wine (request %zu bytes, reply %zu bytes)\n", port.c_str(),
        kRequestSize, kReplySize);
    printComparison("position round trips", sides, kRounds, "targets <= 1.50, <= 2.00");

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
