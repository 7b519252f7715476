// Traffic trace for support: with VESK_TRACE=<file> in the environment, the
// library appends one line per event to that file (format: docs/trace.md).
#ifndef VESK_TRACE_H
#define VESK_TRACE_H

#include "protocol.h"
#include "traceevent.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

// Whether tracing is on. Decided once, at the first call, from the
// environment; after that a single load, so a library without tracing pays
// nothing else.
bool traceEnabled();

// 1 while the trace is written, 2 while its lines are being lost (the last
// could not be written whole), 0 when none was asked for, -1 when one was
// asked for but could not be opened or has stopped (said once on stderr).
int traceState();

// One line as the trace holds it, newline included: timestamp, handle (0
// shows as "-"), port, event, details. Spaces, backslashes and control bytes
// in the port, and control bytes in the details, are written as \xNN.
std::string formatTraceLine(int64_t micros, int32_t handle, const std::string &port,
    TraceEvent event, const std::string &details);

// Appends one line: timestamp, handle (0 shows as "-"), port, event, details.
// Never fails the caller: a trace that cannot be written is dropped.
void traceEvent(int32_t handle, const std::string &port, TraceEvent event,
    const std::string &details = std::string());

// A frame as the trace shows it: sequence, command, what the payload means and
// the frame's bytes in hex.
std::string describeFrame(const Frame &frame);

// The system's reason behind a failure, "os=EIO(5)" (empty for 0), as the
// failure and result lines end with it.
std::string describeOsError(int osError);

// A call's result code with its error text, and the system's reason if any.
std::string describeResult(const char *function, int32_t result, int osError = 0);

} // namespace vesk

#endif
