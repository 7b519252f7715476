// The device library's C interface: argument checks and the traced entry
// points. A request's way to the device is in exchange.cpp, the open devices
// in handletable.cpp, the error texts in errortext.cpp.
#include "veskLibrary.h"

#include "errortext.h"
#include "exchange.h"
#include "handletable.h"
#include "portdescription.h"
#include "protocol.h"
#include "serialport.h"
#include "trace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vesk;

// Longer names are no port's (and would make trace lines unbounded).
constexpr size_t kMaxNameLength = 4096;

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

bool hasNul(const uint8_t *data, size_t len) { return std::memchr(data, 0, len) != nullptr; }

// Reads one of the device's texts (version, serial number) into a caller's buffer.
int32_t readText(DeviceHandle handle, uint8_t cmd, size_t minLen, size_t maxLen, char *buf,
    int32_t size, int &osError)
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
    const int r = exchange(dev->link, cmd, nullptr, 0, Wait::Full, reply);
    osError = dev->link.osError;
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

int32_t listAllPorts(char *buf, int32_t size, int &osError)
{
    if (!buf || size < 0)
        return VESK_E_BAD_ARGUMENT;
    try {
        std::vector<std::string> names;
        const int r = listPortNames(names, osError);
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

// A port's description line, by a bare name only: a path is no name listPorts gives.
int32_t describeByName(const char *name, char *buf, int32_t size, int &osError)
{
    if (!buf || size < 0)
        return VESK_E_BAD_ARGUMENT;
    if (size > 0)
        buf[0] = '\0';
    if (!name || name[0] == '\0' || std::strlen(name) > kMaxNameLength || std::strpbrk(name, "/\\"))
        return VESK_E_BAD_ARGUMENT;
    try {
        std::string path;
        int r = resolvePort(name, path, osError);
        PortFields fields;
        if (r == VESK_OK)
            r = describePortName(name, path, fields, osError);
        if (r < 0)
            return r;
        const std::string line = formatPortFields(fields);
        const int32_t c = copyText(line.data(), line.size(), buf, size);
        return c < 0 ? c : int32_t(line.size());
    } catch (...) {
        return VESK_E_SYSTEM;
    }
}

DeviceHandle openByName(const char *name, int &osError)
{
    if (!name || name[0] == '\0' || std::strlen(name) > kMaxNameLength)
        return VESK_E_BAD_ARGUMENT;
    try {
        auto &table = HandleTable::instance();
        std::string path;
        int r = resolvePort(name, path, osError);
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
        dev->link.name = name;
        r = openPort(path, &dev->link.port, osError);
        if (r < 0)
            return r;
        dev->path = path;
        trace(dev->link, TraceEvent::Open, [&] { return path; });

        // Handshake: only a VESK device answers identify with the magic.
        Frame reply;
        r = exchange(dev->link, kCmdIdentify, nullptr, 0, Wait::Full, reply);
        osError = dev->link.osError;
        if (r >= 0
            && (reply.len < sizeof kIdentifyMagic + 1
                || std::memcmp(reply.payload, kIdentifyMagic, sizeof kIdentifyMagic) != 0
                || reply.payload[sizeof kIdentifyMagic] != kProtocolVersion))
            r = VESK_E_NOT_DEVICE;
        if (r < 0) {
            trace(dev->link, TraceEvent::HandshakeFailed, [&] {
                std::string details = std::to_string(r) + ' ' + errorText(r);
                if (osError != 0)
                    details += ' ' + describeOsError(osError);
                return details;
            });
            return r == VESK_E_GONE || r == VESK_E_SYSTEM ? r : VESK_E_NOT_DEVICE;
        }
        dev->link.stalled = false;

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
    closePort(dev->link.port);
    dev->link.port = nullptr;
    trace(dev->link, TraceEvent::Close);
    return VESK_OK;
}

int32_t holePosition(DeviceHandle handle, int &osError)
{
    const DeviceLock lock(handle);
    Device *dev = lock.get();
    if (!dev)
        return VESK_E_BAD_HANDLE;
    // A device that failed to answer gets only a short wait, so a caller polling
    // from a user-interface thread stays responsive until it answers again.
    Frame reply;
    const int r = exchange(dev->link, kCmdPosition, nullptr, 0, Wait::QuickWhenStalled, reply);
    osError = dev->link.osError;
    if (r < 0)
        return r;
    if (reply.len != 2)
        return VESK_E_PROTOCOL;
    return int32_t(reply.payload[0]) << 8 | reply.payload[1];
}

int32_t writeSerial(DeviceHandle handle, const char *bytes, int32_t count, int &osError)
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
    int r = exchange(dev->link, kCmdWriteSerial, data, size_t(count), Wait::Store, reply, &sent);
    osError = dev->link.osError;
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
        const int check = exchange(dev->link, kCmdSerial, nullptr, 0, Wait::Full, stored);
        if (check == VESK_OK && stored.len >= 1 && stored.len <= VESK_SERIAL_MAX
            && !hasNul(stored.payload, stored.len))
            return holds(stored) ? VESK_OK : r;
    }
    return VESK_E_UNCONFIRMED;
}

// Runs a call on a handle and, when tracing, records its result with the
// system's reason for a failure. The call is given where to put that reason.
template <typename Call> int32_t traced(const char *function, DeviceHandle handle, Call &&call)
{
    int osError = 0;
    if (!traceEnabled())
        return call(osError);
    std::string port;
    try {
        port = HandleTable::instance().nameOf(handle);
    } catch (...) {
    }
    const int32_t r = call(osError);
    try {
        traceEvent(handle, port, TraceEvent::Result, describeResult(function, r, osError));
    } catch (...) {
    }
    return r;
}

} // namespace

extern "C" {

int32_t listPorts(char *buf, int32_t size)
{
    return traced("listPorts", 0, [&](int &os) { return listAllPorts(buf, size, os); });
}

int32_t describePort(const char *name, char *buf, int32_t size)
{
    return traced("describePort", 0, [&](int &os) { return describeByName(name, buf, size, os); });
}

DeviceHandle openSerial(const char *name)
{
    int osError = 0;
    const DeviceHandle handle = openByName(name, osError);
    if (traceEnabled()) {
        try {
            const bool named = name && std::strlen(name) <= kMaxNameLength;
            traceEvent(handle, named ? name : "", TraceEvent::Result,
                describeResult("openSerial", handle, osError));
        } catch (...) {
        }
    }
    return handle;
}

int32_t closeSerial(DeviceHandle handle)
{
    return traced("closeSerial", handle, [&](int &) { return closeHandle(handle); });
}

int32_t getHolePos(DeviceHandle handle)
{
    return traced("getHolePos", handle, [&](int &os) { return holePosition(handle, os); });
}

int32_t getDeviceSoftVersion(DeviceHandle handle, char *buf, int32_t size)
{
    return traced("getDeviceSoftVersion", handle,
        [&](int &os) { return readText(handle, kCmdVersion, 0, VESK_VERSION_MAX, buf, size, os); });
}

int32_t getSerialNumber(DeviceHandle handle, char *buf, int32_t size)
{
    // A device always holds a serial number: an empty one is a damaged answer.
    return traced("getSerialNumber", handle,
        [&](int &os) { return readText(handle, kCmdSerial, 1, VESK_SERIAL_MAX, buf, size, os); });
}

int32_t writeDevSerial(DeviceHandle handle, const char *bytes, int32_t count)
{
    return traced(
        "writeDevSerial", handle, [&](int &os) { return writeSerial(handle, bytes, count, os); });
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
