// The device library's C interface and its request/reply exchange. The open
// devices are in handletable.cpp, the error texts in errortext.cpp.
#include "veskLibrary.h"

#include "errortext.h"
#include "handletable.h"
#include "protocol.h"
#include "serialport.h"
#include "trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

// Traces an event of a device. The details are put together only when
// tracing is on, and a failure to do so (out of memory) only loses the line.
template <typename Details> void trace(const Device &dev, const char *event, Details &&details)
{
    if (!traceEnabled())
        return;
    try {
        traceEvent(dev.handle, dev.name, event, details());
    } catch (...) {
    }
}

void trace(const Device &dev, const char *event)
{
    trace(dev, event, [] { return std::string(); });
}

// Decodes bytes read from the port, one frame at a time, and traces the noise
// and damaged frames the decoder threw away on the way, with their bytes.
class Decoding
{
public:
    Decoding(Device &dev, const uint8_t *data, size_t size)
        : m_dev(dev)
        , m_data(data)
        , m_size(size)
    {
        // Only a traced exchange has the decoder keep what it throws away.
        if (traceEnabled())
            m_dev.decoder.keepDropped(&m_dropped);
    }
    ~Decoding() { m_dev.decoder.keepDropped(nullptr); }
    Decoding(const Decoding &) = delete;
    Decoding &operator=(const Decoding &) = delete;

    // No more bytes come: the frames the decoder holds behind incomplete
    // candidates are taken, one per next().
    struct Settle
    {
    };
    Decoding(Device &dev, Settle)
        : Decoding(dev, nullptr, 0)
    {
        m_settle = true;
    }

    // Also gives a frame that waited in the decoder, once no bytes are left.
    bool next(Frame &frame)
    {
        do {
            const uint32_t bad = m_dev.decoder.badFrames();
            const uint32_t dropped = m_dev.decoder.droppedBytes();
            bool got = false;
            if (m_settle)
                got = m_dev.decoder.settle(frame);
            else
                m_used += m_dev.decoder.decode(m_data + m_used, m_size - m_used, frame, got);
            if (m_dev.decoder.badFrames() != bad || m_dev.decoder.droppedBytes() != dropped) {
                trace(m_dev, "resync", [&] {
                    return "dropped=" + std::to_string(m_dev.decoder.droppedBytes() - dropped)
                        + " damaged=" + std::to_string(m_dev.decoder.badFrames() - bad)
                        + " bytes=" + droppedHex();
                });
                m_dropped.clear();
            }
            if (got)
                return true;
        } while (m_used < m_size);
        return false;
    }

private:
    // The bytes thrown away in hex, "..." after them when more went than were kept.
    std::string droppedHex() const
    {
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < m_dropped.count; ++i) {
            text += kHex[m_dropped.bytes[i] >> 4];
            text += kHex[m_dropped.bytes[i] & 0xF];
        }
        if (m_dropped.leftOut > 0)
            text += "...";
        return text;
    }

    Device &m_dev;
    const uint8_t *m_data;
    size_t m_size;
    size_t m_used = 0;
    bool m_settle = false;
    DroppedBytes m_dropped;
};

