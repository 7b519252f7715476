/*
 * Turns the bytes a host writes into request frames, answers them from the options, and queues the
 * encoded answers until they are due. readRequests feeds the decoder and hands complete frames to
 * onRequest, which answers through queueReply; settleIfDue does the same for frames still held
 * when the line went quiet. sendDue writes from the front of the queue. Nothing here runs by
 * itself: the caller's loop sleeps until nextDue, nextSettle or nextStep, then calls in.
 */
#include "device.h"

#include "veskLibrary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace devsim {

using namespace vesk;

namespace {

constexpr size_t kMaxGarbage = 8;

Clock::duration cycleTime(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// With a seed the generator gives the same sequence in each run, so faults can be repeated. The
// options are kept by reference and must outlive the device.
Device::Device(Options &options)
    : m_opt(options)
    , m_rng(options.seeded ? options.seed : std::random_device {}())
{
}

bool Device::loadState()
{
    if (m_opt.stateFile.empty())
        return true;
    FILE *f = std::fopen(m_opt.stateFile.c_str(), "rb");
    if (!f)
        return errno == ENOENT; // first run: keep --serial
    // One byte more than the longest serial number and its newline, so that an overlong file shows
    // up as too long instead of being cut to a valid value.
    char buf[VESK_SERIAL_MAX + 2] = {};
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string value(buf, n);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    if (!validSerial(value)) {
        std::fprintf(
            stderr, "vesk-devsim: %s holds no valid serial number\n", m_opt.stateFile.c_str());
        return false;
    }
    m_opt.serial = value;
    return true;
}

// Temporary file and rename, so a crash leaves the old or the new value, never half of one.
bool Device::saveState(const std::string &serial)
{
    if (m_opt.stateFile.empty())
        return true;
    const std::string tmp = m_opt.stateFile + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = serial + '\n';
    // A short write counts as a failure. The data is synced before the rename, or a crash could
    // leave the new name on a file whose contents never reached the disk.
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), m_opt.stateFile.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Answers leave in the order of their requests: one that is due waits behind
// an earlier one that is not, as on a device that works through them in turn.
void Device::queueReply(
    uint8_t seq, uint8_t cmd, const uint8_t *payload, size_t len, long extraDelayMs)
{
    uint8_t frame[kMaxFrame];
    const size_t size = encodeFrame(seq, cmd, payload, len, frame);
    PendingReply reply;
    // Due times need not rise along the queue. With a store delay of 400 ms, a position request 50
    // ms after a write is due first, yet its answer waits for the earlier one.
    reply.due = Clock::now() + std::chrono::milliseconds(m_opt.delayMs + extraDelayMs);
    if (m_opt.garbage) {
        // Noise that often looks like a frame start, to exercise resynchronisation.
        const size_t count = 1 + m_rng() % kMaxGarbage;
        for (size_t i = 0; i < count; ++i)
            reply.bytes.push_back(i == 0 && m_rng() % 2 ? kFrameStart : uint8_t(m_rng()));
    }
    const size_t start = reply.bytes.size();
    reply.bytes.insert(reply.bytes.end(), frame, frame + size);
    // Picks an offset from 1 to size - 1, so the frame's first byte and the noise before it stay
    // intact. The mask is 1 to 255, never 0, so the byte really changes.
    if (chance(m_opt.corrupt))
        reply.bytes[start + 1 + m_rng() % (size - 1)] ^= uint8_t(1 + m_rng() % 255);
    // Comes after the corruption because erasing shortens the answer, and an offset drawn from
    // size could then lie past its end.
    if (chance(m_opt.drop))
        reply.bytes.erase(reply.bytes.begin() + long(start + m_rng() % size));
    m_pending.push_back(std::move(reply));
}

void Device::onRequest(const Frame &req)
{
    if (req.cmd & kReplyFlag)
        return; // our own kind of frame echoed back: not a request
    if (m_requestHook && m_requestHook(req))
        return;
    const uint8_t reply = req.cmd | kReplyFlag;
    auto refuse = [&](RefuseReason reason) {
        const uint8_t payload[2] = {req.cmd, reason};
        queueReply(req.seq, kCmdRefused, payload, sizeof payload);
    };
    switch (req.cmd) {
    case kCmdIdentify: {
        uint8_t payload[sizeof kIdentifyMagic + 3];
        std::memcpy(payload, kIdentifyMagic, sizeof kIdentifyMagic);
        // The fixed indexes rely on the magic being four bytes long. The hole count goes high byte
        // first: 300 is sent as 1, 44.
        payload[4] = kProtocolVersion;
        payload[5] = uint8_t(m_opt.holes >> 8);
        payload[6] = uint8_t(m_opt.holes);
        queueReply(req.seq, reply, payload, sizeof payload);
        break;
    }
    case kCmdPosition: {
        const uint8_t payload[2] = {uint8_t(m_opt.position >> 8), uint8_t(m_opt.position)};
        queueReply(req.seq, reply, payload, sizeof payload);
        break;
    }
    case kCmdVersion:
        queueReply(req.seq, reply, reinterpret_cast<const uint8_t *>(m_opt.firmware.data()),
            m_opt.firmware.size());
        break;
    case kCmdSerial:
        queueReply(req.seq, reply, reinterpret_cast<const uint8_t *>(m_opt.serial.data()),
            m_opt.serial.size());
        break;
    case kCmdWriteSerial: {
        // Built with the explicit length, so a zero byte stays in the value for validSerial to
        // find.
        const std::string value(reinterpret_cast<const char *>(req.payload), req.len);
        // The first check that fails picks the reason, so a locked device says so whatever the
        // value. Saving comes last and before the change in memory: if it fails, the old number
        // stays in use.
        if (m_opt.locked)
            refuse(kRefuseLocked);
        else if (req.len == 0 || req.len > VESK_SERIAL_MAX)
            refuse(kRefuseBadLength);
        else if (!validSerial(value))
            refuse(kRefuseBadValue);
        else if (!saveState(value))
            refuse(kRefuseStorage);
        else {
            m_opt.serial = value;
            // Answer with what is now stored, which is what the host checks.
            queueReply(req.seq, reply, reinterpret_cast<const uint8_t *>(m_opt.serial.data()),
                m_opt.serial.size(), m_opt.storeDelayMs);
        }
        break;
    }
    default:
        refuse(kRefuseUnknownCommand);
        break;
    }
}

// Reads until nothing is left, which needs a non-blocking fd; otherwise the loop would hang in
// read once the input is used up.
void Device::readRequests(int fd)
{
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        // Input is still drained while silent, but the decoder never sees it, so it is not
        // answered later.
        if (m_opt.silent)
            continue;
        // One read can bring several requests, so decoding resumes behind each frame until no
        // further one is complete.
        for (size_t used = 0;;) {
            Frame frame;
            bool got = false;
            used += m_decoder.decode(buf + used, size_t(n) - used, frame, got);
            if (!got)
                break;
            onRequest(frame);
        }
        // The request that starts first is the one sent; a frame inside its
        // payload waits until the bytes that would complete it stop coming.
        m_settleAt = m_decoder.holding()
            ? Clock::now() + std::chrono::milliseconds(vesk::kFrameGapMs)
            : Clock::time_point::max();
    }
}

void Device::settleIfDue()
{
    if (Clock::now() < m_settleAt)
        return;
    m_settleAt = Clock::time_point::max();
    Frame frame;
    while (m_decoder.settle(frame))
        onRequest(frame);
}

void Device::sendDue(int fd)
{
    // Taken once, so answers that fall due during the writes wait for the next call.
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.front().due <= now) {
        const auto &bytes = m_pending.front().bytes;
        // A host that stopped reading loses answers, as with a real line.
        [[maybe_unused]] ssize_t n = write(fd, bytes.data(), bytes.size());
        m_pending.pop_front();
    }
}

// Does not check the value: the caller must pass one that validSerial accepts, or loadState will
// refuse the file at the next start.
bool Device::storeSerial(const std::string &serial)
{
    if (!saveState(serial))
        return false;
    m_opt.serial = serial;
    return true;
}

// Looks at the front alone, as sendDue does; waking for a later entry with an earlier time would
// send nothing.
Clock::time_point Device::nextDue() const
{
    return m_pending.empty() ? Clock::time_point::max() : m_pending.front().due;
}

void Device::startCycle() { m_nextStep = Clock::now() + cycleTime(m_opt.cycle); }

void Device::stepIfDue()
{
    if (m_opt.cycle > 0 && Clock::now() >= m_nextStep) {
        // Wraps from the last hole to the first: with 8 holes, 7 goes to 8 and 8 to 1. A position
        // beyond the holes falls back in range, 10 to 3.
        m_opt.position = m_opt.holes > 0 ? m_opt.position % m_opt.holes + 1 : m_opt.position;
        // Counts from the planned time, not from now, so late wake-ups do not add up. After a long
        // stall each call makes one step until the plan is caught up.
        m_nextStep += cycleTime(m_opt.cycle);
    }
}

} // namespace devsim
