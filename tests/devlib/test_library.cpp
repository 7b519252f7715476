// The device library against the simulator on real pseudo-terminals.
#include "devicereply.h"
#include "protocol.h"
#include "simprocess.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace vesktest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kFirmware[] = "2.7.1-test";
constexpr char kSerial[] = "VS-424242";
constexpr int kPosition = 5;
// What a call that waited the full answer timeout takes at least, as timed
// here, on any machine: the bound for a call that must not have waited it. A
// busy machine only makes calls longer, so this catches the wait itself, never
// the machine's speed; a call that got the short wait, or none, stays below it
// unless the machine stalls the test for the whole timeout. How quick such a
// call is exactly is for the benchmarks.
constexpr double kFullWaitMs = VESK_ANSWER_TIMEOUT_MS - 1;
// How long the simulator may take to free a port whose client died without
// closing it: milliseconds when idle, far less than this when busy.
constexpr auto kReleaseBound = std::chrono::seconds(10);

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// After a silence the device answers again, but the first poll still gets the
// short wait and may end before the answer. That answer, once in, shows the
// device is back and earns the next poll the full wait, so the second poll has
// the position. In between, the device gets what the library gives any answer,
// its delay plus the answer timeout: how soon a busy machine delivers the
// answer is not the library's doing.
void expectBackWithinTwoPolls(
    DeviceHandle h, std::chrono::milliseconds deviceDelay, int32_t position)
{
    const int32_t first = getHolePos(h);
    EXPECT_TRUE(first == VESK_E_TIMEOUT || first == position) << first;
    std::this_thread::sleep_for(deviceDelay + std::chrono::milliseconds(VESK_ANSWER_TIMEOUT_MS));
    EXPECT_EQ(getHolePos(h), position) << "the late answer must earn the next poll the full wait";
}

std::string listed()
{
    char buf[1024];
    const int32_t n = listPorts(buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(n) : std::string(buf);
}

std::string readSerial(DeviceHandle h)
{
    char buf[64];
    const int32_t r = getSerialNumber(h, buf, sizeof buf);
    return r == VESK_OK ? std::string(buf) : "error " + std::to_string(r);
}

// Runs fn in a forked child and returns its exit code (the child's result code, negated).
template <typename Fn> int inChild(Fn fn)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? -WEXITSTATUS(status) : 1000;
}

// A pseudo-terminal that nobody serves: a target for port-folder links that
// listing accepts (it only looks, it never opens).
struct Pty
{
    int master = -1;
    std::string slavePath;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slavePath = ptsname(master);
    }
    ~Pty() { close(master); }
};

// A pseudo-terminal registered as a port, with the test holding the device side.
struct FakePort
{
    int master = -1;
    int slave = -1;
    std::string slavePath;

    FakePort(const PortDir &dir, const std::string &name)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slavePath = ptsname(master);
        slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        symlink(slavePath.c_str(), dir.entry(name).c_str());
    }
    ~FakePort()
    {
        close(slave);
        close(master);
    }
};

// A fake port whose device side a thread of the test plays: silent, or
// answering identify and position like a VESK device.
class FakeDevice
{
public:
    FakeDevice(const PortDir &dir, const std::string &name, bool answers)
        : m_port(dir, name)
        , m_answers(answers)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~FakeDevice()
    {
        m_stop = true;
        m_thread.join();
    }

    int slave() const { return m_port.slave; }

private:
    void run()
    {
        vesk::FrameDecoder decoder;
        while (!m_stop) {
            struct pollfd pfd = {m_port.master, POLLIN, 0};
            if (poll(&pfd, 1, 5) <= 0)
                continue;
            uint8_t buf[256];
            const ssize_t n = read(m_port.master, buf, sizeof buf);
            for (size_t used = 0; n > 0 && used < size_t(n);) {
                vesk::Frame request;
                bool got = false;
                used += decoder.decode(buf + used, size_t(n) - used, request, got);
                if (got && m_answers)
                    answer(request);
            }
        }
    }

    void answer(const vesk::Frame &request)
    {
        uint8_t frame[vesk::kMaxFrame];
        const size_t size = encodeDeviceReply(request, kPosition, frame);
        if (size > 0) [[maybe_unused]]
            ssize_t w = write(m_port.master, frame, size);
    }

    FakePort m_port;
    const bool m_answers;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

bool sameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
        && a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0
        && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

class Library : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const DeviceHandle h : m_open)
            closeSerial(h);
    }

    // Starts a simulator with the test's fixed identity plus extra options.
    std::unique_ptr<SimProcess> startSim(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--firmware", kFirmware, "--serial", kSerial, "--position",
            std::to_string(kPosition), "--seed", "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_TRUE(sim->started());
        return sim;
    }

    DeviceHandle openTracked(const std::string &name)
    {
        const DeviceHandle h = openSerial(name.c_str());
        if (h > 0)
            m_open.push_back(h);
        return h;
    }

    PortDir m_dir;
    std::vector<DeviceHandle> m_open;
};

// Tests that time the library's calls or give the device a set time to answer.
// Their bounds are on the library's own waits, and ctest runs them one at a
// time (tests/devlib/CMakeLists.txt) so that its other tests do not load the
// machine on top.
class Timing : public Library
{
};

} // namespace

