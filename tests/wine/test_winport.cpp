// The library's C interface in the Windows build, against simulated devices
// on COM ports: device A on COM3, device B on COM12 (which only opens with the
// \\.\ prefix). scripts/test-windows.sh sets up the ports and the environment.
#include "otherprogram.h"
#include "simcontrol.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vesktest;
using Clock = std::chrono::steady_clock;

namespace {

// What a call that waited the full answer timeout takes at least, as timed
// here, on any machine: the bound for a call that must not have waited it. A
// busy machine or Wine only makes calls longer, so this catches the wait
// itself, never their speed. How quick such a call is exactly is for the benchmarks.
constexpr double kFullWaitMs = VESK_ANSWER_TIMEOUT_MS - 1;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string readSerial(DeviceHandle h)
{
    char buf[64];
    const int32_t r = getSerialNumber(h, buf, sizeof buf);
    return r == VESK_OK ? std::string(buf) : "error " + std::to_string(r);
}

std::string readFirmware(DeviceHandle h)
{
    char buf[64];
    const int32_t r = getDeviceSoftVersion(h, buf, sizeof buf);
    return r == VESK_OK ? std::string(buf) : "error " + std::to_string(r);
}

std::vector<std::string> split(const std::string &joined)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= joined.size() && !joined.empty()) {
        const size_t comma = std::min(joined.find(',', start), joined.size());
        names.push_back(joined.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Opens the simulated devices and closes every handle again; leaves the
// simulators as it found them, so one failed test does not spoil the next.
class WinDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_a.isValid() || !m_b.isValid())
            GTEST_SKIP() << "no simulated devices (run by scripts/test-windows.sh)";
    }

    void TearDown() override
    {
        for (const DeviceHandle h : m_handles)
            closeSerial(h);
        if (m_a.isValid()) {
            m_a.command("silent off");
            m_a.command("lock off");
            m_a.command("pos " + std::to_string(m_a.position()));
            m_a.command("serial " + m_a.serial());
        }
    }

    DeviceHandle open(const std::string &port)
    {
        const DeviceHandle h = openSerial(port.c_str());
        if (h > 0)
            m_handles.push_back(h);
        return h;
    }

    SimControl m_a {"A"};
    SimControl m_b {"B"};
    std::vector<DeviceHandle> m_handles;
};

} // namespace

