#include "replay.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace devsim {

using namespace vesk;

namespace {

// A port that went away in the trace comes back this long after, when the
// trace goes on with it: long enough for a port watcher to see it gone.
constexpr auto kReplugPause = std::chrono::milliseconds(300);
// Noise that never starts a frame, so the host throws each byte away alone.
constexpr uint8_t kNoiseByte = 0x00;

bool sameRequest(const Frame &a, const Frame &b)
{
    return a.cmd == b.cmd && a.len == b.len && std::memcmp(a.payload, b.payload, a.len) == 0;
}

// A complete frame whose CRC fails, with no start byte inside it, so the host
// counts it as one damaged frame and nothing else.
std::vector<uint8_t> damagedFrame(uint8_t seq, uint8_t cmd)
{
    uint8_t frame[kMaxFrame];
    const size_t size = encodeFrame(seq == kFrameStart ? 0 : seq,
        cmd == kFrameStart ? uint8_t(kCmdRefused) : cmd, nullptr, 0, frame);
    uint8_t flip = 0x01;
    while ((frame[size - 2] ^ flip) == kFrameStart || (frame[size - 1] ^ flip) == kFrameStart)
        ++flip;
    frame[size - 2] ^= flip;
    frame[size - 1] ^= flip;
    return std::vector<uint8_t>(frame, frame + size);
}

} // namespace

Replay::Replay(ReplayPlan plan, double speed, bool thenSilent, Actions actions)
    : m_plan(std::move(plan))
    , m_speed(speed)
    , m_thenSilent(thenSilent)
    , m_actions(std::move(actions))
    , m_liveSeq(m_plan.stepCount(), 0)
{
}

void Replay::diverge(const std::string &why)
{
    m_diverged = true;
    std::fprintf(stderr, "vesk-devsim: replay diverged: %s; %s\n", why.c_str(),
        m_thenSilent ? "no more answers" : "the model answers from now on");
    std::fflush(stderr);
}

bool Replay::onRequest(const Frame &request)
{
    const auto now = Clock::now();
    // What is still waiting was meant to come before this request: it goes now.
    // A port that is to come back stays away for its while.
    for (auto &p : m_pending) {
        if (p.kind != ReplaySend::Plug)
            p.due = std::min(p.due, now);
    }
    if (m_diverged)
        return m_thenSilent;
    if (m_next == m_plan.stepCount()) {
        diverge("the program sent " + requestName(request.cmd) + " after the trace's last request ("
            + m_plan.where(m_plan.place(m_plan.stepCount() - 1)) + ")");
        return m_thenSilent;
    }
    const ReplayStep step = m_plan.step(m_next);
    if (!sameRequest(step.request, request)) {
        std::string why = "the program sent " + requestName(request.cmd) + " where the trace has "
            + requestName(step.request.cmd) + " (" + m_plan.where(step.place) + ")";
        if (request.cmd == step.request.cmd)
            why = "the program sent " + requestName(request.cmd)
                + " with another value than the trace (" + m_plan.where(step.place) + ")";
        diverge(why);
        return m_thenSilent;
    }
    m_liveSeq[m_next] = request.seq;
    for (const ReplaySend &send : step.sends)
        queue(send, request, now);
    if (++m_next == m_plan.stepCount()) {
        std::fprintf(stderr, "vesk-devsim: replay: the trace's last request (%s) came\n",
            m_plan.where(step.place).c_str());
        std::fflush(stderr);
    }
    return true;
}

void Replay::queue(const ReplaySend &send, const Frame &request, Clock::time_point now)
{
    Pending p;
    p.kind = send.kind;
    double delayUs = double(send.delayUs);
    if (send.scaled)
        delayUs = m_speed > 0 ? delayUs / m_speed : 0;
    p.due = now + std::chrono::microseconds(int64_t(std::llround(delayUs)));
    if (send.kind == ReplaySend::Plug)
        p.due += kReplugPause;
    switch (send.kind) {
    case ReplaySend::Reply: {
        const uint8_t seq = send.answers >= 0 ? m_liveSeq[size_t(send.answers)] : send.frame.seq;
        uint8_t frame[kMaxFrame];
        const size_t size
            = encodeFrame(seq, send.frame.cmd, send.frame.payload, send.frame.len, frame);
        p.bytes.assign(frame, frame + size);
        break;
    }
    case ReplaySend::Recorded:
        p.bytes = send.bytes;
        break;
    case ReplaySend::Noise:
        p.bytes.assign(send.count, kNoiseByte);
        break;
    case ReplaySend::Damaged:
        for (uint32_t i = 0; i < send.count; ++i) {
            const auto frame = damagedFrame(request.seq, uint8_t(request.cmd | kReplyFlag));
            p.bytes.insert(p.bytes.end(), frame.begin(), frame.end());
        }
        break;
    default:
        break;
    }
    // In order, as the host saw them: one that is due waits behind an earlier one.
    m_pending.push_back(std::move(p));
}

Clock::time_point Replay::nextDue() const
{
    return m_pending.empty() ? Clock::time_point::max() : m_pending.front().due;
}

void Replay::sendDue(int fd)
{
    // What is due goes in one write, as the device sent noise and the answer
    // behind it, so the host reads them together as it did.
    std::vector<uint8_t> out;
    auto flush = [&] {
        // A host that stopped reading loses answers, as with a real line.
        if (fd >= 0 && !out.empty()) [[maybe_unused]]
            ssize_t n = write(fd, out.data(), out.size());
        out.clear();
    };
    while (!m_pending.empty() && m_pending.front().due <= Clock::now()) {
        const Pending p = std::move(m_pending.front());
        m_pending.pop_front();
        if (p.kind == ReplaySend::Unplug) {
            flush();
            m_actions.unplug();
            fd = -1;
        } else if (p.kind == ReplaySend::Plug) {
            flush();
            m_actions.plug();
            return; // the line is a new one: its descriptor comes with the next call
        } else {
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
        }
    }
    flush();
}

void Replay::dropPending()
{
    std::deque<Pending> kept;
    for (auto &p : m_pending) {
        if (p.kind == ReplaySend::Plug)
            kept.push_back(std::move(p));
    }
    m_pending.swap(kept);
}

} // namespace devsim
