// The support trace (VESK_TRACE) of a session with the simulator, checked line
// by line against the frames that went over the line.
#include "devicereply.h"
#include "protocol.h"
#include "simprocess.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesktest;

namespace {

// Small, so a test can fill it; the library takes it from the environment at
// its first call, which is why it is set before main.
constexpr int kTraceMax = 64 * 1024;

// Defined ahead of g_traceSet, whose initializer fills it, and of g_removeTraces, whose destructor
// reads it. Objects in one file are built in the order they stand and destroyed in reverse, so
// moving this below either would break start-up or clean-up.
std::string g_tracePath;

// The process id keeps test programs running at the same time out of each other's trace. An id can
// come round again, so both generations an earlier process may have left are deleted first. The
// tests assert the flag this returns.
const bool g_traceSet = [] {
    g_tracePath = "/tmp/vesk-trace-test-" + std::to_string(getpid()) + ".log";
    std::remove(g_tracePath.c_str());
    std::remove((g_tracePath + ".1").c_str());
    // The last argument lets these values replace any VESK_TRACE setting the caller's shell
    // already has.
    setenv("VESK_TRACE", g_tracePath.c_str(), 1);
    setenv("VESK_TRACE_MAX", std::to_string(kTraceMax).c_str(), 1);
    return true;
}();

// The traces go with the process that wrote them.
struct RemoveTraces
{
    ~RemoveTraces()
    {
        if (!g_tracePath.empty()) {
            std::remove(g_tracePath.c_str());
            std::remove((g_tracePath + ".1").c_str());
        }
    }
} g_removeTraces;

// A missing file gives -1, which no real size can be, so a check for a lower bound fails on it
// just as on a file that is too short.
off_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string hex(const uint8_t *data, size_t size)
{
    std::string out;
    // Room for the longest piece: a space, two digits and the terminating zero.
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", data[i]);
        out += byte;
    }
    return out;
}

// A frame as the trace must show it: sequence, command, meaning, bytes.
std::string frame(uint8_t seq, uint8_t cmd, const std::string &payload, const std::string &meaning)
{
    uint8_t bytes[vesk::kMaxFrame];
    const size_t size = vesk::encodeFrame(
        seq, cmd, reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), bytes);
    // Indexed by the command without its reply bit: 0x82 & 0x7F is 2, so a reply to command 2
    // reads "position-reply". The low seven bits must stay within 0 to 5, since nothing checks
    // them against the table.
    static const char *const kNames[]
        = {"", "identify", "position", "version", "serial", "write-serial"};
    std::string text = "seq=" + std::to_string(seq) + ' ' + kNames[cmd & 0x7F];
    if (cmd & vesk::kReplyFlag)
        text += "-reply";
    // The space belongs to the meaning, so a frame without one has a single space before its
    // bracket, as in "seq=2 position [...]".
    if (!meaning.empty())
        text += ' ' + meaning;
    return text + " [" + hex(bytes, size) + ']';
}

// One trace line, split into its fixed fields.
struct Line
{
    unsigned long long micros = 0;
    // The handle stays text because a line written without one has "-" in that field.
    std::string handle, port, event, details;
};

// The first four fields end at white space, while details takes the rest of the line with its
// inner spaces. A line that stops after its event, as "close" does, leaves details empty because
// nothing is left to read.
Line parse(const std::string &text)
{
    Line line;
    std::istringstream in(text);
    in >> line.micros >> line.handle >> line.port >> line.event;
    std::getline(in >> std::ws, line.details);
    return line;
}

// Each test gets a new port directory, but all of them write to the one trace file of the process.
// A test that checks its own lines therefore notes the line count before its session and starts
// there.
class Trace : public ::testing::Test
{
protected:
    PortDir m_dir;
};