// ---- Listing ---------------------------------------------------------------

TEST_F(Library, ListsLiveLinksInNaturalOrderAndSkipsOthers)
{
    Pty pty;
    for (const char *name : {"sim10", "sim2", "sim1"})
        ASSERT_EQ(symlink(pty.slavePath.c_str(), m_dir.entry(name).c_str()), 0);
    symlink("/nonexistent/pts/99", m_dir.entry("dangling").c_str());
    symlink(pty.slavePath.c_str(), m_dir.entry("a,b").c_str());
    std::ofstream(m_dir.entry("plainfile")) << "x";
    symlink("/tmp", m_dir.entry("folder").c_str());

    char buf[1024];
    const int32_t n = listPorts(buf, sizeof buf);
    const std::string all = buf;
    // Real ports of this machine may come first or between; ours keep their order.
    const size_t p1 = all.find("sim1,"), p2 = all.find("sim2,"), p10 = all.find("sim10");
    ASSERT_NE(p1, std::string::npos) << all;
    ASSERT_NE(p2, std::string::npos) << all;
    ASSERT_NE(p10, std::string::npos) << all;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p10);
    for (const char *absent : {"dangling", "a,b", "plainfile", "folder"})
        EXPECT_EQ(all.find(absent), std::string::npos) << absent;
    size_t commas = 0;
    for (const char c : all)
        commas += c == ',';
    EXPECT_EQ(n, int32_t(commas + 1));
}

TEST_F(Library, LinkOlderThanItsTerminalIsStale)
{
    // A killed simulator leaves its link behind; the kernel then gives the
    // terminal's number to a new one, which must not pass for the old port.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string link = m_dir.entry("reused");
    ASSERT_EQ(symlink(ptsname(master), link.c_str()), 0);
    EXPECT_NE(listed().find("reused"), std::string::npos);

    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, link.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(listed().find("reused"), std::string::npos);
    EXPECT_EQ(openSerial("reused"), VESK_E_NO_SUCH_PORT);
    close(master);
}

