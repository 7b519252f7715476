#include "replayplan.h"

#include "hex.h"

#include <algorithm>
#include <map>
#include <optional>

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
// The payload length is the header's last byte.
constexpr size_t kLengthByte = kHeaderSize - 1;
// Far beyond what the host takes in at once and beyond any wait of its own: a
// line with more was damaged, and is not worth a stalled or swamped replay.
constexpr uint32_t kMaxThrownAway = 4096;
constexpr int64_t kMaxDelayUs = 10 * 1000 * 1000;
// The plan packs a delay in 32 bits of microseconds.
static_assert(kMaxDelayUs + kLateMarginUs <= int64_t(UINT32_MAX));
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
    size_t send = 0; // of the last step

    void add(const uint8_t *data, size_t size, bool dropped, size_t sendIndex)
    {
        stream.insert(stream.end(), data, data + size);
        thrownAway.insert(thrownAway.end(), size, dropped);
        any = true;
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
            if (i + kHeaderSize > stream.size() || stream[i + kLengthByte] > kMaxPayload)
                continue;
            const size_t len = stream[i + kLengthByte];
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
        if (any && whole && damaged > 0 && !plan.full() && damagedFrames(lastStart) < damaged
            && lastStart + kMaxFrame > stream.size()) {
            // The exchange is the last step's: its request came last.
            ReplaySend filler = plan.lastStepSend(send);
            filler.kind = ReplaySend::Recorded;
            filler.bytes.assign(lastStart + kMaxFrame - stream.size(), kFiller);
            plan.insertIntoLastStep(send + 1, filler);
        }
        *this = ExchangeBytes();
    }
};

// Ports named when the trace has none of those asked for.
constexpr size_t kMaxPortsNamed = 16;

} // namespace

// Takes one port's lines in order; what a line means for the replay depends
// on the lines before it (which request is waited for, whether the port is gone).
class PlanBuilder
{
public:
    explicit PlanBuilder(ReplayPlan &plan)
        : m_plan(plan)
    {
    }

    void add(const TraceEntry &e);
    void finish() { m_exchange.complete(m_plan); }

private:
    // The index of the last step's latest send.
    size_t lastSend() const { return m_plan.lastStepSendCount() - 1; }
    void addRequest(const TraceEntry &e);
    ReplaySend timed(const TraceEntry &e) const;
    void addFrame(const TraceEntry &e, ReplaySend send);
    void addThrownAway(const TraceEntry &e, ReplaySend send);
    void addUnplug(const ReplaySend &send);
    void endWait(int64_t micros)
    {
        m_waiting = false;
        m_endedAt = micros;
    }

    ReplayPlan &m_plan;
    // The step of the latest request with each sequence number, for late answers.
    std::map<uint8_t, long> m_stepOfSeq;
    int64_t m_txAt = 0;
    int64_t m_endedAt = 0; // when the host stopped waiting for the current request
    bool m_waiting = false;
    // Set while the port is gone: the send that brings it back.
    std::optional<ReplaySend> m_replug;
    ExchangeBytes m_exchange;
};

void PlanBuilder::add(const TraceEntry &e)
{
    if (e.event == TraceEvent::Tx) {
        addRequest(e);
        return;
    }
    if (m_plan.stepCount() == 0)
        return; // nothing was asked yet: nothing to answer
    switch (e.event) {
    case TraceEvent::Open:
        // The trace goes on with the port back: it was plugged in again.
        if (m_replug) {
            m_plan.addSend(*m_replug);
            m_replug.reset();
        }
        return;
    case TraceEvent::Timeout:
    case TraceEvent::BadAnswer:
        endWait(e.micros);
        return;
    case TraceEvent::Rx:
    case TraceEvent::Skip:
        addFrame(e, timed(e));
        break;
    case TraceEvent::Resync:
        addThrownAway(e, timed(e));
        break;
    case TraceEvent::Gone:
        addUnplug(timed(e));
        break;
    default:
        return;
    }
    // A late frame or thrown-away bytes leave the host waiting on.
    if (m_waiting && e.event != TraceEvent::Skip && e.event != TraceEvent::Resync)
        endWait(e.micros);
}

void PlanBuilder::addRequest(const TraceEntry &e)
{
    m_exchange.complete(m_plan);
    m_plan.addStep(e.place, e.frame);
    m_stepOfSeq[e.frame.seq] = long(m_plan.stepCount() - 1);
    m_txAt = e.micros;
    m_waiting = true;
}

// A send at the line's time after the request; once the host stopped waiting,
// at the end of its wait and a little later.
ReplaySend PlanBuilder::timed(const TraceEntry &e) const
{
    ReplaySend send;
    if (m_waiting) {
        send.delayUs = std::clamp<int64_t>(e.micros - m_txAt, 0, kMaxDelayUs);
    } else {
        const int64_t pause = std::max<int64_t>(0, e.micros - m_endedAt);
        send.delayUs = std::clamp<int64_t>(m_endedAt - m_txAt, 0, kMaxDelayUs)
            + std::min(kLateMarginUs, pause / 2);
        send.scaled = false;
    }
    return send;
}

