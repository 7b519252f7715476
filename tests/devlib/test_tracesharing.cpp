// The support trace shared with others: several programs on one file, a
// descriptor the program writes to itself, and lines that cannot be written
// whole (a full disk), each client a process of its own.
#include "clientrun.h"
#include "simprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesktest;

namespace {

const std::regex kResultLine("[0-9]+ - - result getHolePos -10 invalid or closed device handle");
const std::regex kOpenLine("[0-9]+ - (end-)?[A-C] result openSerial -2 no such serial port");

// Waits, bounded, until the file holds something.
bool waitForContent(const std::string &path)
{
    const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
    while (sizeOf(path) <= 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Puts a file holding exactly `text` at `path` in one step, as another
// program's new generation would appear.
bool placeFile(const std::string &path, const std::string &text)
{
    const std::string made = path + ".new";
    const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool whole = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return whole && rename(made.c_str(), path.c_str()) == 0;
}

// Names of the program's own standard error; "link" is a link to /dev/stderr.
struct DescriptorName
{
    const char *name, *testName;
};

void PrintTo(const DescriptorName &name, std::ostream *out) { *out << name.name; }

const DescriptorName kDescriptorNames[] = {{"/dev/stderr", "DevStderr"}, {"/dev/fd/2", "DevFd"},
    {"/proc/self/fd/2", "ProcSelfFd"}, {"link", "Link"}};

} // namespace

// ---- A name for one of the program's own descriptors.

class TraceDescriptor : public ::testing::TestWithParam<DescriptorName>
{
protected:
    Folder m_folder;
};

// VESK_TRACE=/dev/stderr with stderr sent to a file: the trace writes through
// the program's own descriptor, so its lines and the program's messages come
// one after the other, none written over; the file is never moved aside.
TEST_P(TraceDescriptor, WritesThroughTheProgramsOwnDescriptor)
{
    std::string name = GetParam().name;
    if (name == "link") {
        name = m_folder / "to-stderr";
        ASSERT_EQ(symlink("/dev/stderr", name.c_str()), 0);
    }
    // About 80 bytes a line: several caps' worth.
    constexpr int kSaid = 150;
    const ClientRun run = traceClient({"say", std::to_string(kSaid)}, name, "4096", m_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.err.substr(at, end - at));
    ASSERT_EQ(lines.size(), 2u * kSaid) << run.err.substr(0, 400);
    for (int i = 0; i < kSaid; ++i) {
        EXPECT_TRUE(std::regex_match(lines[2 * i], kResultLine)) << lines[2 * i];
        EXPECT_EQ(lines[2 * i + 1], "said " + std::to_string(i));
    }
    EXPECT_FALSE(exists(m_folder / "client.err.1"));
}

INSTANTIATE_TEST_SUITE_P(Names, TraceDescriptor, ::testing::ValuesIn(kDescriptorNames),
    [](const ::testing::TestParamInfo<DescriptorName> &info) { return info.param.testName; });

// ---- Several programs on one file.

struct Sharing
{
    int programs;
    const char *max;
    off_t cap;
    // Whose last lines are still in the two generations: on a small cap the
    // others' lines push a program that ended a few milliseconds before the
    // last one out of both, and only the last one's is sure to be there.
    size_t endsKept;
};

void PrintTo(const Sharing &sharing, std::ostream *out)
{
    *out << sharing.programs << " programs, cap " << sharing.max;
}

class SharedTrace : public ::testing::TestWithParam<Sharing>
{
};

// Programs tracing into one file: the cap holds for the file's real size,
// each program follows the file to its new generation whoever made it, and
// lines stay whole. Three programs on a small cap meet each other's
// rotations often: one that finds the new file gone before it could open it
// must follow on, never give up.
TEST_P(SharedTrace, EveryProgramFollowsEveryRotation)
{
    const Sharing sharing = GetParam();
    Folder folder;
    const std::string trace = folder / "shared.log";
    // Long enough for dozens of rotations.
    const std::string kMs = "1000";
    std::vector<Folder> outputs(size_t(sharing.programs)); // each client's output files
    std::vector<ClientRun> runs(outputs.size());
    std::vector<std::thread> others;
    for (size_t i = 1; i < runs.size(); ++i) {
        others.emplace_back([&, i] {
            runs[i] = traceClient(
                {"for", kMs, std::string(1, char('A' + i))}, trace, sharing.max, outputs[i]);
        });
    }
    runs[0] = traceClient({"for", kMs, "A"}, trace, sharing.max, outputs[0]);
    for (std::thread &t : others)
        t.join();
    for (const ClientRun &run : runs) {
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "1\n");
        EXPECT_EQ(run.err, "");
    }
    // Each program looks at the path once a millisecond, and a client writes
    // a line at most every 100 us: a file may pass the cap by what the others
    // wrote between two of its looks (one line more if one was held up
    // between look and write), and the file just moved aside by as much again
    // from the programs that had not yet seen the rotation.
    constexpr off_t kLineBytes = 80; // the longest line here, newline included
    constexpr off_t kLinesPerLook = 1000 / 100 + 2;
    const off_t othersLines = (sharing.programs - 1) * kLinesPerLook;
    const off_t slack = 2 * othersLines * kLineBytes;
    EXPECT_GT(sizeOf(trace + ".1"), sharing.cap / 2);
    EXPECT_LE(sizeOf(trace + ".1"), sharing.cap + slack);
    EXPECT_LE(sizeOf(trace), sharing.cap + slack);
    std::set<std::string> ends;
    std::vector<unsigned long long> older;
    unsigned long long oldestNewer = ~0ull;
    for (const std::string &path : {trace + ".1", trace}) {
        for (const std::string &text : readLines(path)) {
            EXPECT_TRUE(std::regex_match(text, kOpenLine)) << path << ": " << text;
            if (text.find(" end-") != std::string::npos)
                ends.insert(text.substr(text.find(" end-") + 1, 5));
            const unsigned long long t = std::stoull(text);
            if (path == trace)
                oldestNewer = std::min(oldestNewer, t);
            else
                older.push_back(t);
        }
    }
    // Programs' last lines are in the two generations, not in a file that
    // one of them kept writing after it had been moved away.
    EXPECT_GE(ends.size(), sharing.endsKept);
    // .1 is the older part: only what the programs that did not rotate wrote
    // before their next look at the path is newer than the first line of the
    // new file. Counted in lines, not in time: a program held up by a busy
    // machine writes fewer lines in that while, never more, and its next look
    // is due as soon as it runs again.
    const auto newer = std::count_if(
        older.begin(), older.end(), [&](unsigned long long t) { return t > oldestNewer; });
    EXPECT_LE(newer, 2 * othersLines) << "a program kept writing into the file moved aside";
}

INSTANTIATE_TEST_SUITE_P(Programs, SharedTrace,
    ::testing::Values(Sharing {2, "16K", 16384, 2}, Sharing {3, "4K", 4096, 1}),
    [](const ::testing::TestParamInfo<Sharing> &info) {
        return std::to_string(info.param.programs) + "ProgramsCap" + info.param.max;
    });

// Another program that rotates all the time (here as fast as it can: a new
// file at the path, moved aside at once) makes the programs' openings of the
// new file fail now and then, the file gone before it could be opened; they
// still never stop tracing. Three of them, for more of those moments.
TEST(SharedTraceChurn, NeverGivesUpBecauseOthersRotate)
{
    Folder folder;
    const std::string trace = folder / "churned.log", older = trace + ".1";
    std::atomic<bool> done {false};
    std::thread churn([&] {
        while (!done.load()) {
            const int fd = open(trace.c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd >= 0)
                close(fd);
            rename(trace.c_str(), older.c_str());
        }
    });
    constexpr int kPrograms = 3;
    std::vector<Folder> outputs(kPrograms);
    std::vector<ClientRun> runs(kPrograms);
    std::vector<std::thread> programs;
    for (int i = 0; i < kPrograms; ++i)
        programs.emplace_back([&, i] {
            runs[i] = traceClient(
                {"for", "1500", std::string(1, char('A' + i))}, trace, "4K", outputs[i]);
        });
    for (std::thread &t : programs)
        t.join();
    done = true;
    churn.join();
    for (const ClientRun &run : runs) {
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "1\n");
        EXPECT_EQ(run.err, "");
    }
}

