// vesk-trace-client: a program that traces, for the trace tests (run with
// VESK_TRACE and VESK_TRACE_MAX in its environment).
//   lines N [TAG]         N calls on no handle (one trace line each), then one
//                         openSerial(TAG) as an end mark; prints veskTraceState()
//   for MS TAG            for MS milliseconds a call that traces a line naming
//                         TAG every 100 us, then one naming end-TAG
//   count MS TAG          as for, but the lines name TAG0, TAG1, ... so that a
//                         lost line shows; prints the number of lines, then
//                         veskTraceState()
//   hold MS [HOW]         (Windows) holds the trace file open for MS milliseconds
//                         as a viewer does, sharing reading and writing only;
//                         HOW: "delete" shares deleting too (a viewer that
//                         follows the file), "append" also keeps the byte the
//                         library locks for an append (a tracing program
//                         stopped in a debugger), "all" locks every byte
//   say N                 N times a call that traces a line, then a line of the
//                         program's own on stderr ("said I"); prints veskTraceState()
//   cut LIMIT N M         (POSIX) the first N calls with the file size limited
//                         to LIMIT bytes, as on a full disk, then M more with
//                         room; prints veskTraceState() after each part
//   wait FILE N           one call that traces a line, then, once FILE exists
//                         (another program's turn is over), N more
//   closed FD PORT        (POSIX) closes descriptor FD, opens PORT and reads
//                         the position; exits 0 when both worked and the
//                         library left FD closed, 4 when the open failed, 5
//                         when the read did, 6 when it kept something on FD
#include "veskLibrary.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void traceLines(long count)
{
    for (long i = 0; i < count; ++i)
        getHolePos(-1); // a result line of a fixed form
}

int usage()
{
    std::fprintf(stderr,
        "usage: vesk-trace-client lines N [TAG] | for MS TAG | count MS TAG | say N | hold MS "
        "[HOW] | "
        "cut LIMIT N M | wait FILE N | closed FD PORT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "lines") == 0) {
        traceLines(std::atol(argv[2]));
        if (argc >= 4)
            openSerial(argv[3]);
        std::printf("%d\n", int(veskTraceState()));
        return 0;
    }
    if (argc == 4 && (std::strcmp(argv[1], "for") == 0 || std::strcmp(argv[1], "count") == 0)) {
        const bool numbered = argv[1][0] == 'c';
        // By time, not by count: programs started together also end together.
        const auto end
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[2]));
        long count = 0;
        for (; std::chrono::steady_clock::now() < end; ++count) {
            // no such port: one line that names it
            openSerial(numbered ? (argv[3] + std::to_string(count)).c_str() : argv[3]);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        openSerial(("end-" + std::string(argv[3])).c_str());
        if (numbered)
            std::printf("%ld\n", count);
        std::printf("%d\n", int(veskTraceState()));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "say") == 0) {
        for (long i = 0; i < std::atol(argv[2]); ++i) {
            getHolePos(-1);
            std::fprintf(stderr, "said %ld\n", i); // stderr is unbuffered: one write each
        }
        std::printf("%d\n", int(veskTraceState()));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "wait") == 0) {
        traceLines(1);
        // Bounded: the test gives the turn within its own client timeout.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::ifstream(argv[2]) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        traceLines(std::atol(argv[3]));
        return 0;
    }
#ifdef _WIN32
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "hold") == 0) {
        const std::string how = argc == 4 ? argv[3] : "";
        const DWORD share
            = FILE_SHARE_READ | FILE_SHARE_WRITE | (how.empty() ? 0 : FILE_SHARE_DELETE);
        const HANDLE file = CreateFileW(
            _wgetenv(L"VESK_TRACE"), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        // The append lock is the byte at 0x7FFFFFFF00000001 (tracefile_win.cpp).
        OVERLAPPED at = {};
        at.Offset = how == "append" ? 1 : 0;
        at.OffsetHigh = how == "append" ? 0x7FFFFFFF : 0;
        const DWORD length = how == "append" ? 1 : MAXDWORD;
        if ((how == "append" || how == "all")
            && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length,
                how == "append" ? 0 : MAXDWORD, &at))
            return 4;
        std::printf("holding\n");
        std::fflush(stdout);
        Sleep(DWORD(std::atol(argv[2])));
        CloseHandle(file);
        return 0;
    }
#else
    if (argc == 5 && std::strcmp(argv[1], "cut") == 0) {
        // Writing past the limit fails (EFBIG) instead of stopping the process.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t room = limit.rlim_cur;
        limit.rlim_cur = rlim_t(std::atol(argv[2]));
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        traceLines(std::atol(argv[3]));
        std::printf("%d\n", int(veskTraceState()));
        limit.rlim_cur = room;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        traceLines(std::atol(argv[4]));
        std::printf("%d\n", int(veskTraceState()));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "closed") == 0) {
        const int fd = std::atoi(argv[2]);
        ::close(fd);
        const int handle = openSerial(argv[3]);
        if (handle <= 0)
            return 4;
        const int position = getHolePos(handle);
        const bool left = ::fcntl(fd, F_GETFD) == -1;
        closeSerial(handle);
        return position < 0 ? 5 : left ? 0 : 6;
    }
#endif
    return usage();
}
