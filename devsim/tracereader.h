// vesk-devsim: reads the device library's support trace (docs/trace.md), for
// playing a recorded session back.
#ifndef VESK_DEVSIM_TRACEREADER_H
#define VESK_DEVSIM_TRACEREADER_H

#include "protocol.h"
#include "traceevent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

using vesk::TraceEvent;

// One line of a trace, with what a replay needs of its details.
struct TraceEntry
{
    std::string where; // "FILE:LINE", for messages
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

// Reads the files in the order given (a rotated trace's older part FILE.1
// first). A line that cannot be read is reported on stderr with its place and
// skipped. False, with a message in error, when a file cannot be read or is
// not a trace at all.
bool readTrace(
    const std::vector<std::string> &files, std::vector<TraceEntry> &entries, std::string &error);

// Parses one line (without its newline); false if it is not a trace line.
bool parseTraceLine(const std::string &line, TraceEntry &entry);

} // namespace devsim

#endif
