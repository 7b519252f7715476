#include "protocol.h"

#include <cstring>

namespace vesk {

uint16_t crc16(const uint8_t *data, size_t size, uint16_t crc)
{
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

size_t encodeFrame(uint8_t seq, uint8_t cmd, const uint8_t *payload, size_t len, uint8_t *out)
{
    if (len > kMaxPayload || (len > 0 && !payload))
        return 0;
    out[0] = kFrameStart;
    out[1] = seq;
    out[2] = cmd;
    out[3] = uint8_t(len);
    if (len > 0)
        std::memcpy(out + kHeaderSize, payload, len);
    // The start byte is constant and left out of the CRC.
    const uint16_t crc = crc16(out + 1, kHeaderSize - 1 + len);
    out[kHeaderSize + len] = uint8_t(crc >> 8);
    out[kHeaderSize + len + 1] = uint8_t(crc & 0xFF);
    return kHeaderSize + len + kCrcSize;
}

namespace {

enum class Candidate {
    None, // no start byte, or a length no frame has
    Incomplete, // may still become a frame
    Damaged, // complete, with a failing CRC
    Valid,
};

// What the bytes at data, of which avail are there, are as a frame; size is
// the frame's length once its header is in.
Candidate candidateAt(const uint8_t *data, size_t avail, size_t &size)
{
    if (data[0] != kFrameStart)
        return Candidate::None;
    if (avail < kHeaderSize)
        return Candidate::Incomplete;
    const size_t len = data[3];
    if (len > kMaxPayload)
        return Candidate::None;
    size = kHeaderSize + len + kCrcSize;
    if (avail < size)
        return Candidate::Incomplete;
    const uint16_t crc = uint16_t(data[size - 2] << 8 | data[size - 1]);
    return crc16(data + 1, kHeaderSize - 1 + len) == crc ? Candidate::Valid : Candidate::Damaged;
}

} // namespace

bool containsFrame(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        size_t frameSize = 0;
        if (candidateAt(data + i, size - i, frameSize) == Candidate::Valid)
            return true;
    }
    return false;
}

void DroppedBytes::add(const uint8_t *data, size_t size)
{
    const size_t room = kCapacity - count;
    const size_t taken = size < room ? size : room;
    std::memcpy(bytes + count, data, taken);
    count += taken;
    leftOut += uint32_t(size - taken);
}

void FrameDecoder::reset() { m_count = 0; }

void FrameDecoder::drop(size_t count)
{
    std::memmove(m_buf, m_buf + count, m_count - count);
    m_count -= count;
}

// Bytes at the window's start that are no frame go, counted (and kept for the trace).
void FrameDecoder::discard(size_t count)
{
    m_droppedBytes += uint32_t(count);
    if (m_kept)
        m_kept->add(m_buf, count);
    drop(count);
}

// Takes the first candidate if it is a valid frame. Bytes in front of the
// first candidate that may still become one are noise and go.
bool FrameDecoder::scan(Frame &out)
{
    size_t i = 0;
    for (; i < m_count; ++i) {
        size_t size = 0;
        const Candidate c = candidateAt(m_buf + i, m_count - i, size);
        if (c == Candidate::Incomplete)
            break;
        if (c == Candidate::Damaged) {
            ++m_badFrames;
            continue;
        }
        if (c == Candidate::Valid) {
            out.seq = m_buf[i + 1];
            out.cmd = m_buf[i + 2];
            out.len = m_buf[i + 3];
            std::memcpy(out.payload, m_buf + i + kHeaderSize, out.len);
            if (i > 0)
                discard(i);
            drop(size);
            return true;
        }
    }
    if (i > 0)
        discard(i);
    return false;
}

bool FrameDecoder::holding() const
{
    for (size_t i = 0; i < m_count; ++i) {
        size_t size = 0;
        if (candidateAt(m_buf + i, m_count - i, size) == Candidate::Valid)
            return true;
    }
    return false;
}

bool FrameDecoder::settle(Frame &out)
{
    if (scan(out))
        return true;
    uint32_t damaged = 0;
    for (size_t i = 1; i < m_count; ++i) {
        size_t size = 0;
        const Candidate c = candidateAt(m_buf + i, m_count - i, size);
        if (c == Candidate::Damaged)
            ++damaged;
        if (c == Candidate::Valid) {
            m_badFrames += damaged;
            discard(i);
            return scan(out);
        }
    }
    return false;
}

size_t FrameDecoder::decode(const uint8_t *data, size_t size, Frame &out, bool &got)
{
    got = false;
    // A frame that waited behind a longer candidate can be complete already.
    if (m_count > 0 && scan(out)) {
        got = true;
        return 0;
    }
    size_t used = 0;
    while (used < size) {
        if (m_count == kWindow) {
            // The oldest candidate cannot be whole any more; its start is noise.
            discard(1);
        }
        m_buf[m_count++] = data[used++];
        if (scan(out)) {
            got = true;
            break;
        }
    }
    return used;
}

const char *commandName(uint8_t cmd)
{
    switch (cmd & ~kReplyFlag) {
    case kCmdIdentify:
        return "identify";
    case kCmdPosition:
        return "position";
    case kCmdVersion:
        return "version";
    case kCmdSerial:
        return "serial";
    case kCmdWriteSerial:
        return "write-serial";
    case kCmdRefused:
        return "refused";
    default:
        return nullptr;
    }
}

} // namespace vesk
