// Client programs of the library run by the process tests: with extra
// environment entries, their output caught in files of a fresh folder.
#ifndef VESK_TEST_CLIENTRUN_H
#define VESK_TEST_CLIENTRUN_H

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace vesktest {

// A client that neither ends nor fails within this long hangs (a trace that
// blocks): generous, since the machine may be busy.
constexpr auto kClientTimeout = std::chrono::seconds(20);

struct ClientRun
{
    int status = -1; // exit code, 128 + signal, or -1 when it had to be killed
    std::string out, err;
};

inline std::string readFile(const std::string &path)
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
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    std::string operator/(const std::string &name) const { return m_path + '/' + name; }

private:
    std::string m_path;
};

// What a client starts with beyond its arguments and environment.
struct ClientSetup
{
    // Files opened for reading only at these descriptors (0 is /dev/null
    // unless named here).
    std::vector<std::pair<int, std::string>> readOnly;
    // The working folder as a descriptor, for one whose path is too long to name.
    int folder = -1;
};

// Runs a client with extra environment entries (the first of a name counts);
// its standard output and error go to client.out and client.err in the folder.
inline ClientRun runClient(const char *program, const std::vector<std::string> &args,
    const std::vector<std::string> &env, const Folder &folder, const ClientSetup &setup = {})
{
    ClientRun run;
    const std::string out = folder / "client.out", err = folder / "client.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (const auto &[fd, path] : setup.readOnly)
        posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_RDONLY, 0);
    if (setup.folder >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, setup.folder);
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
        envText.push_back(*e);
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

#ifdef VESK_TRACE_CLIENT_PATH
// vesk-trace-client with VESK_TRACE and VESK_TRACE_MAX (unset when empty).
inline ClientRun traceClient(const std::vector<std::string> &args, const std::string &trace,
    const std::string &max, const Folder &folder, const ClientSetup &setup = {})
{
    std::vector<std::string> env = {"VESK_TRACE=" + trace};
    env.push_back(max.empty() ? "VESK_TRACE_MAX_UNSET=1" : "VESK_TRACE_MAX=" + max);
    return runClient(VESK_TRACE_CLIENT_PATH, args, env, folder, setup);
}
#endif

inline size_t countLines(const std::string &text)
{
    size_t n = 0;
    for (const char c : text)
        n += c == '\n';
    return n;
}

inline bool isLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline off_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace vesktest

#endif