// Another program keeps the trace's lock (a tool stopped in a debugger): the
// first line waits a moment for it, the later ones try it once, and every
// line is still written whole. Waiting the whole moment each time, 200 lines
// took 20 s or more; the bound is far below that, far above what they take.
TEST(SharedTraceLock, KeptByAnotherProgramCostsOneWait)
{
    Folder folder;
    const std::string trace = folder / "locked.log";
    const int holder = open(trace.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(holder, 0) << strerror(errno);
    ASSERT_EQ(flock(holder, LOCK_EX), 0) << strerror(errno);
    constexpr int kLines = 200;
    const auto start = std::chrono::steady_clock::now();
    const ClientRun run = traceClient({"lines", std::to_string(kLines)}, trace, "1M", folder);
    const auto took = std::chrono::steady_clock::now() - start;
    close(holder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.err, "");
    EXPECT_LT(took, std::chrono::seconds(5));
    size_t whole = 0;
    for (const std::string &line : readLines(trace))
        whole += std::regex_match(line, kResultLine);
    EXPECT_EQ(whole, size_t(kLines));
}

// ---- Lines that cannot be written whole.

class TraceLoss : public ::testing::Test
{
protected:
    Folder m_folder;
};

// A line cut short by a full disk (here the file size limit) stays a piece of
// its own: the next line starts on a new line and every later line is whole.
// While lines are lost the program is told, once on stderr and by
// veskTraceState() (2), which says 1 again once lines go whole.
TEST_F(TraceLoss, LineCutByAFullDiskIsSaidAndNotGluedToTheNext)
{
    const std::string trace = m_folder / "full.log";
    // Not a whole number of lines, so the last line that fits is cut.
    const ClientRun run = traceClient({"cut", "1000", "30", "5"}, trace, "", m_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2\n1\n");
    EXPECT_EQ(countLines(run.err), 1u) << run.err;
    EXPECT_NE(
        run.err.find("cannot write whole lines to the trace file " + trace), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; lines are being lost"), std::string::npos) << run.err;
    const std::vector<std::string> lines = readLines(trace);
    ASSERT_GE(lines.size(), 6u);
    size_t whole = 0, pieces = 0;
    for (const std::string &line : lines) {
        if (std::regex_match(line, kResultLine)) {
            ++whole;
        } else {
            ++pieces;
            // Only ever the start of a line, never two run together.
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+( [- a-zA-Z0-9]*)?"))) << line;
            EXPECT_LT(line.size(), 60u) << line;
        }
    }
    EXPECT_EQ(pieces, 1u);
    EXPECT_GE(whole, 5u + 1000 / 80 - 1);
    for (size_t i = lines.size() - 5; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], kResultLine)) << lines[i];
}

// A device that takes no line at all (writes fail: no space left) is the
// same: said once, and veskTraceState() says lines are lost.
TEST_F(TraceLoss, EveryLineRefusedIsSaid)
{
    const ClientRun run = traceClient({"lines", "20"}, "/dev/full", "", m_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2\n");
    EXPECT_EQ(countLines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("/dev/full: " + std::string(strerror(ENOSPC))), std::string::npos)
        << run.err;
}

// A piece another program left at the end of the file (its disk was full)
// is never continued: whether the file is found so when the program opens
// it or when it follows it to a new generation, its first line starts anew.
TEST_F(TraceLoss, PieceLeftByAnotherProgramStaysApart)
{
    const std::string piece = "4711 - - result getHo";
    const std::string opened = m_folder / "opened.log";
    ASSERT_TRUE(placeFile(opened, piece));
    ClientRun run = traceClient({"lines", "3"}, opened, "", m_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = readLines(opened);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], piece);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], kResultLine)) << lines[i];

    // Put in the file's place while the program traces, as another program's
    // new generation that its disk cut short.
    const std::string followed = m_folder / "followed.log";
    std::thread swap([&] {
        if (waitForContent(followed))
            placeFile(followed, piece);
    });
    run = traceClient({"for", "3000", "A"}, followed, "", m_folder);
    swap.join();
    ASSERT_EQ(run.status, 0) << run.err;
    lines = readLines(followed);
    ASSERT_GE(lines.size(), 2u) << "the program ended before the file was swapped";
    EXPECT_EQ(lines[0], piece);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], kOpenLine)) << lines[i];
}

