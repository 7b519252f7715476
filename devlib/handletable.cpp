/*
 * Tracks open ports under increasing handles, each lookup and change made under one table mutex. A
 * path is to be claimed before its port is opened and released only after add, or a second claim
 * could succeed in between. DeviceLock then finds a device and waits for its turn on it, while
 * take removes the entry without waiting for calls in progress.
 */
#include "handletable.h"

#include <cstdint>

namespace vesk {

HandleTable &HandleTable::instance()
{
    // Made on first use and deliberately never destroyed (see the header).
    static HandleTable *const table = new HandleTable;
    return *table;
}

int HandleTable::claim(const std::string &path)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_last == INT32_MAX)
        return VESK_E_SYSTEM; // handles are never reused, not even after wrapping
    if (m_opening.count(path))
        return VESK_E_BUSY;
    for (const auto &entry : m_devices) {
        if (entry.second->path == path)
            return VESK_E_BUSY;
    }
    m_opening.insert(path);
    return VESK_OK;
}

void HandleTable::release(const std::string &path)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_opening.erase(path);
}

DeviceHandle HandleTable::add(std::shared_ptr<Device> device)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_last == INT32_MAX)
        return VESK_E_SYSTEM;
    // Incremented first, so handles start at 1 and the lookups can reject 0 and negatives
    // outright.
    const DeviceHandle handle = ++m_last;
    device->link.handle = handle;
    m_devices.emplace(handle, std::move(device));
    return handle;
}

std::shared_ptr<Device> HandleTable::take(DeviceHandle handle)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = handle > 0 ? m_devices.find(handle) : m_devices.end();
    if (it == m_devices.end())
        return nullptr;
    // Moved out before the erase, so the port is not closed under the table mutex.
    std::shared_ptr<Device> device = std::move(it->second);
    m_devices.erase(it);
    return device;
}

std::shared_ptr<Device> HandleTable::find(DeviceHandle handle) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = handle > 0 ? m_devices.find(handle) : m_devices.end();
    return it == m_devices.end() ? nullptr : it->second;
}

std::string HandleTable::nameOf(DeviceHandle handle) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = handle > 0 ? m_devices.find(handle) : m_devices.end();
    return it == m_devices.end() ? std::string() : it->second->link.name;
}

DeviceLock::DeviceLock(DeviceHandle handle)
    : m_device(HandleTable::instance().find(handle))
{
    if (!m_device)
        return;
    // The table mutex is already free here, so waiting for a busy device does not block other
    // handles.
    m_lock = std::unique_lock<std::mutex>(m_device->mutex);
    if (m_device->closed) {
        // Unlocked first: the reset may destroy the device together with this mutex.
        m_lock.unlock();
        m_device.reset();
    }
}

} // namespace vesk
