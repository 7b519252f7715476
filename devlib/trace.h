// Traffic trace for support: with VESK_TRACE=<file> in the environment, the
// library appends one line per event to that file (format: docs/trace.md).
#ifndef VESK_TRACE_H
#define VESK_TRACE_H

#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

// Whether tracing is on. Decided once, at the first call, from the
// environment; after that a single load, so a library without tracing pays
// nothing else.
bool traceEnabled();

// 1 while the trace is written, 0 when none was asked for, -1 when one was
// asked for but could not be opened or has stopped (said once on stderr).
int traceState();

// Appends one line: timestamp, handle (0 shows as "-"), port, event, details.
// Never fails the caller: a trace that cannot be written is dropped.
void traceEvent(int32_t handle, const std::string &port, const char *event,
    const std::string &details = std::string());

// A frame as the trace shows it: sequence, command, what the payload means and
// the frame's bytes in hex.
std::string describeFrame(const Frame &frame);

// A call's result code with its error text.
std::string describeResult(const char *function, int32_t result);

} // namespace vesk

#endif
