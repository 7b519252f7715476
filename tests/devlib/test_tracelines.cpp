// The trace's vocabulary: every event the library writes is documented and is
// read back by the simulator as written; the system's reason for a failure
// reaches the failure and result lines.
#include "errortext.h"
#include "oserror.h"
#include "protocol.h"
#include "trace.h"
#include "traceevent.h"
#include "tracereader.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace vesk;

namespace {

// Sets just the sequence number, command, length and payload. The length is kept in one byte and
// the copy has no bound of its own, so a caller must pass a payload that fits the frame's array.
Frame makeFrame(uint8_t seq, uint8_t cmd, const std::string &payload)
{
    Frame frame;
    frame.seq = seq;
    frame.cmd = cmd;
    frame.len = uint8_t(payload.size());
    std::memcpy(frame.payload, payload.data(), payload.size());
    return frame;
}

// Details of each event as the library writes them. An event missing here
// fails the round trip, so a new event cannot go unread by the simulator.
std::map<TraceEvent, std::vector<std::string>> sampleDetails()
{
    const Frame request = makeFrame(7, kCmdPosition, "");
    // The explicit length 2 matters: built from the literal alone, the string would end at the
    // leading zero byte and the answer would carry no payload.
    const Frame answer = makeFrame(7, kCmdPosition | kReplyFlag, std::string("\x00\x04", 2));
    // The space, the quotes and the control byte 0x01 make the text form of this payload hard to
    // split, so the round trip also covers how such characters are written and read.
    const Frame serial = makeFrame(9, kCmdSerial | kReplyFlag, "VS \"1\"\x01");
    // Resync comes in both forms: three dropped bytes listed in full as six hex digits, and 300 of
    // which two are shown before the dots. Gone is tried with and without a system error.
    return {
        {TraceEvent::Open, {"/dev/pts/3"}},
        {TraceEvent::Tx, {describeFrame(request)}},
        {TraceEvent::Rx, {describeFrame(answer), describeFrame(serial)}},
        {TraceEvent::Skip,
            {std::string(kSkipLate) + ' ' + describeFrame(answer),
                std::string(kSkipUnrelated) + ' ' + describeFrame(serial)}},
        {TraceEvent::Resync,
            {"dropped=3 damaged=0 bytes=00ff13", "dropped=300 damaged=1 bytes=a501..."}},
        {TraceEvent::Timeout, {"seq=7 after 200 ms"}},
        {TraceEvent::BadAnswer, {"seq=7"}},
        {TraceEvent::Gone, {"", describeOsError(EIO)}},
        {TraceEvent::HandshakeFailed, {"-5 no VESK device answers on this port"}},
        {TraceEvent::Close, {""}},
        {TraceEvent::Result,
            {describeResult("getHolePos", 4), describeResult("getHolePos", VESK_E_GONE, EIO)}},
    };
}

TEST(TraceLines, everyEventIsReadBackAsWritten)
{
    const auto samples = sampleDetails();
    for (const TraceEventName &entry : kTraceEvents) {
        // Copied out here because the parsed entry declared in the inner loop hides the loop's own
        // entry.
        const TraceEvent event = entry.event;
        const auto found = samples.find(event);
        ASSERT_NE(found, samples.end()) << "no sample line for " << traceEventName(event);
        for (const std::string &details : found->second) {
            // The space in the port name would split the field if written raw; the reader must
            // still give back "my port".
            std::string line = formatTraceLine(123456, 2, "my port", event, details);
            ASSERT_EQ(line.back(), '\n');
            line.pop_back();
            devsim::TraceEntry entry;
            ASSERT_TRUE(devsim::parseTraceLine(line, entry)) << line;
            EXPECT_EQ(entry.event, event) << line;
            EXPECT_EQ(entry.micros, 123456);
            EXPECT_EQ(entry.port, "my port");
            if (event == TraceEvent::Tx || event == TraceEvent::Rx || event == TraceEvent::Skip) {
                // Skip details start with a reason word, so the comparison begins at "seq="; for
                // Tx and Rx nothing comes before it. Describing the parsed frame again must give
                // the same text.
                EXPECT_EQ(describeFrame(entry.frame), details.substr(details.find("seq="))) << line;
            }
        }
    }
}

TEST(TraceLines, namesAreDistinctAndKnownOnlyAsWritten)
{
    // Remembers the names met so far; emplace reports false when a name is already a key.
    std::map<std::string, TraceEvent> seen;
    for (const TraceEventName &entry : kTraceEvents) {
        const TraceEvent event = entry.event;
        const std::string name = traceEventName(event);
        EXPECT_TRUE(seen.emplace(name, event).second) << name << " names two events";
        TraceEvent parsed = TraceEvent::Open;
        EXPECT_TRUE(traceEventFromName(name, parsed));
        EXPECT_EQ(parsed, event);
    }
    TraceEvent parsed = TraceEvent::Open;
    // Near misses: wrong case, a trailing space, a skip reason in place of an event, and a known
    // name with a digit added. The match must be exact.
    for (const char *other : {"", "TX", "timeout ", "late", "result2"})
        EXPECT_FALSE(traceEventFromName(other, parsed)) << other;
}

TEST(TraceLines, everyEventIsDocumented)
{
    std::ifstream in(VESK_SOURCE_DIR "/docs/trace.md");
    ASSERT_TRUE(in) << "cannot read docs/trace.md";
    std::stringstream text;
    text << in.rdbuf();
    for (const TraceEventName &entry : kTraceEvents) {
        // The backticks and bars make the search match a whole table cell, as in "| `tx` |", so a
        // mention in running text does not count as documentation.
        const std::string row = std::string("| `") + entry.name + "` |";
        EXPECT_NE(text.str().find(row), std::string::npos)
            << "docs/trace.md has no row for " << entry.name;
    }
}

// The system's error, the library's code for it, and how the trace names it.
struct OsErrorCase
{
    int osError;
    bool opening; // while finding or opening a port, else on an open port
    int code;
    const char *named;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of OsErrorCase;
// failures then show a name such as EIO(5).
void PrintTo(const OsErrorCase &c, std::ostream *os) { *os << c.named; }

class OsErrors : public ::testing::TestWithParam<OsErrorCase>
{
};

TEST_P(OsErrors, keepTheSystemsReasonOnTheResultLine)
{
    const OsErrorCase &c = GetParam();
    const int code = c.opening ? openErrorToCode(c.osError) : ioErrorToCode(c.osError);
    EXPECT_EQ(code, c.code);
    // Starts at 0, which none of the cases uses, so the check below passes only if the call stored
    // the error.
    int kept = 0;
    EXPECT_EQ(c.opening ? openFailed(c.osError, kept) : ioFailed(c.osError, kept), c.code);
    EXPECT_EQ(kept, c.osError);

    std::string line = formatTraceLine(
        1, 1, "sim0", TraceEvent::Result, describeResult("getHolePos", code, kept));
    line.pop_back();
    // For EIO the line ends in " os=EIO(5)", after the library's code and its text.
    const std::string expected = "1 1 sim0 result getHolePos " + std::to_string(c.code) + ' '
        + errorText(c.code) + " os=" + c.named;
    EXPECT_EQ(line, expected);
}

// The numbers in the names are Linux's errno values, for example 40 for ELOOP, and may differ on
// other systems.
INSTANTIATE_TEST_SUITE_P(Linux, OsErrors,
    ::testing::Values(OsErrorCase {ENOENT, true, VESK_E_NO_SUCH_PORT, "ENOENT(2)"},
        OsErrorCase {EACCES, true, VESK_E_PERMISSION, "EACCES(13)"},
        OsErrorCase {EBUSY, true, VESK_E_BUSY, "EBUSY(16)"},
        OsErrorCase {ELOOP, true, VESK_E_BAD_ARGUMENT, "ELOOP(40)"},
        OsErrorCase {ENOMEM, true, VESK_E_SYSTEM, "ENOMEM(12)"},
        OsErrorCase {EIO, false, VESK_E_GONE, "EIO(5)"},
        OsErrorCase {ENXIO, false, VESK_E_GONE, "ENXIO(6)"},
        OsErrorCase {EBADF, false, VESK_E_SYSTEM, "EBADF(9)"}));

// An error of 0 means the system gave no reason: its description is empty and the result line ends
// after the error text, with no "os=" part.
TEST(OsErrorsNone, leaveTheLinesAsTheyWere)
{
    EXPECT_EQ(describeOsError(0), "");
    EXPECT_EQ(describeResult("getHolePos", VESK_E_TIMEOUT, 0),
        std::string("getHolePos ") + std::to_string(VESK_E_TIMEOUT) + ' '
            + errorText(VESK_E_TIMEOUT));
}

} // namespace