// A file system that keeps whole seconds (or microseconds) cuts the link's
// time down: the terminal it was made for, a moment before it in the same
// second, is still its own. A terminal from a later unit of time is not.
TEST_F(Library, LinkLivenessDoesNotDependOnTimestampPrecision)
{
    auto sim = startSim();
    const std::string link = m_dir.entry(sim->name());
    struct stat pty;
    ASSERT_EQ(stat(link.c_str(), &pty), 0);
    const timespec made = pty.st_ctim;
    if (made.tv_nsec % 1000 == 0)
        GTEST_SKIP() << "the terminal's own time has no digits below the microsecond";
    struct Case
    {
        const char *name;
        timespec stamp;
        bool live;
    } cases[] = {
        {"whole seconds", {made.tv_sec, 0}, true},
        {"microseconds", {made.tv_sec, made.tv_nsec / 1000 * 1000}, true},
        {"nanoseconds", {made.tv_sec, made.tv_nsec}, true},
        {"a second earlier, whole seconds", {made.tv_sec - 1, 0}, false},
        {"earlier, nanoseconds", {made.tv_sec - 1, 999999999}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const timespec times[2] = {c.stamp, c.stamp};
        ASSERT_EQ(utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(listed().find(sim->name()) != std::string::npos, c.live) << listed();
        const DeviceHandle h = openTracked(sim->name());
        if (c.live) {
            EXPECT_GT(h, 0) << veskErrorText(h);
            EXPECT_EQ(closeSerial(h), VESK_OK);
            m_open.pop_back();
        } else {
            EXPECT_EQ(h, VESK_E_NO_SUCH_PORT);
        }
    }
}

TEST_F(Library, IgnoresAFolderOthersCanWrite)
{
    Pty pty;
    ASSERT_EQ(symlink(pty.slavePath.c_str(), m_dir.entry("planted").c_str()), 0);
    EXPECT_NE(listed().find("planted"), std::string::npos);
    chmod(m_dir.path().c_str(), 0777);
    EXPECT_EQ(listed().find("planted"), std::string::npos);
    EXPECT_EQ(openSerial("planted"), VESK_E_NO_SUCH_PORT);
    chmod(m_dir.path().c_str(), 0700);
}

TEST_F(Library, ListBufferHoldsWholeNamesOrNothing)
{
    Pty pty;
    ASSERT_EQ(symlink(pty.slavePath.c_str(), m_dir.entry("sim0").c_str()), 0);
    char full[1024];
    const int32_t count = listPorts(full, sizeof full);
    ASSERT_GT(count, 0);
    const int32_t need = int32_t(std::strlen(full)) + 1;

    char buf[1024];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(listPorts(buf, need), count); // fills to the last byte
    EXPECT_STREQ(buf, full);
    EXPECT_EQ(buf[need], 'x');

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(listPorts(buf, need - 1), VESK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf[0], '\0'); // never a cut name
    EXPECT_EQ(buf[need - 1], 'x');

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(listPorts(buf, 0), VESK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(listPorts(nullptr, 10), VESK_E_BAD_ARGUMENT);
    EXPECT_EQ(listPorts(buf, -1), VESK_E_BAD_ARGUMENT);
}

TEST(PortDirectory, FollowsEnvironmentInOrder)
{
    const std::string uidDir = "/tmp/vesk-ports-" + std::to_string(geteuid());
    struct Case
    {
        const char *portDir;
        const char *runtimeDir;
        std::string expected;
    } cases[] = {
        {"/a/b", "/run/user/1", "/a/b"},
        {nullptr, "/run/user/1", "/run/user/1/vesk-ports"},
        {"", "", uidDir},
        {nullptr, nullptr, uidDir},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        c.portDir ? setenv("VESK_PORT_DIR", c.portDir, 1) : unsetenv("VESK_PORT_DIR");
        c.runtimeDir ? setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1) : unsetenv("XDG_RUNTIME_DIR");
        char buf[256];
        ASSERT_EQ(veskPortDirectory(buf, sizeof buf), VESK_OK);
        EXPECT_EQ(buf, c.expected);
        EXPECT_EQ(veskPortDirectory(buf, int32_t(c.expected.size())), VESK_E_BUFFER_TOO_SMALL);
        EXPECT_STREQ(buf, "");
    }
    unsetenv("VESK_PORT_DIR");
    unsetenv("XDG_RUNTIME_DIR");
}

// ---- Open, read and close --------------------------------------------------

TEST_F(Library, ReadsPositionVersionAndSerial)
{
    auto sim = startSim();
    EXPECT_NE(listed().find(sim->name()), std::string::npos);
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0) << veskErrorText(h);
    EXPECT_EQ(getHolePos(h), kPosition);
    ASSERT_TRUE(sim->command("pos 12"));
    EXPECT_EQ(getHolePos(h), 12); // never a step behind
    char version[64];
    ASSERT_EQ(getDeviceSoftVersion(h, version, sizeof version), VESK_OK);
    EXPECT_STREQ(version, kFirmware);
    EXPECT_EQ(readSerial(h), kSerial);
    EXPECT_EQ(closeSerial(h), VESK_OK);
}

TEST_F(Library, OpensByFullPathAndRefusesASecondOpen)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    // The same port again, by name, by link path and by terminal path.
    char target[256] = {};
    ASSERT_GT(readlink(m_dir.entry(sim->name()).c_str(), target, sizeof target - 1), 0);
    for (const std::string &alias : {sim->name(), m_dir.entry(sim->name()), std::string(target)})
        EXPECT_EQ(openTracked(alias), VESK_E_BUSY) << alias;
    // Another process is kept out too.
    EXPECT_EQ(inChild([&] { return -openSerial(target); }), VESK_E_BUSY);

    ASSERT_EQ(closeSerial(h), VESK_OK);
    const DeviceHandle again = openTracked(m_dir.entry(sim->name()));
    EXPECT_GT(again, h);
    EXPECT_EQ(inChild([&] { return -openSerial(target); }), VESK_E_BUSY);
}

