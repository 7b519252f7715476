// vesk-trace-client: a program that traces, for the trace tests (run with
// VESK_TRACE and VESK_TRACE_MAX in its environment).
//   lines N [TAG]         N calls on no handle (one trace line each), then one
//                         openSerial(TAG) as an end mark; prints veskTraceState()
//   cut LIMIT N M         (POSIX) the first N calls with the file size limited
//                         to LIMIT bytes, as on a full disk, then M more with room
#include "veskLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

void traceLines(long count)
{
    for (long i = 0; i < count; ++i)
        getHolePos(-1); // a result line of a fixed form
}

int usage()
{
    std::fprintf(stderr, "usage: vesk-trace-client lines N [TAG] | cut LIMIT N M\n");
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
#ifndef _WIN32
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
        limit.rlim_cur = room;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        traceLines(std::atol(argv[4]));
        std::printf("%d\n", int(veskTraceState()));
        return 0;
    }
#endif
    return usage();
}
