// The simulator's reading of trace files: whole lines across blocks, only
// files and pipes, within a size, a stop request honoured in a long read, and
// vesk-devsim --replay holding a large trace in a small multiple of its size.
#include "simprocess.h"
#include "tracereader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace devsim;

namespace {

// Lines as the library writes them for a session of polls with noise and a timeout.
const char *const kSessionLines[] = {
    "2230093452 - bench1 open /dev/pts/1",
    "2230093514 - bench1 tx seq=1 identify [a5 01 01 00 c8 9d]",
    "2230095746 - bench1 rx seq=1 identify-reply \"VESK\" version=1 holes=8 "
    "[a5 01 81 07 56 45 53 4b 01 00 08 42 0d]",
    "2230095758 1 bench1 result openSerial 1 success",
    "2230095791 1 bench1 tx seq=2 position [a5 02 02 00 c4 9e]",
    "2230096534 1 bench1 rx seq=2 position-reply position=3 [a5 02 82 02 00 03 3b dc]",
    "2230096720 1 bench1 result getHolePos 3 success",
    "2230495971 1 bench1 tx seq=6 position [a5 06 02 00 18 5e]",
    "2230700289 1 bench1 timeout seq=6 after 200 ms",
    "2230700323 1 bench1 result getHolePos -6 the device did not answer in time",
    "2230795984 1 bench1 tx seq=9 position [a5 09 02 00 34 6f]",
    "2230968320 1 bench1 resync dropped=4 damaged=0 bytes=0013ff7f",
    "2230968322 1 bench1 rx seq=9 position-reply position=4 [a5 09 82 02 00 04 a7 c4]",
    "2230968326 1 bench1 result getHolePos 4 success",
    "2231100095 1 bench1 close",
};
constexpr size_t kSessionLineCount = sizeof kSessionLines / sizeof kSessionLines[0];

// The lines repeated to at least minBytes; returns the number of lines.
size_t writeLines(const std::string &path, size_t minBytes, const std::vector<std::string> &lines,
    const char *end = "\n")
{
    std::ofstream out(path, std::ios::binary);
    size_t bytes = 0;
    size_t count = 0;
    while (bytes < minBytes) {
        for (const std::string &line : lines) {
            out << line << end;
            bytes += line.size() + std::strlen(end);
            ++count;
        }
    }
    return count;
}

// Sessions repeated to at least minBytes; returns the number of lines.
size_t writeTrace(const std::string &path, size_t minBytes, const char *end = "\n")
{
    return writeLines(path, minBytes,
        std::vector<std::string>(std::begin(kSessionLines), std::end(kSessionLines)), end);
}

struct Reading
{
    bool ok = false;
    std::string error;
    std::vector<TraceEntry> entries;
};

Reading readAll(const std::vector<std::string> &files, TraceReadLimits limits = {})
{
    Reading r;
    r.ok = readTrace(
        files, [&r](const TraceEntry &e) { r.entries.push_back(e); }, r.error, limits);
    return r;
}

// More than one block of lines, CRLF line ends, a last line without its
// newline: every line is read whole and numbered as in the file.
TEST(TraceInput, wholeLinesAcrossBlocks)
{
    vesktest::PortDir dir;
    const std::string crlf = dir.entry("crlf.log");
    const size_t lines = writeTrace(crlf, 300 * 1024, "\r\n");
    const std::string last = dir.entry("last.log");
    std::ofstream(last) << kSessionLines[0] << '\n' << kSessionLines[1];

    const Reading r = readAll({crlf, last});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.entries.size(), lines + 2);
    for (size_t i = 0; i < lines; ++i) {
        ASSERT_EQ(r.entries[i].place.file, 0u);
        ASSERT_EQ(r.entries[i].place.line, i + 1);
        TraceEntry expected;
        ASSERT_TRUE(parseTraceLine(kSessionLines[i % kSessionLineCount], expected));
        ASSERT_EQ(r.entries[i].micros, expected.micros) << "line " << i + 1;
        ASSERT_EQ(r.entries[i].event, expected.event) << "line " << i + 1;
    }
    EXPECT_EQ(r.entries.back().place.file, 1u);
    EXPECT_EQ(r.entries.back().place.line, 2u);
    EXPECT_EQ(r.entries.back().event, TraceEvent::Tx);
}

// What is no trace file is refused with a message naming it: a device, a
// folder, a file over the limit, a file that starts with a megabyte of
// something else.
TEST(TraceInput, refusesWhatIsNoTraceFile)
{
    vesktest::PortDir dir;
    const std::string trace = dir.entry("trace.log");
    writeTrace(trace, 4096);
    struct stat st;
    ASSERT_EQ(stat(trace.c_str(), &st), 0);
    const uint64_t size = uint64_t(st.st_size);
    // A megabyte of something else, then a trace with many more lines: the
    // start already tells it is no trace.
    const std::string junkFirst = dir.entry("junk-first.log");
    {
        std::ofstream out(junkFirst);
        const std::string junk(1000, 'x');
        for (int i = 0; i < 1100; ++i)
            out << junk << '\n';
    }
    const std::string tail = dir.entry("tail.log");
    writeTrace(tail, 2 << 20);
    {
        std::ifstream in(tail);
        std::ofstream(junkFirst, std::ios::app) << in.rdbuf();
    }
    struct Case
    {
        std::string file;
        uint64_t limit;
        std::string message;
    } cases[] = {
        {dir.path(), kMaxTraceFileBytes, dir.path() + " is not a file"},
        {"/dev/zero", kMaxTraceFileBytes, "/dev/zero is not a file"},
        {"/dev/null", kMaxTraceFileBytes, "/dev/null is not a file"},
        {trace, size - 1,
            trace + " is too large to replay (a trace file is read up to "
                + std::to_string(size - 1) + " bytes)"},
        {junkFirst, kMaxTraceFileBytes,
            junkFirst + " is not a VESK trace (no trace line in its first 1 MiB)"},
        {dir.entry("missing.log"), kMaxTraceFileBytes, "cannot open " + dir.entry("missing.log")},
    };
    for (const Case &c : cases) {
        TraceReadLimits limits;
        limits.maxFileBytes = c.limit;
        const Reading r = readAll({trace, c.file}, limits);
        EXPECT_FALSE(r.ok) << c.file;
        EXPECT_EQ(r.error.compare(0, c.message.size(), c.message), 0) << r.error;
    }
    // The limit itself is allowed.
    TraceReadLimits exact;
    exact.maxFileBytes = size;
    EXPECT_TRUE(readAll({trace}, exact).ok);
}