// Copies a text of len bytes and its NUL, or leaves an empty string and says it does not fit.
int32_t copyText(const char *text, size_t len, char *buf, int32_t size)
{
    if (size <= 0)
        return VESK_E_BUFFER_TOO_SMALL;
    if (len + 1 > size_t(size)) {
        buf[0] = '\0';
        return VESK_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(buf, text, len);
    buf[len] = '\0';
    return VESK_OK;
}

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Late answers are a frame or two; more than this, or bytes that keep coming,
// is a port that streams (noise, a chatty device of another kind). What is left
// over is read, and skipped, with the request's own answer.
constexpr size_t kMaxLateBytes = 4 * kMaxFrame;
// Well inside the short wait, so a stalled device's poll stays quick.
constexpr auto kMaxLateTime = std::chrono::milliseconds(2);

// Takes in whatever has arrived since the last exchange: late answers to
// earlier requests, which show the device is alive again, or frames that
// answer nothing. Both are otherwise thrown away.
int collectLateReplies(Device &dev)
{
    const auto deadline = Clock::now() + kMaxLateTime;
    uint8_t buf[kMaxFrame];
    for (size_t total = 0; total < kMaxLateBytes && Clock::now() < deadline;) {
        const int n = readPort(dev.port, buf, std::min(sizeof buf, kMaxLateBytes - total), 0);
        if (n <= 0)
            return n;
        total += size_t(n);
        Decoding decoding(dev, buf, size_t(n));
        Frame frame;
        while (decoding.next(frame)) {
            const bool late = dev.recent.answeredBy(frame);
            if (late)
                dev.stalled = false;
            trace(dev, "skip",
                [&] { return (late ? "late " : "unrelated ") + describeFrame(frame); });
        }
    }
    return 0;
}

// How long a request waits for its answer.
enum class Wait {
    Full, // always VESK_ANSWER_TIMEOUT_MS
    QuickWhenStalled, // VESK_QUICK_TIMEOUT_MS while the device is not answering
    Store, // VESK_STORE_TIMEOUT_MS: the device writes its non-volatile memory first
};

// One request and its reply. A reply is taken only if it carries this request's
// sequence number and its reply command (or refuses it), so neither an answer
// that comes too late for an earlier request nor a frame that answers nothing
// is mistaken for this one. sent (if given) tells whether the whole request
// went out, after which the device may have acted on it whatever the result.
int exchange(Device &dev, uint8_t cmd, const uint8_t *payload, size_t len, Wait wait, Frame &reply,
    bool *sent = nullptr)
{
    if (sent)
        *sent = false;
    if (dev.gone)
        return VESK_E_GONE;
    int timeoutMs = VESK_ANSWER_TIMEOUT_MS;
    auto fail = [&dev, &timeoutMs](int code) {
        if (code == VESK_E_GONE)
            dev.gone = true;
        else if (code == VESK_E_TIMEOUT || code == VESK_E_PROTOCOL)
            dev.stalled = true;
        const auto seq = [&dev] { return "seq=" + std::to_string(dev.seq); };
        if (code == VESK_E_GONE)
            trace(dev, "gone");
        else if (code == VESK_E_TIMEOUT)
            trace(dev, "timeout",
                [&] { return seq() + " after " + std::to_string(timeoutMs) + " ms"; });
        else if (code == VESK_E_PROTOCOL)
            trace(dev, "bad-answer", seq);
        return code;
    };

    int r = collectLateReplies(dev);
    if (r < 0)
        return fail(r);
    // A half frame left from an earlier exchange could hide the start of this reply.
    dev.decoder.reset();
    // Chosen only after the late answers are in: one of them shows that the
    // device answers again, and a device slower than the quick wait would
    // otherwise never get the time it needs to leave the stalled state.
    if (wait == Wait::QuickWhenStalled && dev.stalled)
        timeoutMs = VESK_QUICK_TIMEOUT_MS;
    else if (wait == Wait::Store)
        timeoutMs = VESK_STORE_TIMEOUT_MS;

    dev.seq = uint8_t(dev.seq + 1);
    uint8_t frame[kMaxFrame];
    const size_t frameSize = encodeFrame(dev.seq, cmd, payload, len, frame);
    if (frameSize == 0)
        return VESK_E_BAD_ARGUMENT;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    r = writePort(dev.port, frame, frameSize, timeoutMs);
    if (r < 0)
        return fail(r);
    if (sent)
        *sent = true;
    dev.recent.add(dev.seq, cmd);
    trace(dev, "tx", [&] {
        Frame request;
        request.seq = dev.seq;
        request.cmd = cmd;
        request.len = uint8_t(len);
        if (len > 0)
            std::memcpy(request.payload, payload, len);
        return describeFrame(request);
    });

    const uint32_t badBefore = dev.decoder.badFrames();
    // The first frame of this request's sequence decides; earlier ones are late answers.
    auto answer = [&](Decoding &decoding, int &result) {
        while (decoding.next(reply)) {
            const bool isAnswer = reply.seq == dev.seq && RecentRequests::isReplyTo(reply, cmd);
            if (!isAnswer) {
                // A late answer to an earlier request, or a frame that answers nothing.
                const bool late = dev.recent.answeredBy(reply);
                if (late)
                    dev.stalled = false;
                trace(dev, "skip",
                    [&] { return (late ? "late " : "unrelated ") + describeFrame(reply); });
                continue;
            }
            dev.stalled = false;
            trace(dev, "rx", [&] { return describeFrame(reply); });
            result = reply.cmd == kCmdRefused ? VESK_E_REFUSED : VESK_OK;
            return true;
        }
        return false;
    };
    uint8_t buf[256];
    int result = VESK_OK;
    for (;;) {
        // A frame held behind an incomplete earlier start waits only as long
        // as the bytes that would complete that start might still come.
        const bool holding = dev.decoder.holding();
        const int n = readPort(dev.port, buf, sizeof buf,
            holding ? std::min(msLeft(deadline), kFrameGapMs) : msLeft(deadline));
        if (n < 0)
            return fail(n);
        if (n == 0 && holding) {
            Decoding decoding(dev, Decoding::Settle());
            if (answer(decoding, result))
                return result;
        }
        if (n > 0) {
            Decoding decoding(dev, buf, size_t(n));
            if (answer(decoding, result))
                return result;
        }
        if (msLeft(deadline) == 0)
            break;
    }
    return fail(dev.decoder.badFrames() != badBefore ? VESK_E_PROTOCOL : VESK_E_TIMEOUT);
}

bool hasNul(const uint8_t *data, size_t len) { return std::memchr(data, 0, len) != nullptr; }

// Reads one of the device's texts (version, serial number) into a caller's buffer.
int32_t readText(
    DeviceHandle handle, uint8_t cmd, size_t minLen, size_t maxLen, char *buf, int32_t size)
{
    // The handle first: a call on a bad handle says so whatever else it was given.
    const DeviceLock lock(handle);
    Device *dev = lock.get();
    if (!dev)
        return VESK_E_BAD_HANDLE;
    if (!buf || size < 0)
        return VESK_E_BAD_ARGUMENT;
    if (size == 0)
        return VESK_E_BUFFER_TOO_SMALL; // not even room for the NUL
    buf[0] = '\0';
    Frame reply;
    const int r = exchange(*dev, cmd, nullptr, 0, Wait::Full, reply);
    if (r < 0)
        return r;
    if (reply.len < minLen || reply.len > maxLen || hasNul(reply.payload, reply.len))
        return VESK_E_PROTOCOL;
    return copyText(reinterpret_cast<const char *>(reply.payload), reply.len, buf, size);
}

// Natural order: digit runs compare by value, so COM2 comes before COM10.
bool naturalLess(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] == '0')
                ++ei;
            while (ej < b.size() && b[ej] == '0')
                ++ej;
            size_t ni = ei, nj = ej;
            while (ni < a.size() && a[ni] >= '0' && a[ni] <= '9')
                ++ni;
            while (nj < b.size() && b[nj] >= '0' && b[nj] <= '9')
                ++nj;
            if (ni - ei != nj - ej)
                return ni - ei < nj - ej;
            const int c = a.compare(ei, ni - ei, b, ej, nj - ej);
            if (c != 0)
                return c < 0;
            i = ni;
            j = nj;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b; // equal by value ("COM01" vs "COM1"): any fixed order
}