TEST_F(Library, AnotherProgramHoldingThePortMakesItBusy)
{
    auto sim = startSim();
    const std::string name = sim->name();
    // A child opens the port and keeps it until told to go.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(release[1]);
        const DeviceHandle h = openSerial(name.c_str());
        const char c = h > 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
        char x;
        [[maybe_unused]] ssize_t r = read(release[0], &x, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(openTracked(name), VESK_E_BUSY);
    close(release[1]);
    waitpid(pid, nullptr, 0);
    // Free again once the other program let go. It ended without closing the
    // port, so the simulator ends its exclusive use on its own, a little later.
    const auto deadline = Clock::now() + kReleaseBound;
    DeviceHandle again = openTracked(name);
    while (again == VESK_E_BUSY && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = openTracked(name);
    }
    EXPECT_GT(again, 0) << veskErrorText(again);
    for (int fd : {ready[0], ready[1], release[0]})
        close(fd);
}

// What is no character device is no port ("no such serial port", as on
// Windows); a character device that is no terminal answers nothing.
TEST_F(Library, OpenFailsWithTheCauseForBadPorts)
{
    symlink("/nonexistent/pts/77", m_dir.entry("vanished").c_str());
    const std::string file = m_dir.entry("file");
    std::ofstream(file) << "not a port";
    const std::string fifo = m_dir.entry("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string name;
        int32_t expected;
    } cases[] = {
        {"", VESK_E_BAD_ARGUMENT},
        {"nosuchport", VESK_E_NO_SUCH_PORT},
        {"vanished", VESK_E_NO_SUCH_PORT},
        {m_dir.path(), VESK_E_NO_SUCH_PORT}, // a folder
        {file, VESK_E_NO_SUCH_PORT},
        {fifo, VESK_E_NO_SUCH_PORT},
        {"/dev/null", VESK_E_NOT_DEVICE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(openSerial(c.name.c_str()), c.expected) << c.name;
    EXPECT_EQ(openSerial(nullptr), VESK_E_BAD_ARGUMENT);
}

TEST_F(Library, PortGoneBetweenListAndOpen)
{
    auto sim = startSim();
    EXPECT_NE(listed().find(sim->name()), std::string::npos);
    ASSERT_TRUE(sim->command("unplug"));
    EXPECT_EQ(openSerial(sim->name().c_str()), VESK_E_NO_SUCH_PORT);
    EXPECT_EQ(listed().find(sim->name()), std::string::npos);
}

TEST_F(Timing, NoDeviceOrAnotherKindOfDevice)
{
    // Nothing answers on the first port; the second answers every request with text.
    FakePort quiet(m_dir, "quiet");
    FakePort chatty(m_dir, "modem");
    std::atomic<bool> stop {false};
    std::thread modem([&] {
        while (!stop) {
            struct pollfd pfd = {chatty.master, POLLIN, 0};
            if (poll(&pfd, 1, 10) > 0) {
                char buf[256];
                if (read(chatty.master, buf, sizeof buf) > 0) [[maybe_unused]]
                    ssize_t w = write(chatty.master, "\xA5OK\r\nERROR\r\n", 12);
            }
        }
    });
    // One handshake, one answer timeout: an open that asked again would wait two.
    const auto start = Clock::now();
    EXPECT_EQ(openSerial("quiet"), VESK_E_NOT_DEVICE);
    EXPECT_LT(msSince(start), 2 * kFullWaitMs);
    EXPECT_EQ(openSerial("modem"), VESK_E_NOT_DEVICE);
    stop = true;
    modem.join();
    // The failed open left the port free.
    EXPECT_EQ(openSerial("quiet"), VESK_E_NOT_DEVICE);
}

TEST_F(Library, LeavesTheTerminalAsItFoundIt)
{
    // A terminal in its everyday (line-edited, echoing) settings, first with
    // nothing behind it, then with a device that answers.
    FakeDevice nothing(m_dir, "nothing", false);
    FakeDevice device(m_dir, "device", true);
    for (const FakeDevice *port : {&nothing, &device}) {
        termios before {};
        ASSERT_EQ(tcgetattr(port->slave(), &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        if (port == &nothing) {
            EXPECT_EQ(openSerial("nothing"), VESK_E_NOT_DEVICE);
        } else {
            const DeviceHandle h = openSerial("device");
            ASSERT_GT(h, 0) << veskErrorText(h);
            termios during {};
            ASSERT_EQ(tcgetattr(port->slave(), &during), 0);
            EXPECT_FALSE(during.c_lflag & ICANON); // raw while it is ours
            EXPECT_EQ(getHolePos(h), kPosition);
            EXPECT_EQ(closeSerial(h), VESK_OK);
        }
        termios after {};
        ASSERT_EQ(tcgetattr(port->slave(), &after), 0);
        EXPECT_TRUE(sameSettings(before, after)) << (port == &nothing ? "nothing" : "device");
    }
}

TEST_F(Library, BareNamesOnlyForSerialPortFamilies)
{
    // Each of these is a character device under /dev; none may be opened, let
    // alone written to, by a bare name. /dev/null would open and fail the
    // handshake, so only an answer given before opening tells the refusal.
    for (const char *name : {"tty", "null", "ptmx", "console", "zero", "ttyUSB", "ttyS1a"})
        EXPECT_EQ(openSerial(name), VESK_E_NO_SUCH_PORT) << name;
    // A full path is taken as given.
    EXPECT_EQ(openSerial("/dev/null"), VESK_E_NOT_DEVICE);
}

// Terminals that are no serial port, and devices that are no terminal, are
// neither listed nor opened, whether named by path or by a link in the port folder.
TEST_F(Timing, OnlySerialLikeTerminalsAreListedAndOpened)
{
    struct Case
    {
        const char *path;
        int32_t expected;
    } cases[] = {
        {"/dev/tty", VESK_E_NO_SUCH_PORT},
        {"/dev/console", VESK_E_NO_SUCH_PORT},
        {"/dev/tty0", VESK_E_NO_SUCH_PORT},
        {"/dev/tty1", VESK_E_NO_SUCH_PORT},
        {"/dev/ptmx", VESK_E_NO_SUCH_PORT},
        {"/dev/null", VESK_E_NOT_DEVICE},
        {"/dev/zero", VESK_E_NOT_DEVICE},
    };
    Pty pty;
    ASSERT_EQ(symlink(pty.slavePath.c_str(), m_dir.entry("pty").c_str()), 0);
    for (const auto &c : cases) {
        struct stat st;
        if (stat(c.path, &st) != 0)
            continue; // not on this machine
        SCOPED_TRACE(c.path);
        const std::string name = std::string("link-") + (std::strrchr(c.path, '/') + 1);
        ASSERT_EQ(symlink(c.path, m_dir.entry(name).c_str()), 0);
        // Refused before anything is written: no handshake, so no answer timeout.
        const auto start = Clock::now();
        EXPECT_EQ(openSerial(c.path), c.expected);
        EXPECT_EQ(openSerial(name.c_str()), VESK_E_NO_SUCH_PORT);
        EXPECT_LT(msSince(start), kFullWaitMs);
        EXPECT_EQ(listed().find(name), std::string::npos) << listed();
    }
    EXPECT_NE(listed().find("pty"), std::string::npos);
}

// The user's own terminal is a pseudo-terminal too: it must not get a
// handshake written onto it, by /dev/tty or by its own path.
TEST_F(Library, NeverWritesToTheCallersOwnTerminal)
{
    Pty pty;
    const std::string slave = pty.slavePath;
    const int r = inChild([&] {
        // A new session whose controlling terminal is the pseudo-terminal.
        const int fd = (setsid() >= 0) ? open(slave.c_str(), O_RDWR) : -1;
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
            return 100;
        const int32_t byAlias = openSerial("/dev/tty");
        const int32_t byPath = openSerial(slave.c_str());
        return byAlias == VESK_E_NO_SUCH_PORT && byPath == VESK_E_NO_SUCH_PORT ? 0 : 101;
    });
    EXPECT_EQ(r, 0);
    struct pollfd pfd = {pty.master, POLLIN, 0};
    char buf[256];
    const bool wrote = poll(&pfd, 1, 0) > 0 && read(pty.master, buf, sizeof buf) > 0;
    EXPECT_FALSE(wrote) << "bytes were written to the terminal";
}

TEST_F(Library, SilentSimulatorIsNotADevice)
{
    auto sim = startSim({"--silent"});
    EXPECT_EQ(openSerial(sim->name().c_str()), VESK_E_NOT_DEVICE);
}

TEST_F(Library, PermissionDeniedForAnotherUser)
{
    auto sim = startSim();
    char target[256] = {};
    ASSERT_GT(readlink(m_dir.entry(sim->name()).c_str(), target, sizeof target - 1), 0);
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root to switch to user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The terminal belongs to root with mode 0620; nobody may not open it.
    const int r = inChild([&] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            return 100;
        return -openSerial(target);
    });
    EXPECT_EQ(r, VESK_E_PERMISSION);
    // The text cannot know the port's group: it gives no advice that may be wrong.
    EXPECT_EQ(std::strstr(veskErrorText(VESK_E_PERMISSION), "dialout"), nullptr);
}

// ---- Handles ---------------------------------------------------------------

TEST_F(Library, HandlesAreNeverReusedAndStaleOnesAreHarmless)
{
    auto sim = startSim();
    const DeviceHandle first = openTracked(sim->name());
    ASSERT_GT(first, 0);
    ASSERT_EQ(closeSerial(first), VESK_OK);
    EXPECT_EQ(closeSerial(first), VESK_E_BAD_HANDLE);
    const DeviceHandle second = openTracked(sim->name());
    ASSERT_GT(second, first);
    char buf[64] = "untouched";
    for (const DeviceHandle bad :
        {first, DeviceHandle(0), DeviceHandle(-3), DeviceHandle(second + 1000)}) {
        SCOPED_TRACE(bad);
        // The stale handle must not reach the device now open on the same port.
        EXPECT_EQ(getHolePos(bad), VESK_E_BAD_HANDLE);
        EXPECT_EQ(getDeviceSoftVersion(bad, buf, sizeof buf), VESK_E_BAD_HANDLE);
        EXPECT_EQ(getSerialNumber(bad, buf, sizeof buf), VESK_E_BAD_HANDLE);
        EXPECT_EQ(writeDevSerial(bad, "X", 1), VESK_E_BAD_HANDLE);
        EXPECT_EQ(closeSerial(bad), VESK_E_BAD_HANDLE);
        // The handle is judged before anything else the call was given.
        EXPECT_EQ(getDeviceSoftVersion(bad, nullptr, 64), VESK_E_BAD_HANDLE);
        EXPECT_EQ(getSerialNumber(bad, buf, -1), VESK_E_BAD_HANDLE);
        EXPECT_EQ(getSerialNumber(bad, buf, 0), VESK_E_BAD_HANDLE);
        EXPECT_EQ(writeDevSerial(bad, nullptr, 1), VESK_E_BAD_HANDLE);
        EXPECT_EQ(writeDevSerial(bad, "X", -1), VESK_E_BAD_HANDLE);
        EXPECT_EQ(writeDevSerial(bad, "", 0), VESK_E_BAD_HANDLE);
    }
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(readSerial(second), kSerial);
}

// ---- Buffers ---------------------------------------------------------------

TEST_F(Library, TextBuffersNeverOverflowAndNeverCut)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    const int32_t len = int32_t(std::strlen(kSerial));
    struct Case
    {
        int32_t size;
        int32_t result;
        const char *text;
    } cases[] = {
        {len + 1, VESK_OK, kSerial}, // fills the buffer to its last byte
        {len, VESK_E_BUFFER_TOO_SMALL, ""},
        {1, VESK_E_BUFFER_TOO_SMALL, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(getSerialNumber(h, buf, c.size), c.result);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], 'x'); // nothing past the stated size
    }
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(getDeviceSoftVersion(h, buf, 0), VESK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(getDeviceSoftVersion(h, nullptr, 64), VESK_E_BAD_ARGUMENT);
    EXPECT_EQ(getSerialNumber(h, buf, -1), VESK_E_BAD_ARGUMENT);
    // The device still answers normally afterwards.
    EXPECT_EQ(getHolePos(h), kPosition);
}

TEST_F(Library, EmptyFirmwareTextFitsASingleByte)
{
    auto sim = startSim({"--firmware", ""});
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    char buf[1] = {'x'};
    EXPECT_EQ(getDeviceSoftVersion(h, buf, 1), VESK_OK);
    EXPECT_EQ(buf[0], '\0');
}

// ---- Serial number ---------------------------------------------------------

TEST_F(Library, WritesSerialNumberUpToTheLimit)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    const std::string longest(VESK_SERIAL_MAX, 'S');
    EXPECT_EQ(writeDevSerial(h, "NEW-1", 5), VESK_OK);
    EXPECT_EQ(readSerial(h), "NEW-1");
    EXPECT_EQ(writeDevSerial(h, longest.c_str(), VESK_SERIAL_MAX), VESK_OK);
    EXPECT_EQ(readSerial(h), longest);
    // A 32-byte buffer (the service window's) holds the longest value with its NUL.
    char buf[VESK_SERIAL_MAX + 1];
    EXPECT_EQ(getSerialNumber(h, buf, sizeof buf), VESK_OK);
    EXPECT_EQ(std::string(buf), longest);
}

TEST_F(Library, RejectedSerialNumbersLeaveTheDeviceUnchanged)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    const std::string tooLong(VESK_SERIAL_MAX + 1, 'L');
    struct Case
    {
        const char *bytes;
        int32_t count;
        int32_t expected;
    } cases[] = {
        {tooLong.c_str(), int32_t(tooLong.size()), VESK_E_TOO_LONG},
        {"", 0, VESK_E_BAD_ARGUMENT},
        {"AB\0CD", 5, VESK_E_BAD_ARGUMENT},
        {nullptr, 3, VESK_E_BAD_ARGUMENT},
        {"ABC", -1, VESK_E_BAD_ARGUMENT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(writeDevSerial(h, c.bytes, c.count), c.expected) << c.count;
        EXPECT_EQ(readSerial(h), kSerial);
    }
    EXPECT_NE(std::strstr(veskErrorText(VESK_E_TOO_LONG), "31"), nullptr);

    ASSERT_TRUE(sim->command("lock on"));
    EXPECT_EQ(writeDevSerial(h, "LOCKED", 6), VESK_E_REFUSED);
    ASSERT_TRUE(sim->command("lock off"));
    EXPECT_EQ(readSerial(h), kSerial);
}

// The request that starts first is the one sent: a write request inside its
// value is data to the simulator, as it is to the library reading it back.
TEST_F(Library, SimulatorTakesTheRequestThatStartsFirst)
{
    auto sim = startSim();
    uint8_t inner[vesk::kMaxFrame];
    const uint8_t evil[] = {'E', 'V', 'I', 'L'};
    const size_t innerSize = vesk::encodeFrame(2, vesk::kCmdWriteSerial, evil, sizeof evil, inner);
    const std::string value
        = "SN" + std::string(reinterpret_cast<const char *>(inner), innerSize) + "Z";
    ASSERT_EQ(value.find('\0'), std::string::npos);
    uint8_t request[vesk::kMaxFrame];
    const size_t size = vesk::encodeFrame(1, vesk::kCmdWriteSerial,
        reinterpret_cast<const uint8_t *>(value.data()), value.size(), request);

    // Sent by hand: the library refuses to send such a value.
    const int fd = open(m_dir.entry(sim->name()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, request, size), ssize_t(size));
    vesk::FrameDecoder decoder;
    vesk::Frame reply;
    bool got = false;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!got && Clock::now() < deadline) {
        struct pollfd pfd = {fd, POLLIN, 0};
        uint8_t buf[256];
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        for (size_t used = 0; n > 0 && !got && used < size_t(n);)
            used += decoder.decode(buf + used, size_t(n) - used, reply, got);
    }
    close(fd);
    ASSERT_TRUE(got);
    EXPECT_EQ(reply.seq, 1);
    EXPECT_EQ(reply.cmd, vesk::kCmdWriteSerial | vesk::kReplyFlag);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(reply.payload), reply.len), value);

    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0) << veskErrorText(h);
    EXPECT_EQ(readSerial(h), value);
    EXPECT_EQ(writeDevSerial(h, value.data(), int32_t(value.size())), VESK_E_FRAME_IN_VALUE);
    EXPECT_EQ(readSerial(h), value);
}

