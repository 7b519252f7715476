// The library used from several threads at once, against simulators on
// pseudo-terminals. Built once more with ThreadSanitizer by scripts/test.sh,
// which then reports any data race these calls run into.
#include "simprocess.h"
#include "veskLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vesktest;
using Clock = std::chrono::steady_clock;

namespace {

// Long enough for the threads to overlap many times, short under a sanitizer.
constexpr auto kRunTime = std::chrono::milliseconds(1500);
// The right answers each thread gets at least, running on past kRunTime if need
// be: a busy machine makes the test longer, not failed. Only a thread that makes
// no progress (held up behind another call) is still short of them when the
// others give up waiting for it.
constexpr int kMinPolls = 11;
constexpr int kMinLists = 11;
constexpr int kMinOpens = 4;
constexpr auto kGiveUp = std::chrono::seconds(20);
constexpr int kPositionA = 3;
constexpr int kPositionB = 11;
constexpr int kPositionC = 21;

std::unique_ptr<SimProcess> startSim(const std::string &name, int position)
{
    auto sim = std::make_unique<SimProcess>(std::vector<std::string> {
        "--name", name, "--position", std::to_string(position), "--serial", "SN-" + name});
    EXPECT_TRUE(sim->started()) << name;
    return sim;
}

std::string serialOf(DeviceHandle h)
{
    char buf[64];
    const int32_t r = getSerialNumber(h, buf, sizeof buf);
    return r == VESK_OK ? std::string(buf) : "error " + std::to_string(r);
}

// A simulator on a busy machine may miss the answer timeout. The call then
// fails with VESK_E_TIMEOUT, which is the truth and not the fault looked for
// here: another call's answer, or any other failure. (A lock that fails to keep
// calls on one handle apart is a data race, which the ThreadSanitizer run finds.)
bool rightOrLate(int32_t result, int32_t right)
{
    return result == right || result == VESK_E_TIMEOUT;
}
bool rightOrLate(const std::string &text, const std::string &right)
{
    return text == right || text == "error " + std::to_string(VESK_E_TIMEOUT);
}

// Threads that each go on until the run time is over and every one of them has
// its least number of right answers, or until they give up waiting.
class Rounds
{
public:
    Rounds(int threads, Clock::duration runTime)
        : m_behind(threads)
        , m_end(Clock::now() + runTime)
        , m_giveUp(Clock::now() + kGiveUp)
    {
    }
    // Whether a thread with `right` right answers, of `least` at least, goes on.
    bool goOn(int right, int least, bool &reached)
    {
        if (!reached && right >= least) {
            reached = true;
            --m_behind;
        }
        const auto now = Clock::now();
        return now < m_end || (m_behind > 0 && now < m_giveUp);
    }

private:
    std::atomic<int> m_behind;
    const Clock::time_point m_end;
    const Clock::time_point m_giveUp;
};

class Threads : public ::testing::Test
{
protected:
    PortDir m_dir;
};

} // namespace

// Each thread has its own device, one lists the ports and one opens and closes
// a third device over and over: every call must give its own right answer.
TEST_F(Threads, CallsOnDifferentHandlesRunSideBySide)
{
    auto simA = startSim("thrA", kPositionA);
    auto simB = startSim("thrB", kPositionB);
    auto simC = startSim("thrC", kPositionC);
    const DeviceHandle a = openSerial("thrA");
    const DeviceHandle b = openSerial("thrB");
    ASSERT_GT(a, 0) << veskErrorText(a);
    ASSERT_GT(b, 0) << veskErrorText(b);

    Rounds rounds(4, kRunTime);
    auto poller = [&](DeviceHandle h, int position, const std::string &serial) {
        int right = 0, calls = 0;
        bool reached = false;
        do {
            const int32_t pos = getHolePos(h);
            EXPECT_TRUE(rightOrLate(pos, position)) << pos;
            right += pos == position;
            if (++calls % 10 == 0) {
                const std::string text = serialOf(h);
                EXPECT_TRUE(rightOrLate(text, serial)) << text;
            }
        } while (rounds.goOn(right, kMinPolls, reached));
        return right;
    };
    int rightA = 0, rightB = 0, lists = 0, opens = 0;
    std::thread pollA([&] { rightA = poller(a, kPositionA, "SN-thrA"); });
    std::thread pollB([&] { rightB = poller(b, kPositionB, "SN-thrB"); });
    std::thread lister([&] {
        bool reached = false;
        do {
            char buf[4096];
            ASSERT_GE(listPorts(buf, sizeof buf), 3);
            const std::string names = buf;
            for (const char *name : {"thrA", "thrB", "thrC"})
                EXPECT_NE(names.find(name), std::string::npos) << names;
        } while (rounds.goOn(++lists, kMinLists, reached));
    });
    std::thread opener([&] {
        bool reached = false;
        do {
            // A handshake not answered in time is a device that did not answer.
            const DeviceHandle c = openSerial("thrC");
            if (c == VESK_E_NOT_DEVICE)
                continue;
            ASSERT_GT(c, 0) << veskErrorText(c);
            const int32_t pos = getHolePos(c);
            EXPECT_TRUE(rightOrLate(pos, kPositionC)) << pos;
            EXPECT_EQ(closeSerial(c), VESK_OK);
            EXPECT_EQ(getHolePos(c), VESK_E_BAD_HANDLE);
            opens += pos == kPositionC;
        } while (rounds.goOn(opens, kMinOpens, reached));
    });
    for (std::thread *t : {&pollA, &pollB, &lister, &opener})
        t->join();
    EXPECT_GE(rightA, kMinPolls);
    EXPECT_GE(rightB, kMinPolls);
    EXPECT_GE(lists, kMinLists);
    EXPECT_GE(opens, kMinOpens);
    EXPECT_EQ(closeSerial(a), VESK_OK);
    EXPECT_EQ(closeSerial(b), VESK_OK);
}

