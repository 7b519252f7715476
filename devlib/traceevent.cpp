/*
 * Turns events into names by table index, and names back by exact, case-sensitive search.
 */
#include "traceevent.h"

namespace vesk {

const char *traceEventName(TraceEvent event)
{
    // A negative value becomes a huge index, so one bound check suffices.
    const size_t index = size_t(event);
    return index < std::size(kTraceEvents) ? kTraceEvents[index].name : "unknown";
}

bool traceEventFromName(const std::string &name, TraceEvent &event)
{
    for (const TraceEventName &entry : kTraceEvents) {
        if (name == entry.name) {
            event = entry.event;
            return true;
        }
    }
    // The caller's event stays unchanged.
    return false;
}

} // namespace vesk
