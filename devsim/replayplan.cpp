#include "replayplan.h"

#include <algorithm>
#include <map>

namespace devsim {

using namespace vesk;

namespace {

// A late answer the host found between two requests came after its wait
// ended and before it asked again. It is sent this long after the wait (or
// half the recorded pause, when that was shorter): late for the wait, and in
// place before the next request.
constexpr int64_t kLateMarginUs = 100000;
// The smallest frame; a damaged one takes at least this many of the bytes the
// host counted as thrown away.
constexpr uint32_t kMinFrame = uint32_t(kHeaderSize + kCrcSize);
// Far beyond what the host takes in at once and beyond any wait of its own: a
// line with more was damaged, and is not worth a stalled or swamped replay.
constexpr uint32_t kMaxThrownAway = 4096;
constexpr int64_t kMaxDelayUs = 10 * 1000 * 1000;
// Never starts a frame.
constexpr uint8_t kFiller = 0x00;

// What an exchange's bytes were as the host read them: the bytes it threw
// away and the valid frames between them, for completing what the trace lacks.
struct ExchangeBytes
{
    std::vector<uint8_t> stream;
    std::vector<bool> thrownAway; // per byte of stream
    uint32_t damaged = 0;
    bool whole = true; // no line left bytes out, none came without them
    // The send after which the stream's last bytes went, when there is one.
    bool any = false;
    size_t step = 0;
    size_t send = 0;

    void add(const uint8_t *data, size_t size, bool dropped, size_t stepIndex, size_t sendIndex)
    {
        stream.insert(stream.end(), data, data + size);
        thrownAway.insert(thrownAway.end(), size, dropped);
        any = true;
        step = stepIndex;
        send = sendIndex;
    }

    // Complete frames with a failing CRC starting in thrown-away bytes.
    uint32_t damagedFrames(size_t &lastStart) const
    {
        uint32_t count = 0;
        lastStart = 0;
        for (size_t i = 0; i < stream.size(); ++i) {
            if (!thrownAway[i] || stream[i] != kFrameStart)
                continue;
            lastStart = i;
            if (i + kHeaderSize > stream.size() || stream[i + 3] > kMaxPayload)
                continue;
            const size_t len = stream[i + 3];
            const size_t size = kHeaderSize + len + kCrcSize;
            if (i + size > stream.size())
                continue;
            const uint16_t crc = uint16_t(stream[i + size - 2] << 8 | stream[i + size - 1]);
            if (crc16(stream.data() + i + 1, kHeaderSize - 1 + len) != crc)
                ++count;
        }
        return count;
    }

