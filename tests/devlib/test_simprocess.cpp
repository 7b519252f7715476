// The tests' simulator driver against the simulator itself: what it takes for
// an acknowledgement, and how it fails, since every other test trusts both.
#include "simprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

using namespace vesktest;

namespace {

struct ConsoleLine
{
    const char *name;
    const char *line;
    bool acknowledged;
};

void PrintTo(const ConsoleLine &c, std::ostream *os) { *os << c.name; }

class SimulatorConsole : public ::testing::TestWithParam<ConsoleLine>
{
};

} // namespace

TEST_P(SimulatorConsole, AcknowledgedOnlyWhenCarriedOut)
{
    PortDir dir;
    SimProcess sim({"--name", "console0"});
    ASSERT_TRUE(sim.started());
    EXPECT_EQ(sim.command(GetParam().line), GetParam().acknowledged);
    // The answer to the line before was read with it, not taken for this one's.
    EXPECT_TRUE(sim.command("pos 7"));
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatorConsole,
    ::testing::Values(ConsoleLine {"Position", "pos 5", true},
        ConsoleLine {"CarriageReturnDropped", "pos 5\r", true},
        ConsoleLine {"Switch", "silent off", true}, ConsoleLine {"OutOfRange", "pos 65536", false},
        ConsoleLine {"BadSwitch", "silent maybe", false},
        ConsoleLine {"Unknown", "frobnicate", false}),
    [](const ::testing::TestParamInfo<ConsoleLine> &info) { return std::string(info.param.name); });

TEST(SimulatorDriver, CommandToAnEndedSimulatorFails)
{
    PortDir dir;
    SimProcess sim({"--name", "ended0"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(::kill(sim.pid(), SIGKILL), 0);
    // The first may still be written before it is gone; the second finds the
    // pipe closed, which must fail the call, not end the test with SIGPIPE.
    EXPECT_FALSE(sim.command("pos 1"));
    EXPECT_FALSE(sim.command("pos 2"));
}

TEST(SimulatorDriver, KeptErrorsTellWhyItDidNotStart)
{
    PortDir dir;
    SimProcess sim({"--no-such-option"}, SimProcess::Errors::Kept);
    EXPECT_FALSE(sim.started());
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find("--no-such-option"), std::string::npos) << errors;
    EXPECT_EQ(sim.errors(), "");
}
