// The library in client processes of its own: calls made while a process
// exits, and the support trace written into files of every kind, as a user
// or an integrator sets it up (several programs on one file, and lines that
// cannot be written: test_tracesharing.cpp).
#include "clientrun.h"
#include "simprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace vesktest;

namespace {

// The simulator answers at once; a run of the thread shapes is short.
constexpr int kExitRuns = 10;

const std::regex kResultLine("[0-9]+ - - result getHolePos -10 invalid or closed device handle");

} // namespace

// ---- Calls made while the process exits.

class AtExit : public ::testing::TestWithParam<std::tuple<std::string, bool>>
{
protected:
    PortDir m_dir;
    Folder m_folder;
};

// A global object closing its device in its destructor, and threads still in
// calls (one of them closing the handle) while main returns: every run ends
// cleanly, with or without the trace.
TEST_P(AtExit, EndsCleanly)
{
    const auto [shape, traced] = GetParam();
    SimProcess sim({"--name", "exiting", "--serial", "SN-EXIT"});
    ASSERT_TRUE(sim.started());
    const std::string trace = m_folder / "exit.log";
    const std::vector<std::string> env
        = {traced ? "VESK_TRACE=" + trace : std::string("VESK_TRACE=")};
    const int runs = shape == "global" ? 2 : kExitRuns;
    for (int i = 0; i < runs; ++i) {
        const ClientRun run = runClient(VESK_EXIT_CLIENT_PATH, {shape, "exiting"}, env, m_folder);
        ASSERT_EQ(run.status, 0) << "run " << i << ":\n" << run.err;
        EXPECT_EQ(run.err, "");
    }
    if (traced) {
        EXPECT_GT(readLines(trace).size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AtExit,
    ::testing::Combine(::testing::Values("global", "thread", "close"), ::testing::Bool()),
    [](const ::testing::TestParamInfo<AtExit::ParamType> &info) {
        return std::get<0>(info.param) + (std::get<1>(info.param) ? "Traced" : "Untraced");
    });

// ---- What the trace may be written to.

class TraceTarget : public ::testing::Test
{
protected:
    Folder m_folder;
};

// A FIFO is refused at once, with or without a reader, with one line on stderr;
// the client runs on and is never killed by SIGPIPE.
TEST_F(TraceTarget, FifoIsRefusedWithoutBlocking)
{
    const std::string fifo = m_folder / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "with a reader" : "without a reader");
        const int fd = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const ClientRun run = traceClient({"lines", "20"}, fifo, "", m_folder);
        if (fd >= 0)
            close(fd);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "-13\n"); // veskTraceState: asked for, not written
        EXPECT_EQ(countLines(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find("not a regular file or a character device; tracing is off"),
            std::string::npos)
            << run.err;
    }
}

