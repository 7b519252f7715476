#include "devicechangemessage.h"

#include <vector>

namespace {

// Byte-wise little-endian reads: the record may sit at any address.
std::uint32_t readU32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

char16_t readU16(const unsigned char *p) { return char16_t(p[0] | p[1] << 8); }

} // namespace

PortChange decodeDeviceChange(const DeviceChangeMessage &msg, std::uintptr_t watchedWindow)
{
    using namespace DeviceChange;
    PortChange change;

    if (msg.message != kWmDeviceChange || watchedWindow == 0 || msg.window != watchedWindow)
        return change;
    // Other event codes (device nodes changed, query remove, ...) carry no
    // record or a different one; their lParam may be null.
    if (msg.wParam != kDbtDeviceArrival && msg.wParam != kDbtDeviceRemoveComplete)
        return change;
    if (!msg.lParam)
        return change;

    const auto *record = static_cast<const unsigned char *>(msg.lParam);
    const std::uint32_t size = readU32(record + kSizeOffset);
    if (size < kHeaderSize || size > kMaxRecordSize)
        return change;
    if (readU32(record + kDeviceTypeOffset) != kDbtDevTypPort)
        return change;

    if (msg.wParam == kDbtDeviceArrival) {
        change.kind = PortChange::Inserted;
        return change;
    }

    // The name ends at its NUL or at the record's end, whichever comes first.
    const std::size_t maxUnits = (size - kPortNameOffset) / 2;
    std::vector<char16_t> name;
    name.reserve(maxUnits);
    for (std::size_t i = 0; i < maxUnits; ++i) {
        const char16_t unit = readU16(record + kPortNameOffset + 2 * i);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    // A nameless removal cannot be matched to a port; an empty name would
    // also equal the "no port" state of the window.
    if (name.empty())
        return change;

    change.kind = PortChange::Removed;
    change.portName = QString::fromUtf16(name.data(), int(name.size()));
    return change;
}
