// vesk-devsim --replay against the library, on a trace written here: the
// recorded session's sequence numbers are not the live ones, one answer came
// late, one with noise, one damaged, and the device was unplugged and back.
#include "protocol.h"
#include "simprocess.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace vesktest;
using Clock = std::chrono::steady_clock;

namespace {

// How long the port may take to come back after the replay pulled it.
constexpr auto kReplugWait = std::chrono::seconds(3);
// The host's pause between the late answer's timeout and its next request.
constexpr auto kPause = std::chrono::milliseconds(300);

// Writes a trace as the library does, with only what the replay reads of it.
class TraceWriter
{
public:
    explicit TraceWriter(const std::string &path)
        : m_out(path)
    {
    }

    void line(const std::string &handle, const std::string &event, const std::string &details)
    {
        m_out << (m_micros += 1000) << ' ' << handle << " fix " << event;
        if (!details.empty())
            m_out << ' ' << details;
        m_out << '\n';
    }
    void wait(long ms) { m_micros += ms * 1000; }

    // "seq=N (what it means) [bytes]"
    static std::string frame(uint8_t seq, uint8_t cmd, const std::string &payload = {})
    {
        uint8_t bytes[vesk::kMaxFrame];
        const size_t size = vesk::encodeFrame(
            seq, cmd, reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), bytes);
        std::string out = "seq=" + std::to_string(seq) + " meaning [";
        char hex[4];
        for (size_t i = 0; i < size; ++i) {
            std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", bytes[i]);
            out += hex;
        }
        return out + ']';
    }

private:
    std::ofstream m_out;
    long long m_micros = 5000000;
};

std::string position(int value) { return std::string {char(value >> 8), char(value & 0xFF)}; }

TEST(Replay, answersAsTheTraceWithLiveSequenceNumbers)
{
    PortDir dir;
    const std::string trace = dir.entry("session.trace");
    {
        using vesk::kReplyFlag;
        TraceWriter t(trace);
        t.line("-", "open", "/dev/pts/9");
        t.line("-", "tx", TraceWriter::frame(40, vesk::kCmdIdentify));
        t.line("-", "rx",
            TraceWriter::frame(
                40, vesk::kCmdIdentify | kReplyFlag, std::string("VESK\x01\x00\x08", 7)));
        t.line("3", "result", "openSerial 3 success");
        // An answer that came after the wait: late even when played at once.
        t.line("3", "tx", TraceWriter::frame(41, vesk::kCmdPosition));
        t.wait(200);
        t.line("3", "timeout", "seq=41 after 200 ms");
        t.wait(300);
        t.line("3", "skip",
            "late " + TraceWriter::frame(41, vesk::kCmdPosition | kReplyFlag, position(7)));
        // Requests that wait the full time from here on: whether the replay
        // keeps within the short wait of a stalled device depends on the load.
        t.line("3", "tx", TraceWriter::frame(42, vesk::kCmdVersion));
        t.line("3", "resync", "dropped=9 damaged=0");
        t.line("3", "rx", TraceWriter::frame(42, vesk::kCmdVersion | kReplyFlag, "FW-R"));
        t.line("3", "tx", TraceWriter::frame(43, vesk::kCmdSerial));
        t.line("3", "resync", "dropped=8 damaged=1");
        t.line("3", "bad-answer", "seq=43");
        t.line("3", "tx", TraceWriter::frame(44, vesk::kCmdVersion));
        t.line("3", "rx", TraceWriter::frame(44, vesk::kCmdVersion | kReplyFlag, "FW-S"));
        t.line("3", "tx", TraceWriter::frame(45, vesk::kCmdPosition));
        t.line("3", "rx", TraceWriter::frame(45, vesk::kCmdPosition | kReplyFlag, position(8)));
        t.line("3", "tx", TraceWriter::frame(46, vesk::kCmdPosition));
        t.line("3", "gone", "");
        t.line("3", "close", "");
        t.wait(2000);
        t.line("-", "open", "/dev/pts/9");
        t.line("-", "tx", TraceWriter::frame(1, vesk::kCmdIdentify));
        t.line("-", "rx",
            TraceWriter::frame(
                1, vesk::kCmdIdentify | kReplyFlag, std::string("VESK\x01\x00\x08", 7)));
    }

    SimProcess sim({"--name", "fix", "--replay", trace, "--speed", "0"});
    ASSERT_TRUE(sim.started());
    const DeviceHandle h = openSerial("fix");
    ASSERT_GT(h, 0);
    EXPECT_EQ(getHolePos(h), VESK_E_TIMEOUT);
    std::this_thread::sleep_for(kPause);
    // The late 7 is skipped; the next request's own answer counts.
    char text[64] = {};
    EXPECT_EQ(getDeviceSoftVersion(h, text, sizeof text), VESK_OK);
    EXPECT_STREQ(text, "FW-R");
    EXPECT_EQ(getSerialNumber(h, text, sizeof text), VESK_E_PROTOCOL);
    EXPECT_EQ(getDeviceSoftVersion(h, text, sizeof text), VESK_OK);
    EXPECT_STREQ(text, "FW-S");
    EXPECT_EQ(getHolePos(h), 8);
    EXPECT_EQ(getHolePos(h), VESK_E_GONE);
    EXPECT_EQ(closeSerial(h), VESK_OK);

    // The trace goes on with the port back.
    const auto deadline = Clock::now() + kReplugWait;
    while (access(dir.entry("fix").c_str(), F_OK) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const DeviceHandle again = openSerial("fix");
    EXPECT_GT(again, 0);
    if (again > 0)
        closeSerial(again);
}

} // namespace
