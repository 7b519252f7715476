// vesk-devsim: reads the device library's support trace (docs/trace.md), for
// playing a recorded session back.
#ifndef VESK_DEVSIM_TRACEREADER_H
#define VESK_DEVSIM_TRACEREADER_H

#include "protocol.h"
#include "traceevent.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace devsim {

using vesk::TraceEvent;

// The most of one trace file a replay reads. The library writes 10 MB per
// file unless VESK_TRACE_MAX allows more; at ten polls a second a trace grows
// by about 7 MB an hour, so this is more than a day and a half of polling, far
// more than anyone plays back in real time, and the plan it makes still fits
// in memory on any desk.
constexpr uint64_t kMaxTraceFileBytes = uint64_t(256) << 20;

// Where a line is: the index of its file in the list read, and its number there.
struct TracePlace
{
    uint32_t file = 0;
    uint32_t line = 0;
};

// One line of a trace, with what a replay needs of its details.
struct TraceEntry
{
    TracePlace place;
    int64_t micros = 0;
    std::string port; // as the caller named it, escapes undone; empty for "-"
    TraceEvent event = TraceEvent::Result;
    vesk::Frame frame; // tx, rx, skip
    uint32_t dropped = 0; // resync
    uint32_t damaged = 0; // resync
    // resync: the bytes thrown away, when the line has them (older traces do
    // not); bytesCut when it has only the first of them.
    bool hasBytes = false;
    bool bytesCut = false;
    std::vector<uint8_t> bytes;
};

struct TraceReadLimits
{
    uint64_t maxFileBytes = kMaxTraceFileBytes;
    // Set by a signal handler: reading ends at the next block, with an error.
    const volatile std::sig_atomic_t *stop = nullptr;
};

using TraceSink = std::function<void(const TraceEntry &)>;

// Reads the files in the order given (a rotated trace's older part FILE.1
// first), handing each trace line to take as it comes, so a long trace is never
// held whole. A line that cannot be read is reported on stderr with its place
// and skipped. Only regular files and pipes are read, each up to
// limits.maxFileBytes. False, with a message in error naming the file, when a
// file cannot be read, is no file, is too large, is not a trace at all, or when
// limits.stop was set; what take got by then is to be thrown away.
bool readTrace(const std::vector<std::string> &files, const TraceSink &take, std::string &error,
    const TraceReadLimits &limits = {});

// Parses one line (without its newline); false if it is not a trace line.
bool parseTraceLine(const std::string &line, TraceEntry &entry);

} // namespace devsim

#endif