// A device on a pseudo-terminal of the test's own that sends `before` in
// front of its answer to a position request, in the same write.
class NoisyDevice
{
public:
    NoisyDevice(const std::string &link, std::vector<uint8_t> before)
        : m_before(std::move(before))
    {
        // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0
            || symlink(ptsname(m_master), link.c_str()) != 0)
            return;
        // Started last, when the descriptor and the link are both in place. Any earlier failure
        // returns without a thread, and that is how started() tells the two apart.
        m_thread = std::thread([this] { run(); });
    }
    ~NoisyDevice()
    {
        // The order matters: the thread uses m_master until it ends, so it is joined before the
        // descriptor is closed. Its poll wakes every 20 ms, which bounds how long an idle thread
        // takes to see the flag.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_master >= 0)
            close(m_master);
    }
    bool started() const { return m_thread.joinable(); }

private:
    void run()
    {
        // Lives outside the loop, so a request split over two reads can still be completed.
        vesk::FrameDecoder decoder;
        uint8_t buf[256];
        while (!m_stop) {
            pollfd p = {m_master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            // One read may hold several requests or part of one. Each pass hands the decoder what
            // is left and moves on by the count it took, so the loop relies on decode taking at
            // least one byte.
            for (size_t used = 0; used < size_t(n);) {
                vesk::Frame request;
                bool got = false;
                used += decoder.decode(buf + used, size_t(n) - used, request, got);
                if (got)
                    answer(request);
            }
        }
    }
    void answer(const vesk::Frame &request)
    {
        uint8_t frame[vesk::kMaxFrame];
        const size_t size = encodeDeviceReply(request, 5, frame);
        std::vector<uint8_t> out;
        // The handshake is answered without noise, so openSerial succeeds and all the bytes to be
        // thrown away come with the position reply.
        if (request.cmd == vesk::kCmdPosition)
            out = m_before;
        out.insert(out.end(), frame, frame + size);
        if (write(m_master, out.data(), out.size()) != ssize_t(out.size()))
            ADD_FAILURE() << "the device's answer did not go out whole";
    }

    int m_master = -1;
    std::vector<uint8_t> m_before;
    // Set by the test's thread and read by the device's, hence atomic.
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

} // namespace