int32_t listAllPorts(char *buf, int32_t size)
{
    if (!buf || size < 0)
        return VESK_E_BAD_ARGUMENT;
    try {
        std::vector<std::string> names;
        const int r = listPortNames(names);
        if (r < 0) {
            if (size > 0)
                buf[0] = '\0';
            return r;
        }
        std::sort(names.begin(), names.end(), naturalLess);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string joined;
        for (const auto &name : names) {
            if (!joined.empty())
                joined += ',';
            joined += name;
        }
        const int32_t c = copyText(joined.data(), joined.size(), buf, size);
        return c < 0 ? c : int32_t(names.size());
    } catch (...) {
        if (size > 0)
            buf[0] = '\0';
        return VESK_E_SYSTEM;
    }
}

DeviceHandle openByName(const char *name)
{
    if (!name || name[0] == '\0' || std::strlen(name) > 4096)
        return VESK_E_BAD_ARGUMENT;
    try {
        auto &table = HandleTable::instance();
        std::string path;
        int r = resolvePort(name, path);
        if (r < 0)
            return r;
        r = table.claim(path);
        if (r < 0)
            return r;
        // The port is claimed until this call ends, whichever way it ends.
        struct Claim
        {
            HandleTable &table;
            const std::string &path;
            ~Claim() { table.release(path); }
        } claim {table, path};

        auto dev = std::make_shared<Device>();
        dev->name = name;
        r = openPort(path, &dev->port);
        if (r < 0)
            return r;
        dev->path = path;
        trace(*dev, "open", [&] { return path; });

        // Handshake: only a VESK device answers identify with the magic.
        Frame reply;
        r = exchange(*dev, kCmdIdentify, nullptr, 0, Wait::Full, reply);
        if (r >= 0
            && (reply.len < sizeof kIdentifyMagic + 1
                || std::memcmp(reply.payload, kIdentifyMagic, sizeof kIdentifyMagic) != 0
                || reply.payload[sizeof kIdentifyMagic] != kProtocolVersion))
            r = VESK_E_NOT_DEVICE;
        if (r < 0) {
            trace(*dev, "handshake-failed", [r] { return std::to_string(r) + ' ' + errorText(r); });
            return r == VESK_E_GONE || r == VESK_E_SYSTEM ? r : VESK_E_NOT_DEVICE;
        }
        dev->stalled = false;

        return table.add(std::move(dev));
    } catch (...) {
        return VESK_E_SYSTEM;
    }
}

