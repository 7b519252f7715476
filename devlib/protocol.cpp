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

void FrameDecoder::reset() { m_count = 0; }

void FrameDecoder::drop(size_t count)
{
    std::memmove(m_buf, m_buf + count, m_count - count);
    m_count -= count;
}

// Looks for a complete, valid frame at any start byte in the window; trims the
// leading bytes that can no longer begin one.
bool FrameDecoder::scan(Frame &out)
{
    for (size_t i = 0; i < m_count; ++i) {
        if (m_buf[i] != kFrameStart)
            continue;
        if (m_count - i < kHeaderSize)
            break; // header still incomplete, and so is every later candidate
        const size_t len = m_buf[i + 3];
        if (len > kMaxPayload)
            continue;
        const size_t size = kHeaderSize + len + kCrcSize;
        if (m_count - i < size)
            continue;
        const uint16_t crc = uint16_t(m_buf[i + size - 2] << 8 | m_buf[i + size - 1]);
        if (crc16(m_buf + i + 1, kHeaderSize - 1 + len) != crc)
            continue;
        out.seq = m_buf[i + 1];
        out.cmd = m_buf[i + 2];
        out.len = uint8_t(len);
        std::memcpy(out.payload, m_buf + i + kHeaderSize, len);
        m_droppedBytes += uint32_t(i);
        drop(i + size);
        return true;
    }

    // Trim candidates at the front that are known to be bad.
    size_t skip = 0;
    while (skip < m_count) {
        if (m_buf[skip] != kFrameStart) {
            ++skip;
            continue;
        }
        if (m_count - skip < kHeaderSize)
            break;
        const size_t len = m_buf[skip + 3];
        if (len > kMaxPayload) {
            ++skip;
            continue;
        }
        if (m_count - skip < kHeaderSize + len + kCrcSize)
            break; // may still complete
        // Complete but its CRC failed above.
        ++m_badFrames;
        ++skip;
    }
    if (skip > 0) {
        m_droppedBytes += uint32_t(skip);
        drop(skip);
    }
    return false;
}

size_t FrameDecoder::decode(const uint8_t *data, size_t size, Frame &out, bool &got)
{
    got = false;
    size_t used = 0;
    while (used < size) {
        if (m_count == kWindow) {
            // The oldest candidate cannot be whole any more; its start is noise.
            ++m_droppedBytes;
            drop(1);
        }
        m_buf[m_count++] = data[used++];
        if (scan(out)) {
            got = true;
            break;
        }
    }
    return used;
}

} // namespace vesk