// A pipe has no size to check first: it is cut off once it sends more.
TEST(TraceInput, pipeBoundWhileRead)
{
    vesktest::PortDir dir;
    const std::string fifo = dir.entry("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    constexpr uint64_t kLimit = 256 * 1024;
    std::thread writer([&fifo] {
        signal(SIGPIPE, SIG_IGN); // the reader leaves early
        const int fd = open(fifo.c_str(), O_WRONLY);
        std::string all;
        while (all.size() <= 2 * kLimit)
            for (const char *line : kSessionLines)
                all += std::string(line) + '\n';
        for (size_t at = 0; fd >= 0 && at < all.size();) {
            const ssize_t n = write(fd, all.data() + at, all.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        close(fd);
    });
    TraceReadLimits limits;
    limits.maxFileBytes = kLimit;
    const Reading r = readAll({fifo}, limits);
    writer.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, fifo + " is too large to replay (a trace file is read up to 262144 bytes)");
}

// A stop request (a signal) ends the reading of a long file at the next
// block, not at its end.
TEST(TraceInput, stopEndsALongRead)
{
    vesktest::PortDir dir;
    const std::string trace = dir.entry("long.log");
    const size_t lines = writeTrace(trace, 4 << 20);
    volatile std::sig_atomic_t stop = 0;
    TraceReadLimits limits;
    limits.stop = &stop;
    size_t taken = 0;
    std::string error;
    EXPECT_FALSE(readTrace(
        {trace},
        [&](const TraceEntry &) {
            stop = SIGTERM;
            ++taken;
        },
        error, limits));
    EXPECT_EQ(error, "stopped while reading " + trace);
    EXPECT_LT(taken, lines / 4) << "of " << lines;
}

// The peak memory of a process, from /proc: VmHWM in kB.
long peakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESK_UNDER_ASAN 1
#endif

// The peak memory of vesk-devsim once it has read the trace and serves its
// port (it prints the port's name then), in kB; -1 if it did not get there.
long replayPeakKb(const std::string &trace)
{
    constexpr auto kStartGuard = std::chrono::seconds(60);
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execl(VESK_DEVSIM_PATH, VESK_DEVSIM_PATH, "--name", "large", "--replay", trace.c_str(),
            "--speed", "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char name[64] = {};
    struct pollfd pfd = {out[0], POLLIN, 0};
    const bool started = poll(&pfd, 1, int(std::chrono::milliseconds(kStartGuard).count())) > 0
        && read(out[0], name, sizeof name - 1) > 0;
    const long peak = peakKb(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    return started && std::strcmp(name, "large\n") == 0 ? peak : -1;
}

// A 20 MB trace replayed: the simulator holds the plan of its port, packed,
// not every line read, so what it takes beyond a small trace's replay stays
// well under three times the file. Short lines that each add to the plan were
// the hardest: resync lines took 5.5 times, a port gone and back 15 times.
TEST(TraceInput, replayOfALargeTraceInSmallMemory)
{
#ifdef VESK_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's own memory swamps the measure";
#endif
    const std::string request = "1 1 large tx seq=2 position [a5 02 02 00 c4 9e]";
    struct Case
    {
        const char *name;
        std::vector<std::string> lines;
    } cases[] = {
        {"sessions", std::vector<std::string>(std::begin(kSessionLines), std::end(kSessionLines))},
        {"bytes thrown away",
            {request, "2 1 large resync dropped=1 damaged=0 bytes=00",
                "3 1 large resync dropped=1 damaged=0"}},
        {"port gone and back", {request, "2 1 large gone", "3 - large open x"}},
    };
    vesktest::PortDir dir;
    const std::string small = dir.entry("small.log");
    writeTrace(small, 1);
    const long floorKb = replayPeakKb(small);
    ASSERT_GT(floorKb, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = dir.entry("large.log");
        writeLines(trace, 20 << 20, c.lines);
        struct stat st;
        ASSERT_EQ(stat(trace.c_str(), &st), 0);
        const long peak = replayPeakKb(trace);
        unlink(trace.c_str());
        const long fileKb = long(st.st_size / 1024);
        std::printf("%s: trace %ld kB, simulator's peak %ld kB (%ld kB with a small trace)\n",
            c.name, fileKb, peak, floorKb);
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak - floorKb, 3 * fileKb);
    }
}

} // namespace
