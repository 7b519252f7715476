// vesk-devsim: one trace line, read into what a replay needs of it.
#include "tracereader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devsim {

using namespace vesk;

namespace {

// Reads one line of a support trace into a TraceEntry. parseTraceLine() cuts the line into four
// fields and a remainder, and the event in the fourth field decides which parser gets the
// remainder: a plain frame, a skipped frame, or a resync's counts and bytes. Failure travels up as
// false, and by then part of the entry may already be written, so an entry counts only after true.
// Parts the event does not use keep what the entry held before the call.
bool parseUnsigned(const std::string &text, uint64_t max, uint64_t &out)
{
    // Nineteen digits are at most 10^19 - 1, which fits in 64 bits, so the sum below cannot wrap
    // before it is compared with max.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > max)
        return false;
    out = v;
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A field as the library writes it: spaces, backslashes and control bytes as \xNN.
bool unescapeField(const std::string &text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // All four characters must be there: "\x2" has size 3 and fails at i = 0, while "\x20" has
        // size 4 and gives 2 << 4 | 0 = 32, a space.
        if (i + 3 >= text.size() || text[i + 1] != 'x')
            return false;
        const int hi = hexDigit(text[i + 2]);
        const int lo = hexDigit(text[i + 3]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi << 4 | lo);
        i += 3;
    }
    return true;
}

// "seq=N name ... [a5 01 ...]": the frame from its bytes, which must make one
// whole frame with a valid CRC (the library traces no other) and agree with seq=N.
bool parseFrame(const std::string &details, Frame &frame)
{
    const size_t open = details.rfind('[');
    if (open == std::string::npos || details.back() != ']' || details.compare(0, 4, "seq=") != 0)
        return false;
    uint8_t bytes[kMaxFrame];
    size_t size = 0;
    // Each step covers two digits and the character after them. In "[a5 01]" i is 1, then 4, then
    // 7, which is past the end and stops the loop.
    for (size_t i = open + 1; i + 1 < details.size(); i += 3) {
        const int hi = hexDigit(details[i]);
        const int lo = i + 1 < details.size() ? hexDigit(details[i + 1]) : -1;
        const char after = i + 2 < details.size() ? details[i + 2] : '\0';
        if (hi < 0 || lo < 0 || (after != ' ' && after != ']') || size == kMaxFrame)
            return false;
        bytes[size++] = uint8_t(hi << 4 | lo);
    }
    // The smallest size is tested first, so the bytes read after it were filled from the line. The
    // payload limit bounds the copy into frame.payload.
    if (size < kHeaderSize + kCrcSize || bytes[0] != kFrameStart || bytes[3] > kMaxPayload
        || size != kHeaderSize + bytes[3] + kCrcSize)
        return false;
    // The CRC is stored high byte first and covers what lies between the start byte and the CRC
    // itself.
    const uint16_t crc = uint16_t(bytes[size - 2] << 8 | bytes[size - 1]);
    if (crc16(bytes + 1, size - 1 - kCrcSize) != crc)
        return false;
    uint64_t seq = 0;
    // The number ends at the first space. Without one, the text runs on into the bracket and
    // parseUnsigned() refuses it.
    if (!parseUnsigned(details.substr(4, details.find(' ') - 4), 255, seq) || seq != bytes[1])
        return false;
    frame.seq = bytes[1];
    frame.cmd = bytes[2];
    frame.len = bytes[3];
    std::memcpy(frame.payload, bytes + kHeaderSize, frame.len);
    return true;
}

// "bytes=a5017f": the bytes thrown away, "..." after them when the line has
// only the first of them. Must agree with the count.
bool parseDroppedBytes(const std::string &text, TraceEntry &entry)
{
    std::string digits = text;
    entry.bytesCut = digits.size() >= 3 && digits.compare(digits.size() - 3, 3, "...") == 0;
    if (entry.bytesCut)
        digits.resize(digits.size() - 3);
    if (digits.size() % 2 != 0)
        return false;
    entry.bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hexDigit(digits[i]);
        const int lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        entry.bytes.push_back(uint8_t(hi << 4 | lo));
    }
    entry.hasBytes = true;
    // With dropped=3, "a5017f" passes as complete and "a501..." as cut, but "a5017f..." fails, as
    // nothing would be left to cut.
    return entry.bytesCut ? entry.bytes.size() < entry.dropped
                          : entry.bytes.size() == entry.dropped;
}

