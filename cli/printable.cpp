/*
 * Walks a NUL-terminated text once, measuring a UTF-8 sequence at each step, then copies it or
 * writes its bytes as \xNN.
 */
#include "printable.h"

#include "hex.h"

namespace vesk::cli {

std::string printable(const char *text)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    auto escape = [&out](unsigned char c) {
        out += "\\x";
        vesk::appendHexByte(out, c);
    };
    while (*p) {
        const unsigned char c = *p;
        size_t len = c >= 0xC2 && c <= 0xDF ? 2
            : c >= 0xE0 && c <= 0xEF        ? 3
            : c >= 0xF0 && c <= 0xF4        ? 4
                                            : 1;
        // The closing NUL is no continuation byte, so a sequence cut off by the end of the text
        // stops here, before anything past it is read.
        for (size_t i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                len = 1; // not a whole sequence: judged byte by byte
                break;
            }
        }
        if (len > 1) {
            // C2 85 (U+0085) comes out as \xc2\x85, while C2 A9 is kept.
            const bool c1 = c == 0xC2 && p[1] <= 0x9F;
            for (size_t i = 0; i < len; ++i) {
                if (c1)
                    escape(p[i]);
                else
                    out += char(p[i]);
            }
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            escape(c);
        } else {
            out += char(c);
        }
        p += len;
    }
    return out;
}

} // namespace vesk::cli
