// The support trace's lines: what each event looks like. The file they go
// to is tracefile.cpp's.
#include "trace.h"

#include "errortext.h"
#include "hex.h"
#include "oserror.h"
#include "tracefile.h"

#include <chrono>

namespace vesk {

namespace {

// Puts a space between bytes but none before the first or after the last, so a single byte, as
// describeFrame passes for an unknown command, comes out as bare digits and size 0 adds nothing.
void appendHex(std::string &out, const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (i > 0)
            out += ' ';
        appendHexByte(out, data[i]);
    }
}

// A device text in quotes; anything but printable ASCII, the quote and the
// backslash as \xNN, so every line stays one line of plain text.
void appendText(std::string &out, const uint8_t *data, size_t size)
{
    out += '"';
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        // The quote and the backslash are escaped too, so a quote inside the text can't pass for
        // its end: the bytes A, 0x22 come out as "A\x22".
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            out += "\\x";
            appendHexByte(out, c);
        }
    }
    out += '"';
}

// Keeps a line one line with its fields apart: control bytes (and, in a
// field, spaces and backslashes) become \xNN.
void appendClean(std::string &out, const std::string &text, bool field)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Backslashes stay as they are in details, because appendText has already written its \xNN
        // escapes there and a second pass would garble them. Bytes from 0x80 up pass unchanged, so
        // a port name keeps its non-ASCII letters.
        if (c < 0x20 || c == 0x7F || (field && (c == ' ' || c == '\\'))) {
            out += "\\x";
            appendHexByte(out, c);
        } else {
            out += ch;
        }
    }
}

const char *refuseReason(uint8_t reason)
{
    switch (reason) {
    case kRefuseUnknownCommand:
        return "unknown-command";
    case kRefuseBadLength:
        return "bad-length";
    case kRefuseLocked:
        return "locked";
    case kRefuseStorage:
        return "storage-failed";
    case kRefuseBadValue:
        return "bad-value";
    default:
        return "reason-unknown";
    }
}

// What a frame's payload means, as far as its command tells.
void appendMeaning(std::string &out, const Frame &frame)
{
    const bool reply = (frame.cmd & kReplyFlag) != 0;
    const uint8_t *p = frame.payload;
    // Compared as a whole byte before the switch masks off the reply flag. The payload is the
    // refused command, then the reason; a shorter one adds nothing.
    if (frame.cmd == kCmdRefused) {
        if (frame.len >= 2) {
            const char *name = commandName(p[0]);
            out += name ? name : "?";
            out += ' ';
            out += refuseReason(p[1]);
        }
        return;
    }
    switch (frame.cmd & ~kReplyFlag) {
    case kCmdIdentify:
        // The length check covers the fixed indexes 4 to 6 below, which are the three bytes behind
        // the magic only while the magic is four bytes long.
        if (reply && frame.len >= sizeof kIdentifyMagic + 3) {
            appendText(out, p, sizeof kIdentifyMagic);
            out += " version=" + std::to_string(p[4]);
            // High byte first: 0x01, 0x2C gives 300.
            out += " holes=" + std::to_string(p[5] << 8 | p[6]);
        }
        return;
    case kCmdPosition:
        if (reply && frame.len == 2)
            out += "position=" + std::to_string(p[0] << 8 | p[1]);
        return;
    case kCmdVersion:
    case kCmdSerial:
    case kCmdWriteSerial:
        // An empty reply shows as "", so it can be told from a request that carries no text, which
        // adds nothing.
        if (reply || frame.len > 0)
            appendText(out, p, frame.len);
        return;
    default:
        return;
    }
}

} // namespace

bool traceEnabled() { return TraceFile::instance().on(); }

int traceState()
{
    switch (TraceFile::instance().state()) {
    case TraceFile::State::On:
        return 1;
    case TraceFile::State::Losing:
        return 2;
    case TraceFile::State::Failed:
        return -1;
    case TraceFile::State::Off:
        break;
    }
    return 0;
}

// Fields are separated by single spaces, with "-" for a handle of zero or below and for an empty
// port, so later fields keep their place. A port "my port" becomes my\x20port. Empty details leave
// no trailing space.
std::string formatTraceLine(int64_t micros, int32_t handle, const std::string &port,
    TraceEvent event, const std::string &details)
{
    std::string line = std::to_string(micros);
    line += ' ';
    line += handle > 0 ? std::to_string(handle) : std::string("-");
    line += ' ';
    if (port.empty())
        line += '-';
    else
        appendClean(line, port, true);
    line += ' ';
    line += traceEventName(event);
    if (!details.empty()) {
        line += ' ';
        appendClean(line, details, false);
    }
    line += '\n';
    return line;
}

void traceEvent(
    int32_t handle, const std::string &port, TraceEvent event, const std::string &details)
{
    TraceFile &file = TraceFile::instance();
    if (!file.on())
        return;
    try {
        // The steady clock doesn't jump when the system time is set, so differences between lines
        // hold; the number is no time of day.
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        file.write(formatTraceLine(now.count(), handle, port, event, details));
    } catch (...) {
        // Out of memory while tracing: the line is lost, the call goes on.
    }
}

std::string describeFrame(const Frame &frame)
{
    std::string out = "seq=" + std::to_string(frame.seq) + ' ';
    const char *name = commandName(frame.cmd);
    if (name) {
        out += name;
        // A refusal goes without the suffix; appendMeaning adds the refused command and the reason
        // instead.
        if ((frame.cmd & kReplyFlag) && frame.cmd != kCmdRefused)
            out += "-reply";
    } else {
        out += "cmd=0x";
        appendHex(out, &frame.cmd, 1);
    }
    std::string meaning;
    appendMeaning(meaning, frame);
    if (!meaning.empty())
        out += ' ' + meaning;
    // The bytes are encoded again from the frame's fields, so the payload must fit a frame of
    // kMaxFrame bytes.
    uint8_t bytes[kMaxFrame];
    const size_t size = encodeFrame(frame.seq, frame.cmd, frame.payload, frame.len, bytes);
    out += " [";
    appendHex(out, bytes, size);
    out += ']';
    return out;
}

// Zero means no system error and gives an empty string, which formatTraceLine leaves out together
// with its space.
std::string describeOsError(int osError)
{
    return osError != 0 ? "os=" + osErrorName(osError) : std::string();
}

std::string describeResult(const char *function, int32_t result, int osError)
{
    std::string out
        = std::string(function) + ' ' + std::to_string(result) + ' ' + errorText(result);
    // Tested here as well, or a result without a system error would end in a stray space.
    if (osError != 0)
        out += ' ' + describeOsError(osError);
    return out;
}

} // namespace vesk
