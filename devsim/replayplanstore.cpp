// vesk-devsim: the replay plan kept packed, for traces far larger than their
// plan's unpacked steps would fit in.
#include "replayplan.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace devsim {

using namespace vesk;

namespace {

// What the packed form indexes with 32 bits: bytes in the store, sends, steps.
constexpr uint64_t kMaxPacked = std::numeric_limits<uint32_t>::max();
// A frame in the store: seq, cmd and len before the payload.
constexpr size_t kFrameHead = 3;

} // namespace

bool ReplayPlan::store(const uint8_t *data, size_t size, uint32_t &at)
{
    if (m_full || m_bytes.size() + size > kMaxPacked) {
        m_full = true;
        return false;
    }
    at = uint32_t(m_bytes.size());
    m_bytes.insert(m_bytes.end(), data, data + size);
    return true;
}

bool ReplayPlan::storeFrame(const Frame &frame, uint32_t &at)
{
    const size_t len = std::min<size_t>(frame.len, kMaxPayload);
    uint8_t bytes[kFrameHead + kMaxPayload] = {frame.seq, frame.cmd, uint8_t(len)};
    std::memcpy(bytes + kFrameHead, frame.payload, len);
    return store(bytes, kFrameHead + len, at);
}

Frame ReplayPlan::frameAt(uint32_t at) const
{
    Frame frame;
    const auto head = m_bytes.begin() + long(at);
    frame.seq = head[0];
    frame.cmd = head[1];
    frame.len = head[2];
    std::copy(head + kFrameHead, head + long(kFrameHead + frame.len), frame.payload);
    return frame;
}

ReplayPlan::PackedSend ReplayPlan::pack(const ReplaySend &send)
{
    PackedSend packed;
    packed.kind = uint8_t(send.kind);
    packed.scaled = send.scaled;
    // The plan bounds every delay to seconds; 32 bits hold over an hour.
    packed.delayUs = uint32_t(std::clamp<int64_t>(send.delayUs, 0, int64_t(kMaxPacked)));
    switch (send.kind) {
    case ReplaySend::Reply:
        storeFrame(send.frame, packed.data);
        packed.detail = int32_t(send.answers);
        break;
    case ReplaySend::Recorded:
        store(send.bytes.data(), send.bytes.size(), packed.data);
        packed.detail = int32_t(send.bytes.size());
        break;
    case ReplaySend::Noise:
    case ReplaySend::Damaged:
        packed.data = send.count;
        break;
    default:
        break;
    }
    return packed;
}

ReplaySend ReplayPlan::unpack(const PackedSend &packed) const
{
    ReplaySend send;
    send.kind = ReplaySend::Kind(packed.kind);
    send.scaled = packed.scaled;
    send.delayUs = packed.delayUs;
    switch (send.kind) {
    case ReplaySend::Reply:
        send.frame = frameAt(packed.data);
        send.answers = packed.detail;
        break;
    case ReplaySend::Recorded: {
        const auto first = m_bytes.begin() + long(packed.data);
        send.bytes.assign(first, first + packed.detail);
        break;
    }
    case ReplaySend::Noise:
    case ReplaySend::Damaged:
        send.count = packed.data;
        break;
    default:
        break;
    }
    return send;
}

void ReplayPlan::clearSteps()
{
    m_steps.clear();
    m_sends.clear();
    m_bytes.clear();
    m_full = false;
}

void ReplayPlan::addStep(const TracePlace &place, const Frame &request)
{
    PackedStep step;
    step.place = place;
    step.firstSend = uint32_t(m_sends.size());
    if (m_steps.size() >= kMaxPacked || !storeFrame(request, step.request)) {
        m_full = true;
        return;
    }
    m_steps.push_back(step);
}

void ReplayPlan::addSend(const ReplaySend &send) { insertIntoLastStep(lastStepSendCount(), send); }

size_t ReplayPlan::lastStepSendCount() const
{
    return m_steps.empty() ? 0 : m_sends.size() - m_steps.back().firstSend;
}

ReplaySend ReplayPlan::lastStepSend(size_t index) const
{
    return unpack(m_sends[m_steps.back().firstSend + index]);
}

void ReplayPlan::insertIntoLastStep(size_t index, const ReplaySend &send)
{
    if (m_steps.empty())
        return; // nothing was asked yet: nothing to answer
    if (m_full || m_sends.size() >= kMaxPacked) {
        m_full = true;
        return;
    }
    const PackedSend packed = pack(send);
    if (m_full)
        return;
    // Only the last step's sends come after the place: no other step moves.
    m_sends.insert(m_sends.begin() + long(m_steps.back().firstSend + index), packed);
}

ReplayStep ReplayPlan::step(size_t index) const
{
    const PackedStep &packed = m_steps[index];
    const size_t end = index + 1 < m_steps.size() ? m_steps[index + 1].firstSend : m_sends.size();
    ReplayStep step;
    step.place = packed.place;
    step.request = frameAt(packed.request);
    step.sends.reserve(end - packed.firstSend);
    for (size_t i = packed.firstSend; i < end; ++i)
        step.sends.push_back(unpack(m_sends[i]));
    return step;
}

std::string ReplayPlan::where(const TracePlace &place) const
{
    const std::string file = place.file < files.size() ? files[place.file] : "?";
    return file + ':' + std::to_string(place.line);
}

} // namespace devsim
