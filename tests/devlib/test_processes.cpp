// The library in client processes of its own: calls made while a process
// exits, and the support trace written into files of every kind, as a user
// or an integrator sets it up.
#include "simprocess.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace vesktest;

namespace {

// A client that neither ends nor fails within this long hangs (a trace that
// blocks): generous, since the machine may be busy.
constexpr auto kClientTimeout = std::chrono::seconds(20);
// The simulator answers at once; a run of the thread shapes is short.
constexpr int kExitRuns = 10;

const std::regex kResultLine("[0-9]+ - - result getHolePos -10 invalid or closed device handle");

struct ClientRun
{
    int status = -1; // exit code, 128 + signal, or -1 when it had to be killed
    std::string out, err;
};

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder for one test's files, removed with what is in it.
class Folder
{
public:
    Folder()
    {
        char pattern[] = "/tmp/vesk-proc-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~Folder()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string operator/(const std::string &name) const { return m_path + '/' + name; }

private:
    std::string m_path;
};

// Runs a client with extra environment entries; its output goes to files.
ClientRun runClient(const char *program, const std::vector<std::string> &args,
    const std::vector<std::string> &env, const Folder &folder)
{
    ClientRun run;
    const std::string out = folder / "client.out", err = folder / "client.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argvText)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envText = env;
    for (char **e = environ; *e; ++e)
        envText.push_back(*e); // the first of a name counts
    std::vector<char *> envp;
    for (auto &e : envText)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.err = readFile(err);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

ClientRun traceClient(const std::vector<std::string> &args, const std::string &trace,
    const std::string &max, const Folder &folder)
{
    std::vector<std::string> env = {"VESK_TRACE=" + trace};
    env.push_back(max.empty() ? "VESK_TRACE_MAX_UNSET=1" : "VESK_TRACE_MAX=" + max);
    return runClient(VESK_TRACE_CLIENT_PATH, args, env, folder);
}

size_t countLines(const std::string &text)
{
    size_t n = 0;
    for (const char c : text)
        n += c == '\n';
    return n;
}

bool isLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

off_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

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

// A line cut short by a full disk (here the file size limit) stays a piece of
// its own: the next line starts on a new line and every later line is whole.
TEST_F(TraceTarget, LineCutByAFullDiskIsNotGluedToTheNext)
{
    const std::string trace = m_folder / "full.log";
    // Not a whole number of lines, so the last line that fits is cut.
    const ClientRun run = traceClient({"cut", "1000", "30", "5"}, trace, "", m_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1\n");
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

// Two programs tracing into one file: the cap holds for the file's real size,
// each program follows the file to its new generation, and lines stay whole.
TEST_F(TraceTarget, TwoProcessesShareOneFile)
{
    const std::string trace = m_folder / "shared.log";
    constexpr int kCap = 16384;
    // Long enough for a few dozen rotations.
    const std::string kMs = "1000";
    ClientRun runs[2];
    Folder otherFolder; // the other client's output files
    std::thread other([&] {
        runs[1] = runClient(VESK_TRACE_CLIENT_PATH, {"for", kMs, "B"},
            {"VESK_TRACE=" + trace, "VESK_TRACE_MAX=16K"}, otherFolder);
    });
    runs[0] = traceClient({"for", kMs, "A"}, trace, "16K", m_folder);
    other.join();
    for (const ClientRun &run : runs) {
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "1\n");
        EXPECT_EQ(run.err, "");
    }
    // Each program looks at the path once a millisecond, and the client writes
    // a line at most every 100 us: a file may pass the cap by what the other
    // program wrote between two of its looks (one line more if it was held up
    // between look and write), and the file just moved aside by as much again
    // from the program that had not yet seen the rotation.
    constexpr off_t kLineBytes = 80; // the longest line here, newline included
    constexpr off_t kLinesPerLook = 1000 / 100 + 2;
    constexpr off_t kSlack = 2 * kLinesPerLook * kLineBytes;
    EXPECT_GT(sizeOf(trace + ".1"), kCap / 2);
    EXPECT_LE(sizeOf(trace + ".1"), kCap + kSlack);
    EXPECT_LE(sizeOf(trace), kCap + kSlack);
    const std::regex line("[0-9]+ - (end-)?[AB] result openSerial -2 no such serial port");
    std::set<std::string> ends;
    std::vector<unsigned long long> older;
    unsigned long long oldestNewer = ~0ull;
    for (const std::string &path : {trace + ".1", trace}) {
        for (const std::string &text : readLines(path)) {
            EXPECT_TRUE(std::regex_match(text, line)) << path << ": " << text;
            if (text.find(" end-") != std::string::npos)
                ends.insert(text.substr(text.find(" end-") + 1, 5));
            const unsigned long long t = std::stoull(text);
            if (path == trace)
                oldestNewer = std::min(oldestNewer, t);
            else
                older.push_back(t);
        }
    }
    // Both programs' last lines are in the two generations, not in a file
    // that one of them kept writing after it had been moved away.
    EXPECT_EQ(ends, (std::set<std::string> {"end-A", "end-B"}));
    // .1 is the older part: only what the program that did not rotate wrote
    // before its next look at the path is newer than the first line of the new
    // file. Counted in lines, not in time: a program held up by a busy machine
    // writes fewer lines in that while, never more, and its next look is due
    // as soon as it runs again.
    const auto newer = std::count_if(
        older.begin(), older.end(), [&](unsigned long long t) { return t > oldestNewer; });
    EXPECT_LE(newer, 2 * kLinesPerLook) << "a program kept writing into the file moved aside";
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
