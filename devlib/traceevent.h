// The support trace's events, each with the one name it is written and read
// back under (docs/trace.md lists them all).
#ifndef VESK_TRACEEVENT_H
#define VESK_TRACEEVENT_H

#include <cstddef>
#include <iterator>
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
    Result, // function, result and error text; the last
};

struct TraceEventName
{
    TraceEvent event;
    const char *name;
};

// Every event with the name it is written and read back under, in the enum's
// order: the one table the library, the simulator's reader and the checks use.
inline constexpr TraceEventName kTraceEvents[] = {
    {TraceEvent::Open, "open"},
    {TraceEvent::Tx, "tx"},
    {TraceEvent::Rx, "rx"},
    {TraceEvent::Skip, "skip"},
    {TraceEvent::Resync, "resync"},
    {TraceEvent::Timeout, "timeout"},
    {TraceEvent::BadAnswer, "bad-answer"},
    {TraceEvent::Gone, "gone"},
    {TraceEvent::HandshakeFailed, "handshake-failed"},
    {TraceEvent::Close, "close"},
    {TraceEvent::Result, "result"},
};

constexpr bool tableFollowsEnum()
{
    for (size_t i = 0; i < std::size(kTraceEvents); ++i) {
        if (kTraceEvents[i].event != TraceEvent(i))
            return false;
    }
    return std::size(kTraceEvents) == size_t(TraceEvent::Result) + 1;
}
static_assert(tableFollowsEnum(), "every event has one row, in the enum's order");

// What a skipped frame was: an answer to an earlier request that came too
// late, or a frame that answers none of the recent requests.
inline constexpr char kSkipLate[] = "late";
inline constexpr char kSkipUnrelated[] = "unrelated";

const char *traceEventName(TraceEvent event);

// The event a trace line names; false for a name that is none of them.
bool traceEventFromName(const std::string &name, TraceEvent &event);

} // namespace vesk

#endif