TEST_F(Timing, SerialWriteWaitsForTheDeviceToStoreIt)
{
    // Storing takes the device longer than an ordinary answer: a write gets its
    // own, longer wait, while other requests keep the short one.
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim->command("delay 400"));
    EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
    EXPECT_EQ(writeDevSerial(h, "SLOW-1", 6), VESK_OK);
    ASSERT_TRUE(sim->command("delay 0"));
    EXPECT_EQ(readSerial(h), "SLOW-1");
}

TEST_F(Library, SerialNumberSurvivesASimulatorRestart)
{
    const std::string state = m_dir.path() + "/state";
    auto sim = startSim({"--state", state});
    DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    ASSERT_EQ(writeDevSerial(h, "KEPT-7", 6), VESK_OK);
    closeSerial(h);
    EXPECT_EQ(sim->stop(), 0);
    EXPECT_EQ(listed().find("sim0"), std::string::npos); // removed its port on the way out

    sim = startSim({"--state", state});
    h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    EXPECT_EQ(readSerial(h), "KEPT-7");
}

TEST_F(Library, StorageFailureIsRefusedNotReportedAsStored)
{
    auto sim = startSim({"--state", m_dir.path() + "/missing/state"});
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    EXPECT_EQ(writeDevSerial(h, "LOST", 4), VESK_E_REFUSED);
    EXPECT_EQ(readSerial(h), kSerial);
}