int32_t closeHandle(DeviceHandle handle)
{
    // Taken out of the table first: of two threads closing one handle, only
    // one gets the device, so its port is closed once.
    const std::shared_ptr<Device> dev = HandleTable::instance().take(handle);
    if (!dev)
        return VESK_E_BAD_HANDLE;
    // A call on this handle in another thread ends first (its wait is bounded);
    // calls that were waiting behind it then find the device closed.
    std::lock_guard<std::mutex> lock(dev->mutex);
    dev->closed = true;
    closePort(dev->port);
    dev->port = nullptr;
    trace(*dev, "close");
    return VESK_OK;
}

int32_t holePosition(DeviceHandle handle)
{
    const DeviceLock lock(handle);
    Device *dev = lock.get();
    if (!dev)
        return VESK_E_BAD_HANDLE;
    // A device that failed to answer gets only a short wait, so a caller polling
    // from a user-interface thread stays responsive until it answers again.
    Frame reply;
    const int r = exchange(*dev, kCmdPosition, nullptr, 0, Wait::QuickWhenStalled, reply);
    if (r < 0)
        return r;
    if (reply.len != 2)
        return VESK_E_PROTOCOL;
    return int32_t(reply.payload[0]) << 8 | reply.payload[1];
}

int32_t writeSerial(DeviceHandle handle, const char *bytes, int32_t count)
{
    const DeviceLock lock(handle);
    Device *dev = lock.get();
    if (!dev)
        return VESK_E_BAD_HANDLE;
    if (!bytes || count < 0)
        return VESK_E_BAD_ARGUMENT;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes);
    // The serial number is read back as a NUL-terminated text, so it cannot hold a NUL.
    if (count == 0)
        return VESK_E_BAD_ARGUMENT;
    if (count > VESK_SERIAL_MAX)
        return VESK_E_TOO_LONG;
    if (hasNul(data, size_t(count)))
        return VESK_E_BAD_ARGUMENT;
    if (containsFrame(data, size_t(count)))
        return VESK_E_FRAME_IN_VALUE;
    Frame reply;
    bool sent = false;
    int r = exchange(*dev, kCmdWriteSerial, data, size_t(count), Wait::Store, reply, &sent);
    auto holds = [&](const Frame &frame) {
        return frame.len == count && std::memcmp(frame.payload, data, size_t(count)) == 0;
    };
    // The device answers with the value it now holds; anything else is no confirmation.
    if (r == VESK_OK && !holds(reply))
        r = VESK_E_PROTOCOL;
    // A refusal is an answer: nothing was stored. So is a request that never went out.
    if (r == VESK_OK || r == VESK_E_REFUSED || !sent)
        return r;

    // The device got the request but its answer was lost or damaged: it may well
    // have stored the value. Ask once what it holds now; it answers in order, so
    // the answer comes after the write was dealt with.
    if (r != VESK_E_GONE) {
        Frame stored;
        const int check = exchange(*dev, kCmdSerial, nullptr, 0, Wait::Full, stored);
        if (check == VESK_OK && stored.len >= 1 && stored.len <= VESK_SERIAL_MAX
            && !hasNul(stored.payload, stored.len))
            return holds(stored) ? VESK_OK : r;
    }
    return VESK_E_UNCONFIRMED;
}

