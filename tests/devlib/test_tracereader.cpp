// The simulator's reading of a trace and the replay plan made from it.
#include "replayplan.h"
#include "tracereader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace devsim;

namespace {

TEST(TraceReader, parsesOnlyTraceLines)
{
    const struct
    {
        const char *line;
        bool ok;
    } cases[] = {
        {"2230093452 - bench1 open /dev/pts/1", true},
        {"2230093514 - bench1 tx seq=1 identify [a5 01 01 00 c8 9d]", true},
        {"2230968320 1 bench1 resync dropped=4 damaged=0", true},
        {"2230968320 1 bench1 resync dropped=4 damaged=0 bytes=0013a57f", true},
        {"2230968320 1 bench1 resync dropped=300 damaged=0 bytes=0013...", true},
        {"2230968320 1 bench1 resync dropped=4 damaged=0 bytes=0013a57f later=1", true},
        {"2230700289 1 bench1 timeout seq=6 after 200 ms", true},
        {"2231095928 1 bench1 gone", true},
        {"2231379636 - nosuch result openSerial -2 no such serial port", true},
        // A bad CRC, a frame cut short, seq= not the frame's, no frame at all.
        {"2230093514 - bench1 tx seq=1 identify [a5 01 01 00 c8 9e]", false},
        {"2230093514 - bench1 tx seq=1 identify [a5 01 01 00 c8]", false},
        {"2230093514 - bench1 tx seq=2 identify [a5 01 01 00 c8 9d]", false},
        {"2230093514 - bench1 rx seq=1 identify-reply", false},
        {"2230968320 1 bench1 resync dropped=4", false},
        // Bytes that do not make the count, or are no hex.
        {"2230968320 1 bench1 resync dropped=4 damaged=0 bytes=0013", false},
        {"2230968320 1 bench1 resync dropped=2 damaged=0 bytes=0013...", false},
        {"2230968320 1 bench1 resync dropped=2 damaged=0 bytes=0x13", false},
        {"2230968320 1 bench1 resync dropped=2 damaged=0 bytes=001", false},
        {"2230968320 1 bench1 sneeze", false}, // an event we do not know
        {"22300x3452 - bench1 open /dev/pts/1", false},
        {"2230093452 - bench\\x2 open /dev/pts/1", false},
        {"2230093452 - bench1", false},
        {"", false},
    };
    for (const auto &c : cases) {
        TraceEntry entry;
        EXPECT_EQ(parseTraceLine(c.line, entry), c.ok) << c.line;
    }
}

TEST(TraceReader, readsPortNamesAndTextsAsWritten)
{
    TraceEntry entry;
    // A serial number with a space and brackets in it, on a port with a space.
    ASSERT_TRUE(parseTraceLine("7 1 my\\x20port rx seq=3 serial-reply \"[a b]\" "
                               "[a5 03 84 05 5b 61 20 62 5d 66 08]",
        entry));
    EXPECT_EQ(entry.port, "my port");
    EXPECT_EQ(entry.event, TraceEvent::Rx);
    EXPECT_EQ(entry.frame.seq, 3);
    EXPECT_EQ(entry.frame.cmd, 0x84);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(entry.frame.payload), entry.frame.len), "[a b]");
}

std::vector<TraceEntry> entries(const std::vector<std::string> &lines)
{
    std::vector<TraceEntry> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        TraceEntry e;
        EXPECT_TRUE(parseTraceLine(lines[i], e)) << lines[i];
        e.place = {0, uint32_t(i + 1)};
        out.push_back(e);
    }
    return out;
}

TEST(ReplayPlan, onePortsRequestsWithWhatFollowedThem)
{
    const auto trace = entries({
        "1000 - other tx seq=1 identify [a5 01 01 00 c8 9d]",
        "2000 - dev tx seq=6 position [a5 06 02 00 18 5e]",
        "202000 - dev timeout seq=6 after 200 ms",
        "203000 - dev tx seq=7 position [a5 07 02 00 2f 6e]",
        "208000 - dev timeout seq=7 after 5 ms",
        // Found before the next request: late for 6, after 7's wait.
        "308000 - dev skip late seq=6 position-reply position=4 [a5 06 82 02 00 04 c2 3d]",
        "308100 - dev tx seq=9 position [a5 09 02 00 34 6f]",
        "309100 - dev resync dropped=10 damaged=1",
        "311100 - dev rx seq=9 position-reply position=4 [a5 09 82 02 00 04 a7 c4]",
    });
    ReplayPlan plan;
    plan.files = {"t"};
    std::string error;
    ASSERT_FALSE(buildPlan(trace, "nosuch", plan, error));
    EXPECT_EQ(error, "the trace holds no request to port nosuch; it has: other dev");

    ASSERT_TRUE(buildPlan(trace, "dev", plan, error)) << error;
    ASSERT_EQ(plan.stepCount(), 3u);
    EXPECT_EQ(plan.where(plan.step(0).place), "t:2");
    EXPECT_TRUE(plan.step(0).sends.empty());
    // The late answer hangs on the request after which it came, carries the
    // sequence number of the one it answers, and waits out the host's wait.
    ASSERT_EQ(plan.step(1).sends.size(), 1u);
    const ReplaySend late = plan.step(1).sends[0];
    EXPECT_EQ(late.kind, ReplaySend::Reply);
    EXPECT_EQ(late.answers, 0);
    EXPECT_FALSE(late.scaled);
    EXPECT_EQ(late.delayUs, 5000 + 50000); // half the pause after the wait
    // Noise and a damaged frame making up the bytes thrown away, then the answer.
    ASSERT_EQ(plan.step(2).sends.size(), 3u);
    EXPECT_EQ(plan.step(2).sends[0].kind, ReplaySend::Noise);
    EXPECT_EQ(plan.step(2).sends[0].count, 4u);
    EXPECT_EQ(plan.step(2).sends[1].kind, ReplaySend::Damaged);
    EXPECT_EQ(plan.step(2).sends[1].count, 1u);
    EXPECT_EQ(plan.step(2).sends[2].delayUs, 3000);
    EXPECT_TRUE(plan.step(2).sends[2].scaled);

    ASSERT_TRUE(buildPlan(trace, "", plan, error));
    EXPECT_EQ(plan.port, "other"); // the first port asked anything
}

