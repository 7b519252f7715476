// Bytes in hex, as the trace, the simulator and vesk-cli show them.
#ifndef VESK_HEX_H
#define VESK_HEX_H

#include <cstdint>
#include <string>

namespace vesk {

// Appends one byte as two lower-case hex digits.
inline void appendHexByte(std::string &out, uint8_t byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

} // namespace vesk

#endif