TEST(WinPorts, MissingPortsFailAtOnceWithTheirCause)
{
    struct Case
    {
        const char *name;
        int32_t expected;
    };
    const Case cases[] = {
        {"COM7", VESK_E_NO_SUCH_PORT},
        {"COM250", VESK_E_NO_SUCH_PORT},
        {"\\\\.\\COM7", VESK_E_NO_SUCH_PORT},
        {"NOSUCHPORT", VESK_E_NO_SUCH_PORT},
        // Folders, drives and files are no serial port, and never "busy".
        {"C:\\", VESK_E_NO_SUCH_PORT},
        {"C:\\windows", VESK_E_NO_SUCH_PORT},
        {"C:\\windows\\win.ini", VESK_E_NO_SUCH_PORT},
        {"\\\\.\\C:", VESK_E_NO_SUCH_PORT},
        {"//./C:/", VESK_E_NO_SUCH_PORT},
        {"\\\\.\\", VESK_E_NO_SUCH_PORT},
        {"", VESK_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(openSerial(c.name), c.expected) << c.name;
        EXPECT_LT(msSince(start), kFullWaitMs) << c.name << " must fail without waiting";
    }
    EXPECT_EQ(openSerial(nullptr), VESK_E_BAD_ARGUMENT);
}

TEST(WinPorts, NoVirtualPortFolder)
{
    char buf[8] = "x";
    EXPECT_EQ(veskPortDirectory(buf, sizeof buf), VESK_OK);
    EXPECT_STREQ(buf, "");
}

TEST_F(WinDevice, ListsMappedPortsByWholeNameInNaturalOrder)
{
    // Open ports stay listed: listing reads the registry, it opens nothing.
    ASSERT_GT(open(m_a.port()), 0);
    char buf[512];
    const int32_t n = listPorts(buf, sizeof buf);
    ASSERT_GE(n, 2) << veskErrorText(n);
    const std::string joined = buf;
    const auto names = split(joined);
    EXPECT_EQ(int32_t(names.size()), n) << joined;
    const auto a = std::find(names.begin(), names.end(), m_a.port());
    const auto b = std::find(names.begin(), names.end(), m_b.port());
    ASSERT_NE(a, names.end()) << joined;
    ASSERT_NE(b, names.end()) << joined;
    EXPECT_LT(a, b) << "COM3 goes before COM12: " << joined;
    EXPECT_EQ(getHolePos(m_handles.back()), m_a.position());

    // The exact size fits; one byte less gives nothing rather than a cut list.
    const int32_t exact = int32_t(joined.size() + 1);
    EXPECT_EQ(listPorts(buf, exact), n);
    EXPECT_EQ(std::string(buf), joined);
    EXPECT_EQ(listPorts(buf, exact - 1), VESK_E_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buf, "");
}

// Wine has no device records of class Ports: a listed port is described by an
// empty line (a port without a record), a port not listed not at all. The
// records' own contents are read by tests of the fields on made-up records.
TEST_F(WinDevice, DescribesListedPortsWithoutOpeningThem)
{
    char list[512];
    ASSERT_GE(listPorts(list, sizeof list), 2);
    for (const std::string &name : split(list)) {
        char buf[1024] = "x";
        const int32_t n = describePort(name.c_str(), buf, sizeof buf);
        std::printf("describePort(%s): %d \"%s\"\n", name.c_str(), int(n), buf);
        EXPECT_EQ(n, 0) << name << ": " << buf;
        EXPECT_STREQ(buf, "") << name;
    }
    // Described while this program has it open, and taken by nothing.
    ASSERT_GT(open(m_a.port()), 0);
    char buf[8] = "x";
    EXPECT_EQ(describePort(m_a.port().c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(describePort("com3", buf, sizeof buf), 0);
    EXPECT_EQ(describePort(m_a.port().c_str(), buf, 0), VESK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(getHolePos(m_handles.back()), m_a.position());

    struct Case
    {
        const char *name;
        int32_t expected;
    };
    for (const Case &c :
        {Case {"COM7", VESK_E_NO_SUCH_PORT}, Case {"NOSUCHPORT", VESK_E_NO_SUCH_PORT},
            Case {"C:", VESK_E_NO_SUCH_PORT}, Case {"\\\\.\\COM3", VESK_E_BAD_ARGUMENT},
            Case {"//./COM3", VESK_E_BAD_ARGUMENT}, Case {"", VESK_E_BAD_ARGUMENT}}) {
        std::strcpy(buf, "x");
        EXPECT_EQ(describePort(c.name, buf, sizeof buf), c.expected) << c.name;
        EXPECT_STREQ(buf, "") << c.name;
    }
}

TEST_F(WinDevice, ReadsBothDevicesAndFollowsTheirPosition)
{
    for (SimControl *sim : {&m_a, &m_b}) {
        SCOPED_TRACE(sim->port());
        const DeviceHandle h = open(sim->port());
        ASSERT_GT(h, 0) << veskErrorText(h);
        EXPECT_EQ(getHolePos(h), sim->position());
        EXPECT_EQ(readFirmware(h), sim->firmware());
        EXPECT_EQ(readSerial(h), sim->serial());
    }
    // A new position shows on the very next read, never one step behind.
    ASSERT_TRUE(m_a.command("pos 7"));
    EXPECT_EQ(getHolePos(m_handles[0]), 7);
    ASSERT_TRUE(m_a.command("pos 300"));
    EXPECT_EQ(getHolePos(m_handles[0]), 300);
    ASSERT_TRUE(m_a.command("pos " + std::to_string(m_a.position())));
    EXPECT_EQ(getHolePos(m_handles[0]), m_a.position());
}

// The spellings Windows users and scripts give a port: "mode COM3:", the
// trailing dots and spaces Win32 ignores, the device prefixes in either form.
static std::vector<std::string> aliases(const std::string &port)
{
    std::string lower = port;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return {port, lower, port + ":", lower + ".", port + " ", port + ". ", "\\\\.\\" + port,
        "\\\\?\\" + lower, "//./" + port, "\\\\.\\" + lower + ":"};
}

TEST_F(WinDevice, EverySpellingOfAPortOpensIt)
{
    for (const std::string &name : aliases(m_a.port())) {
        const DeviceHandle h = openSerial(name.c_str());
        EXPECT_GT(h, 0) << "'" << name << "': " << veskErrorText(h);
        if (h <= 0)
            continue;
        EXPECT_EQ(getHolePos(h), m_a.position()) << name;
        EXPECT_EQ(closeSerial(h), VESK_OK);
    }
}

TEST_F(WinDevice, SecondOpenOfThePortIsBusyUnderAnySpelling)
{
    const DeviceHandle h = open(m_b.port());
    ASSERT_GT(h, 0) << veskErrorText(h);
    for (const std::string &name : aliases(m_b.port()))
        EXPECT_EQ(open(name), VESK_E_BUSY) << "'" << name << "'";
    EXPECT_EQ(getHolePos(h), m_b.position()) << "the refused open must not disturb the first";

    // Closed, the port opens again behind a new handle; the old one stays dead.
    EXPECT_EQ(closeSerial(h), VESK_OK);
    const DeviceHandle again = open("\\\\.\\" + m_b.port());
    ASSERT_GT(again, h) << veskErrorText(again);
    EXPECT_EQ(getHolePos(h), VESK_E_BAD_HANDLE);
    EXPECT_EQ(getHolePos(again), m_b.position());
}

// Another program on a port: tests/wine/portholder.cpp.
static const wchar_t kHolder[] = L"vesk-port-holder.exe";

// What vesk-port-holder answered to WHAT: "WHAT R" gives R, anything else
// (no answer in time, a wrong line) INT_MIN.
static int holderAnswer(OtherProgram &holder, const std::string &what)
{
    const std::string line = holder.readLine();
    if (line.compare(0, what.size() + 1, what + ' ') != 0)
        return INT_MIN;
    return std::atoi(line.c_str() + what.size() + 1);
}

// Windows refuses a second program the port by its share mode, but Wine lets
// two programs open it, and both would then take each other's answers: the
// library's own claim must make it busy on both until the holder lets go,
// whether it closes the port or is killed.
TEST_F(WinDevice, PortHeldByAnotherProgramIsBusyUntilItLetsGo)
{
    enum class LetsGo { ByClosing, ByBeingKilled };
    for (const LetsGo letsGo : {LetsGo::ByClosing, LetsGo::ByBeingKilled}) {
        SCOPED_TRACE(letsGo == LetsGo::ByClosing ? "holder closes" : "holder is killed");
        OtherProgram holder(kHolder, aliases(m_a.port()).back());
        ASSERT_TRUE(holder.isStarted());
        const int opened = holderAnswer(holder, "open");
        ASSERT_GT(opened, 0) << veskErrorText(opened);
        for (const std::string &name : aliases(m_a.port())) {
            const DeviceHandle h = openSerial(name.c_str());
            EXPECT_EQ(h, VESK_E_BUSY) << "'" << name << "'";
            if (h > 0)
                closeSerial(h);
        }
        ASSERT_TRUE(holder.send("pos"));
        EXPECT_EQ(holderAnswer(holder, "pos"), m_a.position())
            << "the refused opens must not disturb the holder";

        // A holder that closes keeps running: its close alone must free the port.
        if (letsGo == LetsGo::ByClosing) {
            ASSERT_TRUE(holder.send("close"));
            EXPECT_EQ(holderAnswer(holder, "close"), VESK_OK);
        } else {
            ASSERT_TRUE(holder.kill());
        }
        const DeviceHandle h = openSerial(m_a.port().c_str());
        ASSERT_GT(h, 0) << veskErrorText(h);
        EXPECT_EQ(getHolePos(h), m_a.position());
        EXPECT_EQ(closeSerial(h), VESK_OK);
    }
}

// The claim belongs to the open port, not to the thread that opened it: a port
// opened by a thread that has ended since stays busy for another program, and
// closing it from another thread frees it.
TEST_F(WinDevice, PortStaysClaimedAfterTheOpeningThreadEnds)
{
    DeviceHandle h = 0;
    std::thread([&] { h = openSerial(m_a.port().c_str()); }).join();
    ASSERT_GT(h, 0) << veskErrorText(h);
    {
        OtherProgram refused(kHolder, m_a.port());
        ASSERT_TRUE(refused.isStarted());
        EXPECT_EQ(holderAnswer(refused, "open"), VESK_E_BUSY);
        EXPECT_TRUE(refused.waitForExit());
    }
    EXPECT_EQ(getHolePos(h), m_a.position()) << "the refused program must not disturb the port";
    EXPECT_EQ(closeSerial(h), VESK_OK);
    OtherProgram next(kHolder, m_a.port());
    const int opened = holderAnswer(next, "open");
    EXPECT_GT(opened, 0) << veskErrorText(opened);
}

// A watch whose reader has gone ends (exit 7, the output could not be
// written) and puts the port back, though it has no new position to print:
// the pipe a Windows program reads it through says it is closing.
TEST_F(WinDevice, WatchEndsWhenItsReaderClosesThePipe)
{
    OtherProgram watch(L"vesk-cli.exe", std::vector<std::string> {"watch", "COM3"});
    ASSERT_TRUE(watch.isStarted());
    EXPECT_EQ(watch.readLine().rfind("position: ", 0), 0u);
    watch.closeOutput();
    ASSERT_TRUE(watch.waitForExit());
    EXPECT_EQ(watch.exitCode(), 7u);
    const DeviceHandle h = openSerial("COM3");
    EXPECT_GT(h, 0) << "the port is still held";
    if (h > 0) {
        EXPECT_EQ(closeSerial(h), VESK_OK);
    }
}

// A program may have taken the claim's name for an object of another kind:
// the port is busy just as when another program's claim is there, and opens
// once the name is free.
TEST_F(WinDevice, ClaimNameTakenByAnyKindOfObjectIsBusy)
{
    const std::string name = "Local\\veskLibrary port //./" + m_a.port();
    struct Kind
    {
        const char *what;
        HANDLE (*make)(const char *name);
    };
    const Kind kinds[] = {
        {"mutex", [](const char *n) { return CreateMutexA(nullptr, FALSE, n); }},
        {"semaphore", [](const char *n) { return CreateSemaphoreA(nullptr, 0, 1, n); }},
        {"waitable timer", [](const char *n) { return CreateWaitableTimerA(nullptr, TRUE, n); }},
        {"file mapping",
            [](const char *n) {
                return CreateFileMappingA(
                    INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, n);
            }},
        {"event", [](const char *n) { return CreateEventA(nullptr, TRUE, FALSE, n); }},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.what);
        const HANDLE squatter = kind.make(name.c_str());
        ASSERT_NE(squatter, nullptr) << GetLastError();
        const DeviceHandle refused = openSerial(m_a.port().c_str());
        EXPECT_EQ(refused, VESK_E_BUSY) << veskErrorText(refused);
        if (refused > 0)
            closeSerial(refused);
        CloseHandle(squatter);
        const DeviceHandle h = openSerial(m_a.port().c_str());
        ASSERT_GT(h, 0) << veskErrorText(h);
        EXPECT_EQ(getHolePos(h), m_a.position());
        EXPECT_EQ(closeSerial(h), VESK_OK);
    }
}

TEST_F(WinDevice, WrittenSerialNumberIsStoredUnlessRefused)
{
    const DeviceHandle h = open(m_a.port());
    ASSERT_GT(h, 0) << veskErrorText(h);
    const std::string value = "WIN-0123456789-abcdefghijklmnop"; // the longest allowed
    ASSERT_EQ(value.size(), size_t(VESK_SERIAL_MAX));
    EXPECT_EQ(writeDevSerial(h, value.data(), int32_t(value.size())), VESK_OK);
    EXPECT_EQ(readSerial(h), value);

    ASSERT_TRUE(m_a.command("lock on"));
    EXPECT_EQ(writeDevSerial(h, "LOCKED", 6), VESK_E_REFUSED);
    EXPECT_EQ(readSerial(h), value) << "a refused write leaves the stored value";
    EXPECT_EQ(writeDevSerial(h, (value + "x").data(), VESK_SERIAL_MAX + 1), VESK_E_TOO_LONG);
}

TEST_F(WinDevice, SilentDeviceTimesOutOnceThenReturnsQuickly)
{
    const DeviceHandle h = open(m_a.port());
    ASSERT_GT(h, 0) << veskErrorText(h);
    ASSERT_TRUE(m_a.command("silent on"));
    auto start = Clock::now();
    EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
    const double first = msSince(start);
    EXPECT_GE(first, kFullWaitMs);
    EXPECT_LT(first, 2 * kFullWaitMs) << "one answer timeout, not two";
    double longest = 0;
    for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
        longest = std::max(longest, msSince(start));
    }
    EXPECT_LT(longest, kFullWaitMs) << "polling a silent device must stay quick";

    // Answering again: the first poll still gets the short wait and may end
    // before the answer; that answer, once in, earns the next poll the full
    // wait. In between the device gets what the library gives any answer.
    ASSERT_TRUE(m_a.command("silent off"));
    ASSERT_TRUE(m_a.command("pos 9"));
    const int32_t pos = getHolePos(h);
    EXPECT_TRUE(pos == VESK_E_TIMEOUT || pos == 9) << pos;
    std::this_thread::sleep_for(std::chrono::milliseconds(VESK_ANSWER_TIMEOUT_MS));
    EXPECT_EQ(getHolePos(h), 9) << "the late answer must earn the next poll the full wait";
    EXPECT_EQ(readSerial(h), m_a.serial());
}

// Runs last: device B is gone afterwards.
TEST_F(WinDevice, UnplugDuringACallEndsWithDeviceGone)
{
    const DeviceHandle h = open(m_b.port());
    ASSERT_GT(h, 0) << veskErrorText(h);
    // Not a word from the device: only the unplug can end the call before its timeout.
    ASSERT_TRUE(m_b.command("silent on"));
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(VESK_ANSWER_TIMEOUT_MS / 5));
        m_b.command("unplug");
    });
    auto start = Clock::now();
    const int32_t r = getHolePos(h);
    const double took = msSince(start);
    puller.join();
    EXPECT_EQ(r, VESK_E_GONE) << veskErrorText(r);
    EXPECT_LT(took, kFullWaitMs) << "must end at the unplug, not at the timeout";

    // Reported once, then every call answers at once without touching the
    // port: together they take less than the shortest wait of each.
    constexpr int kCalls = 200;
    char buf[64];
    start = Clock::now();
    for (int i = 0; i < kCalls / 2; ++i) {
        EXPECT_EQ(getHolePos(h), VESK_E_GONE);
        EXPECT_EQ(getSerialNumber(h, buf, sizeof buf), VESK_E_GONE);
    }
    EXPECT_LT(msSince(start), kCalls * VESK_QUICK_TIMEOUT_MS);
    start = Clock::now();
    EXPECT_EQ(closeSerial(h), VESK_OK);
    EXPECT_LT(msSince(start), kFullWaitMs) << "closing a gone device must not wait";
    m_handles.clear();
}
