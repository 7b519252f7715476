// The request/reply exchange: take in what came late, send, wait for this
// request's answer among whatever else arrives, and record a failure.
#include "exchange.h"

#include "deadline.h"
#include "hex.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vesk {

namespace {

// Late answers are a frame or two; more than this, or bytes that keep coming,
// is a port that streams (noise, a chatty device of another kind). What is left
// over is read, and skipped, with the request's own answer.
constexpr size_t kMaxLateBytes = 4 * kMaxFrame;
// Well inside the short wait, so a stalled device's poll stays quick.
constexpr auto kMaxLateTime = std::chrono::milliseconds(2);
// One read's worth of the answer.
constexpr size_t kReadSize = 256;

// Decodes bytes read from the port, one frame at a time, and traces the noise
// and damaged frames the decoder threw away on the way, with their bytes.
class Decoding
{
public:
    Decoding(Link &link, const uint8_t *data, size_t size)
        : m_link(link)
        , m_data(data)
        , m_size(size)
    {
        // Only a traced exchange has the decoder keep what it throws away.
        if (traceEnabled())
            m_link.decoder.keepDropped(&m_dropped);
    }
    ~Decoding() { m_link.decoder.keepDropped(nullptr); }
    Decoding(const Decoding &) = delete;
    Decoding &operator=(const Decoding &) = delete;

    // No more bytes come: the frames the decoder holds behind incomplete
    // candidates are taken, one per next().
    struct Settle
    {
    };
    Decoding(Link &link, Settle)
        : Decoding(link, nullptr, 0)
    {
        m_settle = true;
    }

    // Also gives a frame that waited in the decoder, once no bytes are left.
    bool next(Frame &frame)
    {
        do {
            const uint32_t bad = m_link.decoder.badFrames();
            const uint32_t dropped = m_link.decoder.droppedBytes();
            bool got = false;
            if (m_settle)
                got = m_link.decoder.settle(frame);
            else
                m_used += m_link.decoder.decode(m_data + m_used, m_size - m_used, frame, got);
            if (m_link.decoder.badFrames() != bad || m_link.decoder.droppedBytes() != dropped) {
                trace(m_link, TraceEvent::Resync, [&] {
                    return "dropped=" + std::to_string(m_link.decoder.droppedBytes() - dropped)
                        + " damaged=" + std::to_string(m_link.decoder.badFrames() - bad)
                        + " bytes=" + droppedHex();
                });
                m_dropped.clear();
            }
            if (got)
                return true;
        } while (m_used < m_size);
        return false;
    }

private:
    // The bytes thrown away in hex, "..." after them when more went than were kept.
    std::string droppedHex() const
    {
        std::string text;
        for (size_t i = 0; i < m_dropped.count; ++i)
            appendHexByte(text, m_dropped.bytes[i]);
        if (m_dropped.leftOut > 0)
            text += "...";
        return text;
    }