// "dropped=N damaged=M", since bytes were traced with " bytes=HEX" after them.
bool parseResync(const std::string &details, TraceEntry &entry)
{
    const size_t space = details.find(' ');
    if (space == std::string::npos || details.compare(0, 8, "dropped=") != 0
        || details.compare(space + 1, 8, "damaged=") != 0)
        return false;
    const size_t end = details.find(' ', space + 1);
    // In "dropped=12 damaged=1 bytes=..." space is 10 and end is 20, so the text starts at 19 and
    // is 20 - 10 - 9 = 1 character long.
    const std::string damagedText
        = details.substr(space + 9, end == std::string::npos ? end : end - space - 9);
    uint64_t dropped = 0;
    uint64_t damaged = 0;
    if (!parseUnsigned(details.substr(8, space - 8), UINT32_MAX, dropped)
        || !parseUnsigned(damagedText, UINT32_MAX, damaged))
        return false;
    // Stored before parseDroppedBytes() runs, because that compares its byte count with
    // entry.dropped.
    entry.dropped = uint32_t(dropped);
    entry.damaged = uint32_t(damaged);
    entry.hasBytes = false;
    entry.bytes.clear();
    if (end == std::string::npos)
        return true;
    // Fields a later library may add after these are left alone.
    std::string field = details.substr(end + 1);
    field = field.substr(0, field.find(' '));
    if (field.compare(0, 6, "bytes=") != 0)
        return true;
    return parseDroppedBytes(field.substr(6), entry);
}

// "late FRAME" or "unrelated FRAME": either way bytes that came over the
// line, played back in their place.
bool parseSkip(const std::string &details, Frame &frame)
{
    const size_t space = details.find(' ');
    if (space == std::string::npos)
        return false;
    const std::string kind = details.substr(0, space);
    return (kind == kSkipLate || kind == kSkipUnrelated)
        && parseFrame(details.substr(space + 1), frame);
}

} // namespace

bool parseTraceLine(const std::string &line, TraceEntry &entry)
{
    // <microseconds> <handle> <port> <event>[ <details>]
    std::string fields[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string::npos ? line.size() : space;
        // Two spaces in a row make an empty field and fail. Only the event may end the line, which
        // leaves the details empty.
        if (end == at || (i < 3 && space == std::string::npos))
            return false;
        fields[i] = line.substr(at, end - at);
        at = end == line.size() ? end : end + 1;
    }
    const std::string details = line.substr(at);
    uint64_t micros = 0;
    uint64_t handle = 0;
    // The handle must be a number or "-", but it is only checked: the entry has no place for it.
    if (!parseUnsigned(fields[0], INT64_MAX, micros)
        || (fields[1] != "-" && !parseUnsigned(fields[1], INT32_MAX, handle)))
        return false;
    entry.micros = int64_t(micros);
    if (fields[2] == "-")
        entry.port.clear();
    else if (!unescapeField(fields[2], entry.port))
        return false;
    if (!traceEventFromName(fields[3], entry.event))
        return false;
    switch (entry.event) {
    case TraceEvent::Tx:
    case TraceEvent::Rx:
        return parseFrame(details, entry.frame);
    case TraceEvent::Skip:
        return parseSkip(details, entry.frame);
    case TraceEvent::Resync:
        return parseResync(details, entry);
    // Nothing is kept from these details; only their beginning is checked.
    case TraceEvent::Timeout:
    case TraceEvent::BadAnswer:
        return details.compare(0, 4, "seq=") == 0;
    default:
        return true;
    }
}

} // namespace devsim
