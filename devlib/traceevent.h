// The support trace's events, each with the one name it is written and read
// back under (docs/trace.md lists them all).
#ifndef VESK_TRACEEVENT_H
#define VESK_TRACEEVENT_H

#include <string>

namespace vesk {

enum class TraceEvent {
    Open, // the port's path
    Tx, // a request's frame
    Rx, // its answer's frame
    Skip, // kSkipLate or kSkipUnrelated, then the frame
    Resync, // dropped=N damaged=M bytes=HEX
    Timeout, // seq=N after T ms
    BadAnswer, // seq=N
    Gone, // os=... when the system gave a reason
    HandshakeFailed, // code and error text
    Close,
    Result, // function, result and error text
};

inline constexpr TraceEvent kTraceEvents[] = {
    TraceEvent::Open,
    TraceEvent::Tx,
    TraceEvent::Rx,
    TraceEvent::Skip,
    TraceEvent::Resync,
    TraceEvent::Timeout,
    TraceEvent::BadAnswer,
    TraceEvent::Gone,
    TraceEvent::HandshakeFailed,
    TraceEvent::Close,
    TraceEvent::Result,
};

// What a skipped frame was: an answer to an earlier request that came too
// late, or a frame that answers none of the recent requests.
inline constexpr char kSkipLate[] = "late";
inline constexpr char kSkipUnrelated[] = "unrelated";

const char *traceEventName(TraceEvent event);

// The event a trace line names; false for a name that is none of them.
bool traceEventFromName(const std::string &name, TraceEvent &event);

} // namespace vesk

#endif