    Link &m_link;
    const uint8_t *m_data;
    size_t m_size;
    size_t m_used = 0;
    bool m_settle = false;
    DroppedBytes m_dropped;
};

// A frame that is not the answer being waited for: a late answer to an earlier
// request, which shows the device is alive again, or one that answers nothing.
// Both are thrown away.
void skipFrame(Link &link, const Frame &frame)
{
    const bool late = link.recent.answeredBy(frame);
    if (late)
        link.stalled = false;
    trace(link, TraceEvent::Skip, [&] {
        return std::string(late ? kSkipLate : kSkipUnrelated) + ' ' + describeFrame(frame);
    });
}

// Takes in whatever has arrived since the last exchange.
int collectLateReplies(Link &link)
{
    const auto deadline = Clock::now() + kMaxLateTime;
    uint8_t buf[kMaxFrame];
    for (size_t total = 0; total < kMaxLateBytes && Clock::now() < deadline;) {
        const int n = readPort(
            link.port, buf, std::min(sizeof buf, kMaxLateBytes - total), 0, link.osError);
        if (n <= 0)
            return n;
        total += size_t(n);
        Decoding decoding(link, buf, size_t(n));
        Frame frame;
        while (decoding.next(frame))
            skipFrame(link, frame);
    }
    return 0;
}

// Chosen only after the late answers are in: one of them shows that the
// device answers again, and a device slower than the quick wait would
// otherwise never get the time it needs to leave the stalled state.
int chooseWait(const Link &link, Wait wait)
{
    if (wait == Wait::QuickWhenStalled && link.stalled)
        return VESK_QUICK_TIMEOUT_MS;
    if (wait == Wait::Store)
        return VESK_STORE_TIMEOUT_MS;
    return VESK_ANSWER_TIMEOUT_MS;
}

// Sends the request under the next sequence number and remembers it.
int sendRequest(Link &link, uint8_t cmd, const uint8_t *payload, size_t len, int timeoutMs)
{
    link.seq = uint8_t(link.seq + 1);
    uint8_t frame[kMaxFrame];
    const size_t frameSize = encodeFrame(link.seq, cmd, payload, len, frame);
    if (frameSize == 0)
        return VESK_E_BAD_ARGUMENT;
    const int r = writePort(link.port, frame, frameSize, timeoutMs, link.osError);
    if (r < 0)
        return r;
    link.recent.add(link.seq, cmd);
    trace(link, TraceEvent::Tx, [&] {
        Frame request;
        request.seq = link.seq;
        request.cmd = cmd;
        request.len = uint8_t(len);
        if (len > 0)
            std::memcpy(request.payload, payload, len);
        return describeFrame(request);
    });
    return VESK_OK;
}

// Looks through the decoded frames for this request's answer: the first frame
// of its sequence decides; the others are skipped. True once it is found, with
// the device's verdict in result.
bool takeAnswer(Link &link, Decoding &decoding, uint8_t cmd, Frame &reply, int &result)
{
    while (decoding.next(reply)) {
        if (reply.seq != link.seq || !RecentRequests::isReplyTo(reply, cmd)) {
            skipFrame(link, reply);
            continue;
        }
        link.stalled = false;
        trace(link, TraceEvent::Rx, [&] { return describeFrame(reply); });
        result = reply.cmd == kCmdRefused ? VESK_E_REFUSED : VESK_OK;
        return true;
    }
    return false;
}

// Reads until the answer comes or the deadline passes: the answer's verdict,
// the port's failure, or VESK_E_PROTOCOL / VESK_E_TIMEOUT when nothing but
// damaged frames, or nothing at all, came in time.
int awaitAnswer(Link &link, uint8_t cmd, Clock::time_point deadline, Frame &reply)
{
    const uint32_t badBefore = link.decoder.badFrames();
    uint8_t buf[kReadSize];
    int result = VESK_OK;
    for (;;) {
        // A frame held behind an incomplete earlier start waits only as long
        // as the bytes that would complete that start might still come.
        const bool holding = link.decoder.holding();
        const int wait = holding ? std::min(msLeft(deadline), kFrameGapMs) : msLeft(deadline);
        const int n = readPort(link.port, buf, sizeof buf, wait, link.osError);
        if (n < 0)
            return n;
        if (n == 0 && holding) {
            Decoding decoding(link, Decoding::Settle());
            if (takeAnswer(link, decoding, cmd, reply, result))
                return result;
        }
        if (n > 0) {
            Decoding decoding(link, buf, size_t(n));
            if (takeAnswer(link, decoding, cmd, reply, result))
                return result;
        }
        if (msLeft(deadline) == 0)
            break;
    }
    // The wait is over, so no byte can complete an earlier start any more: a
    // frame held behind one (bytes kept trickling in) is taken now.
    if (link.decoder.holding()) {
        Decoding decoding(link, Decoding::Settle());
        if (takeAnswer(link, decoding, cmd, reply, result))
            return result;
    }
    return link.decoder.badFrames() != badBefore ? VESK_E_PROTOCOL : VESK_E_TIMEOUT;
}

// What a failed exchange leaves: a port that failed for good is gone, a device
// that did not answer (or only garbled) is stalled; either is traced.
int recordFailure(Link &link, int code, int timeoutMs)
{
    const auto seq = [&link] { return "seq=" + std::to_string(link.seq); };
    switch (code) {
    case VESK_E_GONE:
        link.gone = true;
        trace(link, TraceEvent::Gone, [&] { return describeOsError(link.osError); });
        break;
    case VESK_E_TIMEOUT:
        link.stalled = true;
        trace(link, TraceEvent::Timeout,
            [&] { return seq() + " after " + std::to_string(timeoutMs) + " ms"; });
        break;
    case VESK_E_PROTOCOL:
        link.stalled = true;
        trace(link, TraceEvent::BadAnswer, seq);
        break;
    default:
        break;
    }
    return code;
}

} // namespace

int exchange(Link &link, uint8_t cmd, const uint8_t *payload, size_t len, Wait wait, Frame &reply,
    bool *sent)
{
    if (sent)
        *sent = false;
    if (link.gone)
        return VESK_E_GONE;
    link.osError = 0;
    int r = collectLateReplies(link);
    if (r < 0)
        return recordFailure(link, r, VESK_ANSWER_TIMEOUT_MS);
    // A half frame left from an earlier exchange could hide the start of this reply.
    link.decoder.reset();
    const int timeoutMs = chooseWait(link, wait);
    const auto deadline = deadlineIn(timeoutMs);
    r = sendRequest(link, cmd, payload, len, timeoutMs);
    if (r < 0)
        return recordFailure(link, r, timeoutMs);
    if (sent)
        *sent = true;
    r = awaitAnswer(link, cmd, deadline, reply);
    return r == VESK_E_REFUSED ? r : recordFailure(link, r, timeoutMs);
}

} // namespace vesk
