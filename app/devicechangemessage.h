#ifndef DEVICECHANGEMESSAGE_H
#define DEVICECHANGEMESSAGE_H

#include <QString>

#include <cstddef>
#include <cstdint>

// The Windows device-change broadcast, reduced to what a port watcher needs.
// The constants follow the published message and record layout; they are
// written out here so that the decoding builds and is tested on any system.
namespace DeviceChange {
constexpr std::uint32_t kWmDeviceChange = 0x0219;
constexpr std::uintptr_t kDbtDeviceArrival = 0x8000;
constexpr std::uintptr_t kDbtDeviceRemoveComplete = 0x8004;
constexpr std::uint32_t kDbtDevTypPort = 3;

// Broadcast header: dbch_size, dbch_devicetype, dbch_reserved (32 bits each,
// little-endian). A port record continues with its UTF-16 name.
constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kDeviceTypeOffset = 4;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kPortNameOffset = 12;
// Port names are short; a larger stated size means the record is not what it claims.
constexpr std::uint32_t kMaxRecordSize = 4096;
} // namespace DeviceChange

// The fields of a native MSG that the decoding looks at.
struct DeviceChangeMessage
{
    std::uint32_t message = 0;
    std::uintptr_t window = 0;
    std::uintptr_t wParam = 0;
    const void *lParam = nullptr;
};

struct PortChange
{
    enum Kind { None, Inserted, Removed };
    Kind kind = None;
    QString portName; // set for Removed only
};

// Decodes a message sent to watchedWindow (0 = no window: nothing matches).
// The record behind lParam is read only for arrival and removal, and never
// beyond its stated size.
PortChange decodeDeviceChange(const DeviceChangeMessage &msg, std::uintptr_t watchedWindow);

#endif // DEVICECHANGEMESSAGE_H
