// What a port that came back under the connected port's name holds, decided
// the same way by the window and by vesk-cli. Plain C++: the command-line
// client links no Qt.
#ifndef RECONNECTDECISION_H
#define RECONNECTDECISION_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vesk {

// A driver often refuses the open at the arrival itself, and udev may still be
// changing the node's group when it appears; both let it open 0.5 to 2 s
// later. So many tries, this far apart, cover that.
constexpr int kReopenTries = 8;
constexpr int kReopenIntervalMs = 250;

enum class ReturnedDevice {
    Same, // the device that went: connected again
    Other, // another device under the same name: not connected
    NotRead, // no serial number read: try again later
};

// readResult and buffer: what getSerialNumber gave on the port that came back
// (buffer holds size bytes, cut at its first NUL). remembered: the serial number
// of the device that went, as it was read (or confirmed when written).
inline ReturnedDevice judgeReturned(
    int32_t readResult, const char *buffer, size_t size, const std::string &remembered)
{
    if (readResult < 0)
        return ReturnedDevice::NotRead;
    const size_t length = strnlen(buffer, size);
    return remembered.compare(0, std::string::npos, buffer, length) == 0 ? ReturnedDevice::Same
                                                                         : ReturnedDevice::Other;
}

} // namespace vesk

#endif // RECONNECTDECISION_H