// ---- Faults ----------------------------------------------------------------

TEST_F(Timing, SilentDeviceDoesNotHoldUpPolling)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim->command("silent on"));
    auto start = Clock::now();
    EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
    const double first = msSince(start);
    EXPECT_GE(first, kFullWaitMs);
    // One answer timeout: not two, nor the longer one of a write.
    EXPECT_LT(first, 2 * kFullWaitMs);
    double longest = 0;
    for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
        longest = std::max(longest, msSince(start));
    }
    EXPECT_LT(longest, kFullWaitMs) << "polling a silent device must stay quick";

    ASSERT_TRUE(sim->command("silent off"));
    ASSERT_TRUE(sim->command("pos 9"));
    expectBackWithinTwoPolls(h, std::chrono::milliseconds(0), 9);
    EXPECT_EQ(readSerial(h), kSerial);
}

TEST_F(Timing, SlowDeviceIsWaitedForWithinTheTimeout)
{
    auto sim = startSim({"--delay", "60"});
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    const auto start = Clock::now();
    EXPECT_EQ(getHolePos(h), kPosition);
    EXPECT_GE(msSince(start), 59);
}

// A device that needs tens of milliseconds per answer (as USB adapters do) must
// come back once a fault stops: the short wait meant for a silent device must not
// keep cutting off its answers.
class SlowDevice : public Timing, public ::testing::WithParamInterface<int>
{
};