// Runs a call on a handle and, when tracing, records its result.
template <typename Call> int32_t traced(const char *function, DeviceHandle handle, Call &&call)
{
    if (!traceEnabled())
        return call();
    std::string port;
    try {
        port = HandleTable::instance().nameOf(handle);
    } catch (...) {
    }
    const int32_t r = call();
    try {
        traceEvent(handle, port, "result", describeResult(function, r));
    } catch (...) {
    }
    return r;
}

} // namespace

extern "C" {

int32_t listPorts(char *buf, int32_t size)
{
    return traced("listPorts", 0, [&] { return listAllPorts(buf, size); });
}

DeviceHandle openSerial(const char *name)
{
    const DeviceHandle handle = openByName(name);
    if (traceEnabled()) {
        try {
            const bool named = name && std::strlen(name) <= 4096;
            traceEvent(handle, named ? name : "", "result", describeResult("openSerial", handle));
        } catch (...) {
        }
    }
    return handle;
}

int32_t closeSerial(DeviceHandle handle)
{
    return traced("closeSerial", handle, [&] { return closeHandle(handle); });
}

int32_t getHolePos(DeviceHandle handle)
{
    return traced("getHolePos", handle, [&] { return holePosition(handle); });
}

int32_t getDeviceSoftVersion(DeviceHandle handle, char *buf, int32_t size)
{
    return traced("getDeviceSoftVersion", handle,
        [&] { return readText(handle, kCmdVersion, 0, VESK_VERSION_MAX, buf, size); });
}

int32_t getSerialNumber(DeviceHandle handle, char *buf, int32_t size)
{
    // A device always holds a serial number: an empty one is a damaged answer.
    return traced("getSerialNumber", handle,
        [&] { return readText(handle, kCmdSerial, 1, VESK_SERIAL_MAX, buf, size); });
}

int32_t writeDevSerial(DeviceHandle handle, const char *bytes, int32_t count)
{
    return traced("writeDevSerial", handle, [&] { return writeSerial(handle, bytes, count); });
}

const char *veskErrorText(int32_t code) { return errorText(code); }

int32_t veskPortDirectory(char *buf, int32_t size)
{
    if (!buf || size < 0)
        return VESK_E_BAD_ARGUMENT;
    try {
        const std::string dir = portDirectory();
        return copyText(dir.data(), dir.size(), buf, size);
    } catch (...) {
        if (size > 0)
            buf[0] = '\0';
        return VESK_E_SYSTEM;
    }
}

int32_t veskTraceState(void)
{
    const int state = traceState();
    return state < 0 ? VESK_E_SYSTEM : state;
}

} // extern "C"
