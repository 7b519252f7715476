// Frame format and codec shared by the library, the simulator and the tests.
// The byte layout is described in docs/protocol.md.
#ifndef VESK_PROTOCOL_H
#define VESK_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace vesk {

constexpr uint8_t kFrameStart = 0xA5;
constexpr size_t kHeaderSize = 4; // start, sequence, command, length
constexpr size_t kCrcSize = 2;
constexpr size_t kMaxPayload = 64;
constexpr size_t kMaxFrame = kHeaderSize + kMaxPayload + kCrcSize;

// Requests; a reply carries the request's command with kReplyFlag set, or kCmdRefused.
enum Command : uint8_t {
    kCmdIdentify = 0x01,
    kCmdPosition = 0x02,
    kCmdVersion = 0x03,
    kCmdSerial = 0x04,
    kCmdWriteSerial = 0x05,
    kCmdRefused = 0x7F,
};
constexpr uint8_t kReplyFlag = 0x80;

// Reasons in a refusal's second payload byte (the first is the refused command).
enum RefuseReason : uint8_t {
    kRefuseUnknownCommand = 1,
    kRefuseBadLength = 2,
    kRefuseLocked = 3,
    kRefuseStorage = 4,
    kRefuseBadValue = 5,
};

// The identify reply's payload starts with this magic and the protocol version.
constexpr char kIdentifyMagic[4] = {'V', 'E', 'S', 'K'};
constexpr uint8_t kProtocolVersion = 1;

// A frame's bytes follow one another without a pause: a receiver holding a
// complete frame behind an incomplete earlier candidate gives that candidate up
// after this long without a byte. Longer than a USB serial adapter's latency
// timer (16 ms), which can split a frame in two.
constexpr int kFrameGapMs = 50;

struct Frame
{
    uint8_t seq = 0;
    uint8_t cmd = 0;
    uint8_t len = 0;
    uint8_t payload[kMaxPayload] = {};
};

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF), the check value of "123456789" is 0x29B1.
uint16_t crc16(const uint8_t *data, size_t size, uint16_t crc = 0xFFFF);

// Writes a frame into out (at least kMaxFrame bytes); returns its size, or 0 if len is too large.
size_t encodeFrame(uint8_t seq, uint8_t cmd, const uint8_t *payload, size_t len, uint8_t *out);

// Whether bytes hold a complete frame with a valid CRC at any start byte. A
// device that meets such a frame inside a request's payload cannot tell it from
// a request of its own, so a value holding one is never sent.
bool containsFrame(const uint8_t *data, size_t size);

// Where a decoder copies the bytes it throws away (noise, damaged frames) for
// the trace: the first kCapacity of them, in the order they came, and how many
// more there were.
struct DroppedBytes
{
    static constexpr size_t kCapacity = 128;
    uint8_t bytes[kCapacity];
    size_t count = 0;
    uint32_t leftOut = 0;

    void add(const uint8_t *data, size_t size);
    void clear()
    {
        count = 0;
        leftOut = 0;
    }
};

// Byte-stream decoder. It keeps a small window of the bytes seen since the last good
// frame, in which every start byte begins a candidate frame. The candidate that starts
// first wins: while it is still incomplete, a later candidate that is already complete
// waits, since it may be a frame inside the first one's payload. Once the receiver
// knows that no more bytes are coming for it (see settle()), the later one is taken,
// so noise that looks like a frame start never swallows the real frame behind it.
class FrameDecoder
{
public:
    // Consumes bytes from data until one frame is complete (then got is set and
    // out holds it) or all bytes are used. Returns the number of bytes consumed.
    // A frame already complete in the window is given first, without new bytes
    // (size may be 0 to ask for one).
    size_t decode(const uint8_t *data, size_t size, Frame &out, bool &got);
    void reset();

    // Whether a complete frame waits in the window, behind an earlier candidate
    // that is incomplete.
    bool holding() const;
    // To be called when no more bytes came for kFrameGapMs (or the wait ended):
    // gives up the incomplete candidates in front of the first complete frame and
    // takes that. Returns whether a frame was taken; call again for the next one.
    bool settle(Frame &out);

    // Complete candidates that failed their CRC, and bytes thrown away as noise.
    uint32_t badFrames() const { return m_badFrames; }
    uint32_t droppedBytes() const { return m_droppedBytes; }

    // From now on the bytes thrown away are also added to kept (null: no
    // longer). Only a traced exchange asks for them.
    void keepDropped(DroppedBytes *kept) { m_kept = kept; }

private:
    bool scan(Frame &out);
    void drop(size_t count);
    void discard(size_t count);

    static constexpr size_t kWindow = 2 * kMaxFrame;
    uint8_t m_buf[kWindow] = {};
    size_t m_count = 0;
    uint32_t m_badFrames = 0;
    uint32_t m_droppedBytes = 0;
    DroppedBytes *m_kept = nullptr;
};

// The name of a command (a reply counts as its request's), or null for one
// the protocol does not know.
const char *commandName(uint8_t cmd);

} // namespace vesk

#endif