void PlanBuilder::addFrame(const TraceEntry &e, ReplaySend send)
{
    send.frame = e.frame;
    const auto it = m_stepOfSeq.find(e.frame.seq);
    send.answers = it == m_stepOfSeq.end() ? -1 : it->second;
    m_plan.addSend(send);
    uint8_t bytes[kMaxFrame];
    const size_t size = encodeFrame(e.frame.seq, e.frame.cmd, e.frame.payload, e.frame.len, bytes);
    m_exchange.add(bytes, size, false, lastSend());
}

// The bytes the host threw away, as it got them. An older trace keeps only how
// many: complete frames with a bad CRC and bytes that cannot start one make the
// host count the same and come to the same result. So does the part a line
// left out.
void PlanBuilder::addThrownAway(const TraceEntry &e, ReplaySend send)
{
    uint32_t dropped = std::min(e.dropped, kMaxThrownAway);
    uint32_t damaged = std::min(e.damaged, kMaxThrownAway / kMinFrame);
    if (e.hasBytes) {
        send.kind = ReplaySend::Recorded;
        send.bytes = e.bytes;
        m_plan.addSend(send);
        m_exchange.add(e.bytes.data(), e.bytes.size(), true, lastSend());
        m_exchange.damaged += e.damaged;
        m_exchange.whole = m_exchange.whole && !e.bytesCut;
        send.bytes.clear();
        dropped = e.bytesCut ? dropped - std::min(dropped, uint32_t(e.bytes.size())) : 0;
        damaged = dropped > 0 ? damaged : 0;
    } else {
        m_exchange.whole = false;
    }
    const uint32_t damagedBytes = std::min(damaged * kMinFrame, dropped);
    if (dropped > damagedBytes) {
        send.kind = ReplaySend::Noise;
        send.count = dropped - damagedBytes;
        m_plan.addSend(send);
    }
    if (damaged > 0) {
        send.kind = ReplaySend::Damaged;
        send.count = damaged;
        m_plan.addSend(send);
    }
}

// The port comes back at the next open, as long after its request as it went.
void PlanBuilder::addUnplug(const ReplaySend &send)
{
    ReplaySend unplug = send;
    unplug.kind = ReplaySend::Unplug;
    m_plan.addSend(unplug);
    ReplaySend plug;
    plug.kind = ReplaySend::Plug;
    plug.delayUs = send.delayUs;
    plug.scaled = send.scaled;
    m_replug = plug;
}

std::string requestName(uint8_t cmd)
{
    if (const char *name = vesk::commandName(cmd))
        return name;
    std::string name = "command 0x";
    vesk::appendHexByte(name, cmd);
    return name;
}

PlanMaker::PlanMaker(const std::string &portOf, ReplayPlan &plan)
    : m_plan(plan)
    , m_chosen(!portOf.empty())
    , m_builder(std::make_unique<PlanBuilder>(plan))
{
    m_plan.port = portOf;
    m_plan.clearSteps();
}

PlanMaker::~PlanMaker() = default;

void PlanMaker::add(const TraceEntry &e)
{
    if (e.event == TraceEvent::Tx && !e.port.empty()) {
        if (!m_chosen) {
            m_plan.port = e.port;
            m_chosen = true;
        }
        m_asked = m_asked || e.port == m_plan.port;
        if (std::find(m_ports.begin(), m_ports.end(), e.port) == m_ports.end()) {
            if (m_ports.size() < kMaxPortsNamed)
                m_ports.push_back(e.port);
            else
                m_morePorts = true;
        }
    }
    // Lines of the port before its first request change nothing.
    if (m_chosen && e.port == m_plan.port)
        m_builder->add(e);
}

bool PlanMaker::finish(std::string &error)
{
    if (m_ports.empty()) {
        error = "the trace holds no request to any port";
        return false;
    }
    if (!m_asked) {
        error = "the trace holds no request to port " + m_plan.port + "; it has:";
        for (const auto &p : m_ports)
            error += ' ' + p;
        if (m_morePorts)
            error += " ...";
        return false;
    }
    if (m_plan.full()) {
        error = "the trace is too large to replay: the plan for port " + m_plan.port
            + " passes 4 GiB";
        return false;
    }
    m_builder->finish();
    return true;
}

bool buildPlan(const std::vector<TraceEntry> &entries, const std::string &portOf, ReplayPlan &plan,
    std::string &error)
{
    PlanMaker maker(portOf, plan);
    for (const TraceEntry &e : entries)
        maker.add(e);
    return maker.finish(error);
}

} // namespace devsim