TEST_F(Trace, ShowsEveryFrameAndResultOfASession)
{
    ASSERT_TRUE(g_traceSet);
    SimProcess sim(
        {"--name", "traced", "--position", "5", "--firmware", "2.0 beta", "--serial", "SN-1"});
    ASSERT_TRUE(sim.started());
    char link[256] = {};
    // readlink adds no terminating zero; the zeroed array, with its last byte held back, supplies
    // it. The target is what the "open" line must show.
    ASSERT_GT(readlink(m_dir.entry("traced").c_str(), link, sizeof link - 1), 0);
    // An index into the file stays valid only while the file is not rotated, so the test that
    // fills the trace to its cap comes last in this suite.
    const size_t before = readLines(g_tracePath).size();

    const DeviceHandle h = openSerial("traced");
    ASSERT_GT(h, 0) << veskErrorText(h);
    EXPECT_EQ(getHolePos(h), 5);
    char buf[64];
    EXPECT_EQ(getDeviceSoftVersion(h, buf, sizeof buf), VESK_OK);
    // Two bytes cannot hold "SN-1", but the request has been answered by then, so the trace still
    // shows both frames before the error.
    EXPECT_EQ(getSerialNumber(h, buf, 2), VESK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(writeDevSerial(h, "SN-2", 4), VESK_OK);
    ASSERT_TRUE(sim.command("silent on"));
    EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
    EXPECT_EQ(closeSerial(h), VESK_OK);
    EXPECT_EQ(getHolePos(h), VESK_E_BAD_HANDLE);

    const std::string H = std::to_string(h);
    // The length is spelled out because the payload holds a zero byte, where a plain literal would
    // end: four letters plus three bytes make 7. The position payload below needs its 2 for the
    // same reason.
    const std::string identify("VESK\x01\x00\x08", 7);
    // Sequence numbers run from 1 for the handshake to 6 for the unanswered poll. Closing, and the
    // call on the closed handle, send no frame. The handle is "-" until openSerial has one to
    // give, and the port is "-" once the handle no longer belongs to one.
    const std::vector<Line> expected = {
        {0, "-", "traced", "open", link},
        {0, "-", "traced", "tx", frame(1, 0x01, "", "")},
        {0, "-", "traced", "rx", frame(1, 0x81, identify, "\"VESK\" version=1 holes=8")},
        {0, H, "traced", "result", "openSerial " + H + " success"},
        {0, H, "traced", "tx", frame(2, 0x02, "", "")},
        {0, H, "traced", "rx", frame(2, 0x82, std::string("\0\x05", 2), "position=5")},
        {0, H, "traced", "result", "getHolePos 5 success"},
        {0, H, "traced", "tx", frame(3, 0x03, "", "")},
        {0, H, "traced", "rx", frame(3, 0x83, "2.0 beta", "\"2.0 beta\"")},
        {0, H, "traced", "result", "getDeviceSoftVersion 0 success"},
        {0, H, "traced", "tx", frame(4, 0x04, "", "")},
        {0, H, "traced", "rx", frame(4, 0x84, "SN-1", "\"SN-1\"")},
        {0, H, "traced", "result",
            "getSerialNumber -11 " + std::string(veskErrorText(VESK_E_BUFFER_TOO_SMALL))},
        {0, H, "traced", "tx", frame(5, 0x05, "SN-2", "\"SN-2\"")},
        {0, H, "traced", "rx", frame(5, 0x85, "SN-2", "\"SN-2\"")},
        {0, H, "traced", "result", "writeDevSerial 0 success"},
        {0, H, "traced", "tx", frame(6, 0x02, "", "")},
        {0, H, "traced", "timeout", "seq=6 after 200 ms"},
        {0, H, "traced", "result", "getHolePos -6 " + std::string(veskErrorText(VESK_E_TIMEOUT))},
        {0, H, "traced", "close", ""},
        {0, H, "traced", "result", "closeSerial 0 success"},
        {0, H, "-", "result", "getHolePos -10 " + std::string(veskErrorText(VESK_E_BAD_HANDLE))},
    };

    const std::vector<std::string> lines = readLines(g_tracePath);
    // The exact count also catches an extra line, and keeps the indexing below within the file.
    ASSERT_EQ(lines.size() - before, expected.size());
    unsigned long long last = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(lines[before + i]);
        const Line got = parse(lines[before + i]);
        EXPECT_GE(got.micros, last); // monotonic
        last = got.micros;
        EXPECT_EQ(got.handle, expected[i].handle);
        EXPECT_EQ(got.port, expected[i].port);
        EXPECT_EQ(got.event, expected[i].event);
        EXPECT_EQ(got.details, expected[i].details);
    }
}

