#include "traceevent.h"

namespace vesk {

const char *traceEventName(TraceEvent event)
{
    switch (event) {
    case TraceEvent::Open:
        return "open";
    case TraceEvent::Tx:
        return "tx";
    case TraceEvent::Rx:
        return "rx";
    case TraceEvent::Skip:
        return "skip";
    case TraceEvent::Resync:
        return "resync";
    case TraceEvent::Timeout:
        return "timeout";
    case TraceEvent::BadAnswer:
        return "bad-answer";
    case TraceEvent::Gone:
        return "gone";
    case TraceEvent::HandshakeFailed:
        return "handshake-failed";
    case TraceEvent::Close:
        return "close";
    case TraceEvent::Result:
        return "result";
    }
    return "unknown";
}

bool traceEventFromName(const std::string &name, TraceEvent &event)
{
    for (const TraceEvent candidate : kTraceEvents) {
        if (name == traceEventName(candidate)) {
            event = candidate;
            return true;
        }
    }
    return false;
}

} // namespace vesk
