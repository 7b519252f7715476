// One request to an open device and its reply, with what the exchange keeps
// of the device between requests. Calls on one device take turns (the
// caller holds the device's lock), so nothing here locks.
#ifndef VESK_EXCHANGE_H
#define VESK_EXCHANGE_H

#include "protocol.h"
#include "serialport.h"
#include "trace.h"
#include "veskLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk {

// The last few requests sent on a handle. Only a reply to one of them shows
// that the device answers: a port can carry valid frames that answer nothing
// (a device streaming on its own, another device's traffic), and those must
// not keep a stalled device at the full wait.
class RecentRequests
{
public:
    void add(uint8_t seq, uint8_t cmd)
    {
        m_requests[m_next] = {seq, cmd, true};
        m_next = (m_next + 1) % kCount;
    }
    bool answeredBy(const Frame &frame) const
    {
        for (const Request &r : m_requests) {
            if (r.sent && r.seq == frame.seq && isReplyTo(frame, r.cmd))
                return true;
        }
        return false;
    }
    // The reply command of the request, or the device refusing that command.
    static bool isReplyTo(const Frame &frame, uint8_t cmd)
    {
        return frame.cmd == (cmd | kReplyFlag)
            || (frame.cmd == kCmdRefused && frame.len >= 1 && frame.payload[0] == cmd);
    }

private:
    // A device slower than the quick wait answers a request or two late.
    static constexpr size_t kCount = 4;
    struct Request
    {
        uint8_t seq = 0;
        uint8_t cmd = 0;
        bool sent = false;
    };
    Request m_requests[kCount];
    size_t m_next = 0;
};

// The line to one open device.
struct Link
{
    SerialPort *port = nullptr;
    // For the trace: the handle once the open succeeded, and the name the caller used.
    DeviceHandle handle = 0;
    std::string name;
    FrameDecoder decoder;
    uint8_t seq = 0;
    RecentRequests recent;
    // Set when the device failed to answer; cleared by its next reply to a request.
    bool stalled = false;
    // Set once the port has failed for good; only closeSerial still acts then.
    bool gone = false;
    // The system's reason for the last exchange's failure, 0 when it gave none.
    int osError = 0;
};

// How long a request waits for its answer.
enum class Wait {
    Full, // always VESK_ANSWER_TIMEOUT_MS
    QuickWhenStalled, // VESK_QUICK_TIMEOUT_MS while the device is not answering
    Store, // VESK_STORE_TIMEOUT_MS: the device writes its non-volatile memory first
};

// One request and its reply. A reply is taken only if it carries this request's
// sequence number and its reply command (or refuses it), so neither an answer
// that comes too late for an earlier request nor a frame that answers nothing
// is mistaken for this one. Returns VESK_OK, VESK_E_REFUSED (the device's own
// answer) or the failure. sent (if given) tells whether the whole request went
// out, after which the device may have acted on it whatever the result.
int exchange(Link &link, uint8_t cmd, const uint8_t *payload, size_t len, Wait wait, Frame &reply,
    bool *sent = nullptr);

// Traces an event of a device. The details are put together only when
// tracing is on, and a failure to do so (out of memory) only loses the line.
template <typename Details> void trace(const Link &link, TraceEvent event, Details &&details)
{
    if (!traceEnabled())
        return;
    try {
        traceEvent(link.handle, link.name, event, details());
    } catch (...) {
    }
}

inline void trace(const Link &link, TraceEvent event)
{
    trace(link, event, [] { return std::string(); });
}

} // namespace vesk

#endif