// Two threads on one handle take turns: neither ever gets the other's answer
// or loses its own.
TEST_F(Threads, CallsOnOneHandleAreSerialized)
{
    auto sim = startSim("thrOne", kPositionA);
    const DeviceHandle h = openSerial("thrOne");
    ASSERT_GT(h, 0) << veskErrorText(h);
    Rounds rounds(2, kRunTime / 2);
    int right[2] = {};
    auto worker = [&](bool texts) {
        bool reached = false;
        do {
            if (texts) {
                const std::string text = serialOf(h);
                EXPECT_TRUE(rightOrLate(text, "SN-thrOne")) << text;
                right[1] += text == "SN-thrOne";
            } else {
                const int32_t pos = getHolePos(h);
                EXPECT_TRUE(rightOrLate(pos, kPositionA)) << pos;
                right[0] += pos == kPositionA;
            }
        } while (rounds.goOn(right[texts], kMinPolls, reached));
    };
    std::thread first(worker, false);
    std::thread second(worker, true);
    first.join();
    second.join();
    EXPECT_GE(right[0], kMinPolls);
    EXPECT_GE(right[1], kMinPolls);
    EXPECT_EQ(closeSerial(h), VESK_OK);
}

// Closing a handle while other threads are in calls on it: those calls end
// normally or say the handle is closed, never anything worse, and the port is
// free again afterwards.
TEST_F(Threads, CloseWhileAnotherThreadUsesTheHandle)
{
    // A slow device keeps calls in flight when the close comes.
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string> {"--name", "thrSlow", "--position", "4", "--delay", "20"});
    ASSERT_TRUE(sim->started());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const DeviceHandle h = openSerial("thrSlow");
        ASSERT_GT(h, 0) << veskErrorText(h);
        std::atomic<int> inFlight {0};
        std::vector<std::thread> users;
        std::set<int32_t> seen[3];
        for (int i = 0; i < 3; ++i) {
            users.emplace_back([&, i] {
                ++inFlight;
                for (;;) {
                    const int32_t r = getHolePos(h);
                    seen[i].insert(r);
                    if (r == VESK_E_BAD_HANDLE)
                        return;
                }
            });
        }
        while (inFlight < 3)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(closeSerial(h), VESK_OK);
        EXPECT_EQ(closeSerial(h), VESK_E_BAD_HANDLE);
        for (auto &t : users)
            t.join();
        for (const auto &results : seen) {
            for (const int32_t r : results)
                EXPECT_TRUE(rightOrLate(r, 4) || r == VESK_E_BAD_HANDLE) << r;
        }
    }
    const DeviceHandle again = openSerial("thrSlow");
    EXPECT_GT(again, 0) << veskErrorText(again);
    closeSerial(again);
}

// Threads racing to open one port: exactly one gets it.
TEST_F(Threads, OnlyOneOfRacingOpensWins)
{
    auto sim = startSim("thrRace", kPositionA);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> go {false};
        DeviceHandle results[4] = {};
        std::vector<std::thread> openers;
        for (DeviceHandle &result : results) {
            openers.emplace_back([&go, &result] {
                while (!go)
                    std::this_thread::yield();
                result = openSerial("thrRace");
            });
        }
        go = true;
        for (auto &t : openers)
            t.join();
        // The others find the port busy; the one that got it has a handle, or
        // no answer to its handshake in time.
        int won = 0;
        for (const DeviceHandle r : results) {
            if (r > 0) {
                ++won;
                const int32_t pos = getHolePos(r);
                EXPECT_TRUE(rightOrLate(pos, kPositionA)) << pos;
                closeSerial(r);
            } else if (r == VESK_E_NOT_DEVICE) {
                ++won;
            } else {
                EXPECT_EQ(r, VESK_E_BUSY);
            }
        }
        EXPECT_EQ(won, 1);
    }
}