// A link is never moved: the file it leads to is rotated, and a character
// device behind it is only written to.
TEST_F(TraceTarget, RotatesTheFileNeverTheLink)
{
    const std::string toNull = m_folder / "null-link", toFile = m_folder / "file-link";
    const std::string real = m_folder / "real.log";
    ASSERT_EQ(symlink("/dev/null", toNull.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), toFile.c_str()), 0);
    // About 80 bytes a line: several caps of 4096.
    for (const std::string &link : {toNull, toFile}) {
        SCOPED_TRACE(link);
        const ClientRun run = traceClient({"lines", "300"}, link, "4096", m_folder);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "1\n");
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(isLink(link));
        EXPECT_FALSE(exists(link + ".1"));
    }
    char target[64] = {};
    ASSERT_GT(readlink(toNull.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    EXPECT_GT(sizeOf(real + ".1"), 2048);
    EXPECT_LE(sizeOf(real + ".1"), 4096);
    EXPECT_LE(sizeOf(real), 4096);
}

// When the older generation cannot be replaced (here a folder has its name),
// the file keeps everything it holds: one line on stderr, and the trace stops.
TEST_F(TraceTarget, FailedRotationKeepsTheFile)
{
    const std::string trace = m_folder / "kept.log";
    ASSERT_EQ(mkdir((trace + ".1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((trace + ".1/inside").c_str(), 0700), 0);
    const ClientRun run = traceClient({"lines", "300"}, trace, "4096", m_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "-13\n");
    EXPECT_EQ(countLines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("cannot rotate the trace file " + trace), std::string::npos) << run.err;
    const std::vector<std::string> lines = readLines(trace);
    // Every line up to the cap is still there, the first one included.
    EXPECT_GT(sizeOf(trace), 4096 - 100);
    EXPECT_EQ(size_t(sizeOf(trace)), readFile(trace).size());
    ASSERT_GT(lines.size(), 40u);
    for (const std::string &line : lines)
        EXPECT_TRUE(std::regex_match(line, kResultLine)) << line;
}

// A new generation has the mode of the file it follows, whatever the umask.
TEST_F(TraceTarget, NewGenerationKeepsTheMode)
{
    const std::string trace = m_folder / "private.log";
    const int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    const mode_t oldMask = umask(022);
    const ClientRun run = traceClient({"lines", "300"}, trace, "4096", m_folder);
    umask(oldMask);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(stat((trace + ".1").c_str(), &st), 0);
    ASSERT_EQ(stat(trace.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// VESK_TRACE_MAX: a size in bytes, K, M or G; anything else is said once and
// the default cap of 10M is kept.
TEST_F(TraceTarget, MaxSizeIsCheckedOnce)
{
    struct Case
    {
        const char *value;
        bool accepted;
        off_t cap; // for an accepted value: the cap to see in the rotation
    };
    const Case cases[] = {
        {"-1", false, 0}, {"-4096", false, 0}, {"99999999999999999999999", false, 0},
        {"1e6", false, 0}, {"5000x", false, 0}, {"0", false, 0}, {" 8192", false, 0},
        {"10M", true, 0}, {"8K", true, 8192}, {"6k", true, 6144}, {"5000", true, 5000},
        {"100", true, 4096}, // the smallest cap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string trace = m_folder / "max.log";
        std::remove(trace.c_str());
        std::remove((trace + ".1").c_str());
        const ClientRun run = traceClient({"lines", "150"}, trace, c.value, m_folder);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "1\n");
        if (c.accepted) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(countLines(run.err), 1u) << run.err;
            EXPECT_NE(run.err.find("VESK_TRACE_MAX"), std::string::npos) << run.err;
        }
        if (c.cap > 0) {
            EXPECT_LE(sizeOf(trace + ".1"), c.cap);
            EXPECT_GT(sizeOf(trace + ".1"), c.cap - 100);
        } else {
            // 150 lines are far below the default cap: one file, no rotation.
            EXPECT_FALSE(exists(trace + ".1"));
            EXPECT_EQ(readLines(trace).size(), 150u);
        }
    }
}

// ---- A client started with a standard descriptor closed.

class ClosedStandardDescriptor : public ::testing::TestWithParam<std::tuple<int, bool>>
{
protected:
    PortDir m_dir;
    Folder m_folder;
};

// Started with 0, 1 or 2 closed (a cron job, a service), a client is handed
// that number by the library's next open. The port still opens and answers,
// the trace still gets its lines, and the closed number stays free: neither
// the port nor the trace is kept where the program's own reads and writes go.
TEST_P(ClosedStandardDescriptor, PortAndTraceStayClearOfIt)
{
    const auto [fd, traced] = GetParam();
    SimProcess sim({"--name", "nostd", "--position", "5"});
    ASSERT_TRUE(sim.started());
    const std::string trace = m_folder / "closed.log";
    const std::vector<std::string> env
        = {traced ? "VESK_TRACE=" + trace : std::string("VESK_TRACE=")};
    const ClientRun run
        = runClient(VESK_TRACE_CLIENT_PATH, {"closed", std::to_string(fd), "nostd"}, env, m_folder);
    // 4: the open failed, 5: the read failed, 6: the library kept something on fd.
    EXPECT_EQ(run.status, 0) << run.err;
    if (traced) {
        const std::vector<std::string> lines = readLines(trace);
        const auto has = [&lines](const std::string &text) {
            return std::any_of(lines.begin(), lines.end(),
                [&text](const std::string &line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(has(" nostd result openSerial 1 success")) << readFile(trace);
        EXPECT_TRUE(has(" nostd result getHolePos 5 success")) << readFile(trace);
        EXPECT_TRUE(has(" nostd result closeSerial 0 success")) << readFile(trace);
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor,
    ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()),
    [](const ::testing::TestParamInfo<ClosedStandardDescriptor::ParamType> &info) {
        return "Fd" + std::to_string(std::get<0>(info.param))
            + (std::get<1>(info.param) ? "Traced" : "Untraced");
    });