TEST_P(SlowDevice, RecoversWithinTwoPollsAfterSilence)
{
    constexpr auto kPollInterval = std::chrono::milliseconds(100);
    const std::chrono::milliseconds delay(GetParam());
    auto sim = startSim({"--delay", std::to_string(GetParam())});
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim->command("silent on"));
    EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
    double longest = 0;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(kPollInterval);
        const auto start = Clock::now();
        EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
        longest = std::max(longest, msSince(start));
    }
    EXPECT_LT(longest, kFullWaitMs) << "polling a silent device must stay quick";

    // The first poll's short wait is too short for this device; the second
    // poll must not be cut short again.
    ASSERT_TRUE(sim->command("silent off"));
    ASSERT_TRUE(sim->command("pos 9"));
    expectBackWithinTwoPolls(h, delay, 9);
    // From then on every poll gets its answer.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(kPollInterval);
        EXPECT_EQ(getHolePos(h), 9);
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, SlowDevice, ::testing::Values(30, 60),
    [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "ms"; });

// A reply that comes after its request timed out must not be taken as the
// answer to the next request.
TEST_F(Timing, LateReplyIsNeverTakenForTheNextOne)
{
    // Late by a quarter of the wait; the simulator sends its answers in the
    // order of the requests, so the next request's answer, due a quarter of the
    // wait after it, comes behind the late one and well inside its own wait.
    constexpr int kLateMs = VESK_ANSWER_TIMEOUT_MS + VESK_ANSWER_TIMEOUT_MS / 4;
    constexpr int kNextMs = VESK_ANSWER_TIMEOUT_MS / 4;
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim->command("delay " + std::to_string(kLateMs)));
    EXPECT_EQ(readSerial(h), "error " + std::to_string(VESK_E_TIMEOUT));
    ASSERT_TRUE(sim->command("serial FRESH-2"));
    ASSERT_TRUE(sim->command("delay " + std::to_string(kNextMs)));
    // The old answer (old serial number) arrives while this call waits for its own.
    EXPECT_EQ(readSerial(h), "FRESH-2");
    ASSERT_TRUE(sim->command("delay 0"));
    EXPECT_EQ(getHolePos(h), kPosition);
}

TEST_F(Library, NoiseBetweenFramesIsSkipped)
{
    auto sim = startSim({"--garbage"});
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0) << veskErrorText(h);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(getHolePos(h), kPosition) << "call " << i;
    EXPECT_EQ(readSerial(h), kSerial);
}

TEST_F(Timing, DamagedAnswersFailCleanlyAndRecover)
{
    struct Case
    {
        const char *fault;
        std::set<int32_t> allowed;
    } cases[] = {
        {"corrupt", {VESK_E_PROTOCOL, VESK_E_TIMEOUT}},
        {"drop", {VESK_E_PROTOCOL, VESK_E_TIMEOUT}},
    };
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim->command(std::string(c.fault) + " 1"));
        char buf[64];
        const int32_t r = getSerialNumber(h, buf, sizeof buf);
        EXPECT_TRUE(c.allowed.count(r)) << r;
        EXPECT_STREQ(buf, "");
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            EXPECT_TRUE(c.allowed.count(getHolePos(h)));
            EXPECT_LT(msSince(start), kFullWaitMs);
        }
        ASSERT_TRUE(sim->command(std::string(c.fault) + " 0"));
        expectBackWithinTwoPolls(h, std::chrono::milliseconds(0), kPosition);
        EXPECT_EQ(readSerial(h), kSerial);
    }
}