// Program B has the trace open already when program A's disk fills and cuts
// a line; once A is done, B's next line starts on a line of its own, though
// B wrote nothing cut itself. Every line is whole but the one piece.
TEST_F(TraceLoss, PieceCutWhileAnotherProgramHoldsTheFileStaysApart)
{
    const std::string trace = m_folder / "held.log", go = m_folder / "go";
    Folder otherOutput;
    constexpr int kAfter = 5;
    ClientRun other;
    std::thread b([&] {
        other = traceClient({"wait", go, std::to_string(kAfter)}, trace, "", otherOutput);
    });
    const bool opened = waitForContent(trace); // B's first line: B holds the file
    // Room for a dozen lines and a piece of one more (not a whole number of lines).
    const std::string limit = std::to_string(sizeOf(trace) + 1000);
    const ClientRun cut
        = opened ? traceClient({"cut", limit, "30", "0"}, trace, "", m_folder) : ClientRun {};
    placeFile(go, "");
    b.join();
    ASSERT_TRUE(opened);
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "2\n2\n");
    ASSERT_EQ(other.status, 0) << other.err;
    const std::vector<std::string> lines = readLines(trace);
    ASSERT_GE(lines.size(), size_t(1 + 1000 / 80 + kAfter));
    size_t pieces = 0;
    for (const std::string &line : lines) {
        if (std::regex_match(line, kResultLine))
            continue;
        ++pieces;
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+( [- a-zA-Z0-9]*)?"))) << line;
        EXPECT_LT(line.size(), 60u) << line;
    }
    EXPECT_EQ(pieces, 1u);
    for (size_t i = lines.size() - kAfter; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], kResultLine)) << lines[i];
}