// A failure the system gave a reason for ends its line with that reason; one
// the library found itself has none.
TEST_F(Trace, FailuresCarryTheSystemsReason)
{
    ASSERT_TRUE(g_traceSet);
    const std::string file = m_dir.entry("plain-file");
    std::ofstream(file) << "not a port\n";
    // Both cases return the same code, so the reason at the end of the line is all that differs.
    const struct
    {
        std::string port;
        int32_t code;
        const char *reason;
    } cases[] = {
        {m_dir.entry("missing"), VESK_E_NO_SUCH_PORT, " os=ENOENT(2)"},
        {file, VESK_E_NO_SUCH_PORT, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(openSerial(c.port.c_str()), c.code);
        const std::vector<std::string> lines = readLines(g_tracePath);
        ASSERT_FALSE(lines.empty());
        const Line last = parse(lines.back());
        EXPECT_EQ(last.event, "result");
        // Each reason brings its own leading space, so the empty one also proves that nothing
        // trails the error text.
        EXPECT_EQ(last.details,
            "openSerial " + std::to_string(c.code) + ' ' + veskErrorText(c.code) + c.reason);
    }
}

// The bytes the library threw away before an answer are in its resync lines,
// exactly and in order, behind the counts.
TEST_F(Trace, ResyncLinesCarryTheBytesThrownAway)
{
    ASSERT_TRUE(g_traceSet);
    uint8_t damaged[vesk::kMaxFrame];
    const uint8_t value[] = {0x12, 0x34};
    const size_t damagedSize = vesk::encodeFrame(7, 0x82, value, sizeof value, damaged);
    // One flipped bit in the last byte leaves the start, command and length intact, so the decoder
    // takes it for a frame and then rejects it.
    damaged[damagedSize - 1] ^= 0x01;
    std::vector<uint8_t> before = {0x00, 0x13, 0x7f};
    // The damaged frame's own start byte lands at index 3, which is why the count below begins at
    // index 4.
    before.insert(before.end(), damaged, damaged + damagedSize);
    // A start byte inside would make the damaged frame count other than once.
    ASSERT_EQ(std::count(before.begin() + 4, before.end(), vesk::kFrameStart), 0);

    NoisyDevice device(m_dir.entry("noisy"), before);
    ASSERT_TRUE(device.started());
    const size_t start = readLines(g_tracePath).size();
    const DeviceHandle h = openSerial("noisy");
    ASSERT_GT(h, 0) << veskErrorText(h);
    EXPECT_EQ(getHolePos(h), 5);
    EXPECT_EQ(closeSerial(h), VESK_OK);

    // The noise may come in more than one read, each with a line of its own.
    const std::vector<std::string> lines = readLines(g_tracePath);
    unsigned long dropped = 0;
    unsigned long bad = 0;
    std::string bytes;
    for (size_t i = start; i < lines.size(); ++i) {
        const Line line = parse(lines[i]);
        if (line.port != "noisy" || line.event != "resync")
            continue;
        SCOPED_TRACE(lines[i]);
        unsigned long n = 0, m = 0;
        char hex[160] = {};
        // The width of 150 leaves room in the 160-byte array for the terminating zero. All three
        // fields must convert, or the sums below would miss a line.
        ASSERT_EQ(
            std::sscanf(line.details.c_str(), "dropped=%lu damaged=%lu bytes=%150s", &n, &m, hex),
            3);
        dropped += n;
        bad += m;
        bytes += hex;
    }
    std::string expected;
    for (const uint8_t b : before) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", b);
        expected += byte;
    }
    // Three stray bytes and an 8-byte frame make 11, whether they were reported in one line or
    // several.
    EXPECT_EQ(dropped, before.size());
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(bytes, expected);
}

// A long trace is cut at the cap into the file and one older generation, each
// holding whole lines only.
TEST_F(Trace, RotatesOnceAtTheCap)
{
    ASSERT_TRUE(g_traceSet);
    // No position is given here, and the polls below expect 1.
    SimProcess sim({"--name", "rotated"});
    ASSERT_TRUE(sim.started());
    const DeviceHandle h = openSerial("rotated");
    ASSERT_GT(h, 0) << veskErrorText(h);
    // Each poll adds three lines of about 80 bytes: well past two caps.
    for (int i = 0; i < 2 * kTraceMax / 200; ++i)
        ASSERT_EQ(getHolePos(h), 1);
    closeSerial(h);

    // The loop makes 131072 / 200 = 655 polls, about 157,000 bytes at 240 each. Two files of at
    // most 65,536 bytes cannot hold that, so the oldest lines must be gone.
    const std::string older = g_tracePath + ".1";
    EXPECT_GT(fileSize(older), kTraceMax / 2);
    EXPECT_LE(fileSize(older), kTraceMax);
    EXPECT_LE(fileSize(g_tracePath), kTraceMax);
    for (const std::string &path : {older, g_tracePath}) {
        for (const std::string &text : readLines(path)) {
            // A line cut at its front does not start with a number and gives micros 0; one cut
            // short early has no event.
            const Line line = parse(text);
            EXPECT_GT(line.micros, 0u) << text;
            EXPECT_FALSE(line.event.empty()) << text;
        }
    }
    const std::vector<std::string> lines = readLines(g_tracePath);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(parse(lines.back()).details, "closeSerial 0 success");
}