TEST_F(Timing, MixedFaultsNeverGiveAWrongAnswer)
{
    auto sim = startSim({"--garbage", "--drop", "0.2", "--corrupt", "0.2"});
    DeviceHandle h = 0;
    for (int i = 0; i < 10 && h <= 0; ++i)
        h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    int good = 0;
    for (int i = 0; i < 100; ++i) {
        const auto start = Clock::now();
        const int32_t r = getHolePos(h);
        EXPECT_LT(msSince(start), 2 * kFullWaitMs) << "no call waits two answer timeouts";
        if (r >= 0) {
            EXPECT_EQ(r, kPosition);
            ++good;
        } else {
            EXPECT_TRUE(r == VESK_E_TIMEOUT || r == VESK_E_PROTOCOL) << r;
        }
    }
    EXPECT_GT(good, 20);
}

TEST_F(Timing, UnplugEndsWithDeviceGoneOnce)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(sim->command("unplug"));
    auto start = Clock::now();
    EXPECT_EQ(getHolePos(h), VESK_E_GONE);
    EXPECT_LT(msSince(start), kFullWaitMs) << "a pulled device is no silent one";
    // Later calls answer at once without touching the port again: together
    // they take less than the shortest wait of each.
    constexpr int kCalls = 200;
    char buf[64];
    start = Clock::now();
    for (int i = 0; i < kCalls / 2; ++i) {
        EXPECT_EQ(getHolePos(h), VESK_E_GONE);
        EXPECT_EQ(getSerialNumber(h, buf, sizeof buf), VESK_E_GONE);
    }
    EXPECT_LT(msSince(start), kCalls * VESK_QUICK_TIMEOUT_MS);
    EXPECT_EQ(closeSerial(h), VESK_OK);

    // Plugged in again it is a new device behind a new handle.
    ASSERT_TRUE(sim->command("plug"));
    const DeviceHandle again = openTracked(sim->name());
    EXPECT_GT(again, h);
    EXPECT_EQ(getHolePos(again), kPosition);
}

TEST_F(Timing, UnplugDuringACallEndsIt)
{
    auto sim = startSim();
    const DeviceHandle h = openTracked(sim->name());
    ASSERT_GT(h, 0);
    // Not a word from the device: only the unplug can end the call before its timeout.
    ASSERT_TRUE(sim->command("silent on"));
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(VESK_ANSWER_TIMEOUT_MS / 5));
        sim->command("unplug");
    });
    const auto start = Clock::now();
    const int32_t r = getHolePos(h);
    const double took = msSince(start);
    puller.join();
    EXPECT_EQ(r, VESK_E_GONE);
    EXPECT_LT(took, kFullWaitMs) << "must end at the unplug, not at the timeout";
}

// ---- Test fixtures ---------------------------------------------------------

TEST_F(Library, SimulatorEndsWithATestThatCrashes)
{
    // A stand-in for a crashing test: starts a simulator and dies without any
    // clean-up, after telling us the simulator's process id.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t test = fork();
    if (test == 0) {
        SimProcess sim;
        const pid_t pid = sim.started() ? sim.pid() : -1;
        [[maybe_unused]] ssize_t w = write(report[1], &pid, sizeof pid);
        _exit(0);
    }
    close(report[1]);
    pid_t sim = -1;
    ASSERT_EQ(read(report[0], &sim, sizeof sim), ssize_t(sizeof sim));
    close(report[0]);
    waitpid(test, nullptr, 0);
    ASSERT_GT(sim, 0);

    // Running means present and not a zombie waiting to be reaped.
    auto running = [sim] {
        std::ifstream stat("/proc/" + std::to_string(sim) + "/stat");
        std::string pid, name, state;
        return bool(stat >> pid >> name >> state) && state != "Z" && state != "X";
    };
    const auto start = Clock::now();
    while (running() && msSince(start) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool left = running();
    if (left)
        kill(sim, SIGKILL);
    EXPECT_FALSE(left) << "the simulator outlived its test";
    // It ended cleanly, taking its port with it.
    EXPECT_EQ(listed().find("sim0"), std::string::npos);
}

// ---- Error texts -----------------------------------------------------------

TEST(ErrorText, EveryCodeHasItsOwnText)
{
    std::set<std::string> texts;
    for (int32_t code = VESK_E_FRAME_IN_VALUE; code <= VESK_E_BAD_ARGUMENT; ++code) {
        const char *text = veskErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(texts.insert(text).second) << "duplicate text for " << code;
    }
    EXPECT_EQ(texts.count(veskErrorText(-999)), 0u);
    EXPECT_EQ(texts.count(veskErrorText(VESK_OK)), 0u);
}
