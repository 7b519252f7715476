// The open devices of the process: the handle table and each device's lock.
#ifndef VESK_HANDLETABLE_H
#define VESK_HANDLETABLE_H

#include "protocol.h"
#include "serialport.h"
#include "veskLibrary.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vesk {

// The last few requests sent on a handle. Only a reply to one of them shows
// that the device answers: a port can carry valid frames that answer nothing
// (a device streaming on its own, another device's traffic), and those must
// not keep a stalled device at the full wait.
class RecentRequests
{
public:
    void add(uint8_t seq, uint8_t cmd)
    {
        m_requests[m_next] = {seq, cmd, true};
        m_next = (m_next + 1) % kCount;
    }
    bool answeredBy(const Frame &frame) const
    {
        for (const Request &r : m_requests) {
            if (r.sent && r.seq == frame.seq && isReplyTo(frame, r.cmd))
                return true;
        }
        return false;
    }
    // The reply command of the request, or the device refusing that command.
    static bool isReplyTo(const Frame &frame, uint8_t cmd)
    {
        return frame.cmd == (cmd | kReplyFlag)
            || (frame.cmd == kCmdRefused && frame.len >= 1 && frame.payload[0] == cmd);
    }

private:
    // A device slower than the quick wait answers a request or two late.
    static constexpr size_t kCount = 4;
    struct Request
    {
        uint8_t seq = 0;
        uint8_t cmd = 0;
        bool sent = false;
    };
    Request m_requests[kCount];
    size_t m_next = 0;
};

struct Device
{
    // Calls on one handle take turns: each holds this for its whole exchange.
    std::mutex mutex;
    // Set by closeSerial; a call that was waiting for the device then finds it closed.
    bool closed = false;
    // For the trace: the handle once the open succeeded, and the name the caller used.
    DeviceHandle handle = 0;
    std::string name;
    SerialPort *port = nullptr;
    std::string path;
    FrameDecoder decoder;
    uint8_t seq = 0;
    RecentRequests recent;
    // Set when the device failed to answer; cleared by its next reply to a request.
    bool stalled = false;
    // Set once the port has failed for good; only closeSerial still acts then.
    bool gone = false;

    Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    // Runs once, when the last holder lets go: the port is closed exactly once.
    ~Device() { closePort(port); }
};

// The library's only shared state besides the trace, guarded by its mutex,
// which is held only to look up, add or remove an entry, never while talking
// to a device. Handles only ever grow, so a stale handle held by a caller can
// never reach a device opened later.
class HandleTable
{
public:
    // The one table of the process. It is never destroyed, so a call made
    // during or after static destruction (a global object's destructor, a
    // thread still running while main returns) finds it intact; the system
    // takes back its memory and descriptors when the process ends.
    static HandleTable &instance();

    // Claims a resolved port path for an open in progress: VESK_E_BUSY while it
    // is open or being opened, VESK_E_SYSTEM once handles have run out.
    int claim(const std::string &path);
    void release(const std::string &path);
    // Enters an opened device under a new handle; VESK_E_SYSTEM once handles have run out.
    DeviceHandle add(std::shared_ptr<Device> device);
    // Removes a handle's entry and hands its device over; null for an unknown handle.
    std::shared_ptr<Device> take(DeviceHandle handle);
    std::shared_ptr<Device> find(DeviceHandle handle) const;
    // The name a handle was opened with, or empty.
    std::string nameOf(DeviceHandle handle) const;

private:
    HandleTable() = default;

    mutable std::mutex m_mutex;
    std::map<DeviceHandle, std::shared_ptr<Device>> m_devices;
    // Ports being opened right now, so two threads cannot both open one.
    std::set<std::string> m_opening;
    DeviceHandle m_last = 0;
};

// A call's hold on one open device. The entry stays alive while it is held,
// even when another thread closes the handle meanwhile, and the device's lock
// keeps the calls on one handle one at a time.
class DeviceLock
{
public:
    explicit DeviceLock(DeviceHandle handle);
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // The device, or null for a handle that is not (or no longer) open.
    Device *get() const { return m_device.get(); }

private:
    std::shared_ptr<Device> m_device;
    std::unique_lock<std::mutex> m_lock; // released before the entry
};

} // namespace vesk

#endif