// A resync line with its bytes is sent as those bytes; one that has only the
// first of them sends stand-ins for the rest.
TEST(ReplayPlan, bytesThrownAwayAsRecorded)
{
    const auto trace = entries({
        "2000 - dev tx seq=6 position [a5 06 02 00 18 5e]",
        "3000 - dev resync dropped=3 damaged=0 bytes=00a513",
        "3100 - dev rx seq=6 position-reply position=4 [a5 06 82 02 00 04 c2 3d]",
        "4000 - dev tx seq=7 position [a5 07 02 00 2f 6e]",
        "5000 - dev resync dropped=20 damaged=1 bytes=0102...",
        "5100 - dev bad-answer seq=7",
        // The damaged frame went on in bytes the host held when it gave up.
        "6000 - dev tx seq=8 position [a5 08 02 00 03 5f]",
        "6100 - dev resync dropped=2 damaged=1 bytes=a587",
        "206100 - dev bad-answer seq=8",
        "207000 - dev tx seq=2 position [a5 02 02 00 c4 9e]",
        "207100 - dev resync dropped=2 damaged=1 bytes=a5db",
        "207200 - dev rx seq=2 position-reply position=5 [a5 02 82 02 00 05 5b 1a]",
    });
    ReplayPlan plan;
    std::string error;
    ASSERT_TRUE(buildPlan(trace, "dev", plan, error)) << error;
    ASSERT_EQ(plan.stepCount(), 4u);
    ASSERT_EQ(plan.step(0).sends.size(), 2u);
    EXPECT_EQ(plan.step(0).sends[0].kind, ReplaySend::Recorded);
    EXPECT_EQ(plan.step(0).sends[0].bytes, (std::vector<uint8_t> {0x00, 0xa5, 0x13}));
    EXPECT_EQ(plan.step(0).sends[0].delayUs, 1000);
    EXPECT_EQ(plan.step(0).sends[1].kind, ReplaySend::Reply);

    ASSERT_EQ(plan.step(1).sends.size(), 3u);
    EXPECT_EQ(plan.step(1).sends[0].kind, ReplaySend::Recorded);
    EXPECT_EQ(plan.step(1).sends[0].bytes, (std::vector<uint8_t> {0x01, 0x02}));
    EXPECT_EQ(plan.step(1).sends[1].kind, ReplaySend::Noise);
    EXPECT_EQ(plan.step(1).sends[1].count, 12u); // 18 left, 6 of them the damaged frame's
    EXPECT_EQ(plan.step(1).sends[2].kind, ReplaySend::Damaged);
    EXPECT_EQ(plan.step(1).sends[2].count, 1u);

    // Completed by bytes that start no frame, so the host counts it again.
    ASSERT_EQ(plan.step(2).sends.size(), 2u);
    EXPECT_EQ(plan.step(2).sends[0].bytes, (std::vector<uint8_t> {0xa5, 0x87}));
    EXPECT_EQ(plan.step(2).sends[1].kind, ReplaySend::Recorded);
    EXPECT_EQ(plan.step(2).sends[1].bytes, std::vector<uint8_t>(vesk::kMaxFrame - 2, 0x00));
    // A damaged frame that ends inside the valid answer behind it is whole.
    ASSERT_EQ(plan.step(3).sends.size(), 2u);
    EXPECT_EQ(plan.step(3).sends[0].bytes, (std::vector<uint8_t> {0xa5, 0xdb}));
    EXPECT_EQ(plan.step(3).sends[1].kind, ReplaySend::Reply);
}

// Messages name a command the program sent; one without a name shows its two hex digits.
struct NamedCommand
{
    uint8_t cmd;
    const char *name;
};

void PrintTo(const NamedCommand &c, std::ostream *os) { *os << c.name; }

class RequestName : public ::testing::TestWithParam<NamedCommand>
{
};

TEST_P(RequestName, namedOrInHex) { EXPECT_EQ(requestName(GetParam().cmd), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(Commands, RequestName,
    ::testing::Values(NamedCommand {vesk::kCmdWriteSerial, "write-serial"},
        NamedCommand {0x0b, "command 0x0b"}, NamedCommand {0xa6, "command 0xa6"},
        NamedCommand {0x00, "command 0x00"}));

} // namespace
