// Names of the trace on Linux that are not plain files: the process's own
// descriptors (/dev/stderr, /dev/fd/N) and terminals, for tracefile_linux.cpp.
#ifndef VESK_TRACENAME_LINUX_H
#define VESK_TRACENAME_LINUX_H

#include <string>
#include <sys/stat.h>

namespace vesk::tracename {

// Links followed from the name to one of the process's own descriptors, or
// to the file it leads to.
constexpr int kMaxLinkHops = 8;

constexpr char kNotWritable[] = "the descriptor it names is not open for writing";
// Writing to a serial port or a terminal would send the lines to a device or
// a person; opening a UART can already change its control lines.
constexpr char kTerminal[] = "a terminal or serial port, which is never taken as the trace";

// Whether a character device is a terminal, judged without opening it.
bool isTerminalNode(const struct stat &st);

// The process's own descriptor a name (or a few links in a row) leads to:
// /dev/stderr, /dev/fd/2, /proc/self/fd/2; kOtherProcess for /proc/PID/fd/N
// of another process; else -1.
constexpr int kOtherProcess = -2;
int descriptorBehind(const char *name);

// The process's own descriptor taken as the trace: a copy of it above the
// standard descriptors, kOpenAnew for a device to be opened anew by name, or
// -1 with the reason it is refused.
constexpr int kOpenAnew = -2;
int takeOwnDescriptor(int own, std::string &reason);

} // namespace vesk::tracename

#endif
