// What the support trace may be named as, in client processes of their own:
// a descriptor the program reads from, a terminal, a folder whose full path
// is too long to name, and names that are not UTF-8.
#include "clientrun.h"
#include "simprocess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace vesktest;

namespace {

const std::regex kResultLine("[0-9]+ - - result getHolePos -10 invalid or closed device handle");

// Enough lines (about 80 bytes each) to pass a cap of 4096 several times.
const std::string kManyLines = "300";
const std::string kSmallCap = "4096";

// A name the trace is given for a file the client has open for reading.
struct ReadName
{
    const char *name; // "link" for a link to /dev/fd/3
    int fd; // where the client has the file
    const char *testName;
};

void PrintTo(const ReadName &name, std::ostream *out) { *out << name.name; }

bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    return bool(out << text) && bool(out.flush());
}

const ReadName kReadNames[] = {{"/dev/stdin", 0, "DevStdin"}, {"/dev/fd/0", 0, "DevFd0"},
    {"/dev/fd/3", 3, "DevFd3"}, {"/proc/self/fd/3", 3, "ProcSelfFd3"}, {"link", 3, "Link"}};

} // namespace

// ---- A descriptor of the program's own that it reads from.

class TraceReadDescriptor : public ::testing::TestWithParam<ReadName>
{
protected:
    Folder m_folder;
};

// The user's input file stays byte for byte as it was: nothing appended,
// never moved aside. The trace is refused with one line on stderr.
TEST_P(TraceReadDescriptor, InputFileStaysAsItWas)
{
    const std::string input = m_folder / "input.txt";
    const std::string text = "the user's own data\nline two\n";
    ASSERT_TRUE(writeText(input, text));
    std::string name = GetParam().name;
    if (name == "link") {
        name = m_folder / "to-fd3";
        ASSERT_EQ(symlink("/dev/fd/3", name.c_str()), 0);
    }
    ClientSetup setup;
    setup.readOnly = {{GetParam().fd, input}};
    const ClientRun run = traceClient({"lines", kManyLines}, name, kSmallCap, m_folder, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "-13\n"); // VESK_E_SYSTEM: asked for, not written
    EXPECT_EQ(countLines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("not open for writing; tracing is off"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(input), text);
    EXPECT_FALSE(exists(input + ".1"));
}

INSTANTIATE_TEST_SUITE_P(Names, TraceReadDescriptor, ::testing::ValuesIn(kReadNames),
    [](const ::testing::TestParamInfo<ReadName> &info) { return info.param.testName; });

// ---- A terminal.

// A pseudo-terminal stands for a serial port here (a real one is not to be
// opened by tests): named directly or through a link, it is refused with a
// message, and the port is left untouched: no byte reaches its far side and
// its settings stay as they were.
TEST(TraceTerminal, IsRefusedAndLeftUntouched)
{
    Folder folder;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const std::string link = folder / "port-link";
    ASSERT_EQ(symlink(slave.c_str(), link.c_str()), 0);
    // Held open so that its settings can be read before and after.
    const int side = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(side, 0);
    termios before {};
    ASSERT_EQ(tcgetattr(side, &before), 0);
    for (const std::string &name : {slave, link}) {
        SCOPED_TRACE(name);
        const ClientRun run = traceClient({"lines", "20"}, name, "", folder);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "-13\n"); // VESK_E_SYSTEM: asked for, not written
        EXPECT_EQ(countLines(run.err), 1u) << run.err;
        EXPECT_NE(
            run.err.find("cannot open the trace file " + name + ": a terminal"), std::string::npos)
            << run.err;
        pollfd p = {master, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "the trace wrote to the terminal";
        termios after {};
        ASSERT_EQ(tcgetattr(side, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    close(side);
    close(master);
}

// ---- Folders and names.

// A folder whose full path is longer than PATH_MAX (4096 bytes): the trace,
// named relative to it, keeps its cap and rotates as anywhere else.
TEST(TraceFolder, CapHoldsPastTheLongestPath)
{
    Folder folder;
    const std::string part(200, 'd');
    int dir = open((folder / "").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    size_t length = (folder / "").size();
    while (length <= 4096 + 200) {
        ASSERT_EQ(mkdirat(dir, part.c_str(), 0700), 0) << strerror(errno);
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        length += part.size() + 1;
    }
    ClientSetup setup;
    setup.folder = dir;
    const ClientRun run = traceClient({"lines", kManyLines}, "deep.log", kSmallCap, folder, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.err, "");
    struct stat current
    {
    }, older {};
    ASSERT_EQ(fstatat(dir, "deep.log", &current, 0), 0);
    ASSERT_EQ(fstatat(dir, "deep.log.1", &older, 0), 0) << "never rotated";
    EXPECT_LE(current.st_size, 4096);
    EXPECT_GT(older.st_size, 2048);
    EXPECT_LE(older.st_size, 4096);
    close(dir);
}

// A name that is not UTF-8 is taken byte for byte: the file made has
// exactly that name, and is rotated under it.
TEST(TraceFolder, NameIsTakenByteForByte)
{
    Folder folder;
    const std::string name = folder / "trace-\xff\xfe-\xe9t\xe9.log";
    const ClientRun run = traceClient({"lines", kManyLines}, name, kSmallCap, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(run.err, "");
    EXPECT_GT(sizeOf(name), 0);
    EXPECT_GT(sizeOf(name + ".1"), 2048);
    for (const std::string &line : readLines(name))
        EXPECT_TRUE(std::regex_match(line, kResultLine)) << line;
}