    // A damaged frame the host counted can end in bytes it still held as the
    // start of another frame when the exchange ended; those never reach the
    // trace. Bytes that start no frame complete such a frame, so the host
    // counts it damaged again.
    void complete(ReplayPlan &plan)
    {
        size_t lastStart = 0;
        if (any && whole && damaged > 0 && damagedFrames(lastStart) < damaged
            && lastStart + kMaxFrame > stream.size()) {
            std::vector<ReplaySend> &sends = plan.steps[step].sends;
            ReplaySend filler = sends[send];
            filler.kind = ReplaySend::Recorded;
            filler.bytes.assign(lastStart + kMaxFrame - stream.size(), kFiller);
            sends.insert(sends.begin() + long(send) + 1, filler);
        }
        *this = ExchangeBytes();
    }
};

} // namespace

std::string requestName(uint8_t cmd)
{
    if (const char *name = vesk::commandName(cmd))
        return name;
    static const char kHex[] = "0123456789abcdef";
    return std::string("command 0x") + kHex[cmd >> 4] + kHex[cmd & 0xF];
}

bool buildPlan(const std::vector<TraceEntry> &entries, const std::string &portOf, ReplayPlan &plan,
    std::string &error)
{
    plan.port = portOf;
    std::vector<std::string> ports;
    for (const TraceEntry &e : entries) {
        if (e.event != TraceEvent::Tx || e.port.empty())
            continue;
        if (std::find(ports.begin(), ports.end(), e.port) == ports.end())
            ports.push_back(e.port);
    }
    if (ports.empty()) {
        error = "the trace holds no request to any port";
        return false;
    }
    if (plan.port.empty()) {
        plan.port = ports.front();
    } else if (std::find(ports.begin(), ports.end(), plan.port) == ports.end()) {
        error = "the trace holds no request to port " + plan.port + "; it has:";
        for (const auto &p : ports)
            error += ' ' + p;
        return false;
    }

    // The step of the latest request with each sequence number, for late answers.
    std::map<uint8_t, long> stepOfSeq;
    int64_t txAt = 0;
    int64_t endedAt = 0; // when the host stopped waiting for the current request
    bool waiting = false;
    bool unplugged = false;
    int64_t unplugDelay = 0;
    bool unplugScaled = true;
    ExchangeBytes exchange;
    for (const TraceEntry &e : entries) {
        if (e.port != plan.port)
            continue;
        if (e.event == TraceEvent::Tx) {
            exchange.complete(plan);
            ReplayStep step;
            step.where = e.where;
            step.request = e.frame;
            plan.steps.push_back(step);
            stepOfSeq[e.frame.seq] = long(plan.steps.size() - 1);
            txAt = e.micros;
            waiting = true;
            continue;
        }
        if (plan.steps.empty())
            continue; // nothing was asked yet: nothing to answer
        ReplayStep &step = plan.steps.back();
        if (e.event == TraceEvent::Open && unplugged) {
            // The trace goes on with the port back: it was plugged in again.
            ReplaySend plug;
            plug.kind = ReplaySend::Plug;
            plug.delayUs = unplugDelay;
            plug.scaled = unplugScaled;
            step.sends.push_back(plug);
            unplugged = false;
            continue;
        }
        if (e.event == TraceEvent::Timeout || e.event == TraceEvent::BadAnswer) {
            waiting = false;
            endedAt = e.micros;
            continue;
        }
        if (e.event != TraceEvent::Rx && e.event != TraceEvent::Skip
            && e.event != TraceEvent::Resync && e.event != TraceEvent::Gone)
            continue;

        ReplaySend send;
        if (waiting) {
            send.delayUs = std::clamp<int64_t>(e.micros - txAt, 0, kMaxDelayUs);
        } else {
            const int64_t pause = std::max<int64_t>(0, e.micros - endedAt);
            send.delayUs = std::clamp<int64_t>(endedAt - txAt, 0, kMaxDelayUs)
                + std::min(kLateMarginUs, pause / 2);
            send.scaled = false;
        }
        switch (e.event) {
        case TraceEvent::Rx:
        case TraceEvent::Skip: {
            send.frame = e.frame;
            const auto it = stepOfSeq.find(e.frame.seq);
            send.answers = it == stepOfSeq.end() ? -1 : it->second;
            step.sends.push_back(send);
            uint8_t bytes[kMaxFrame];
            const size_t size
                = encodeFrame(e.frame.seq, e.frame.cmd, e.frame.payload, e.frame.len, bytes);
            exchange.add(bytes, size, false, plan.steps.size() - 1, step.sends.size() - 1);
            break;
        }
        case TraceEvent::Resync: {
            // The bytes the host threw away, as it got them. An older trace
            // keeps only how many: complete frames with a bad CRC and bytes
            // that cannot start one make the host count the same and come to
            // the same result. So does the part a line left out.
            uint32_t dropped = std::min(e.dropped, kMaxThrownAway);
            uint32_t damaged = std::min(e.damaged, kMaxThrownAway / kMinFrame);
            if (e.hasBytes) {
                send.kind = ReplaySend::Recorded;
                send.bytes = e.bytes;
                step.sends.push_back(send);
                exchange.add(e.bytes.data(), e.bytes.size(), true, plan.steps.size() - 1,
                    step.sends.size() - 1);
                exchange.damaged += e.damaged;
                exchange.whole = exchange.whole && !e.bytesCut;
                send.bytes.clear();
                dropped = e.bytesCut ? dropped - std::min(dropped, uint32_t(e.bytes.size())) : 0;
                damaged = dropped > 0 ? damaged : 0;
            } else {
                exchange.whole = false;
            }
            const uint32_t damagedBytes = std::min(damaged * kMinFrame, dropped);
            if (dropped > damagedBytes) {
                send.kind = ReplaySend::Noise;
                send.count = dropped - damagedBytes;
                step.sends.push_back(send);
            }
            if (damaged > 0) {
                send.kind = ReplaySend::Damaged;
                send.count = damaged;
                step.sends.push_back(send);
            }
            break;
        }
        default: // gone
            send.kind = ReplaySend::Unplug;
            step.sends.push_back(send);
            unplugged = true;
            unplugDelay = send.delayUs;
            unplugScaled = send.scaled;
            break;
        }
        if (waiting && e.event != TraceEvent::Skip && e.event != TraceEvent::Resync) {
            waiting = false;
            endedAt = e.micros;
        }
    }
    exchange.complete(plan);
    return true;
}

} // namespace devsim
