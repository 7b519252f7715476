// The open devices of the process: the handle table and each device's lock.
#ifndef VESK_HANDLETABLE_H
#define VESK_HANDLETABLE_H

#include "exchange.h"
#include "serialport.h"
#include "veskLibrary.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vesk {

struct Device
{
    // Calls on one handle take turns: each holds this for its whole exchange.
    std::mutex mutex;
    // Set by closeSerial; a call that was waiting for the device then finds it closed.
    bool closed = false;
    // The resolved path, by which a second open of the port is told apart.
    std::string path;
    Link link;

    Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    // Runs once, when the last holder lets go: the port is closed exactly once.
    ~Device() { closePort(link.port); }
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
