// The description line, and the fields read from a Windows device record.
#include "portdescription.h"

#include <cctype>
#include <cstddef>
#include <cstdio>

namespace vesk {

namespace {

// The length of the UTF-8 sequence starting at i, or 0 when it is none (a
// stray continuation byte, a cut or overlong sequence, a surrogate).
size_t utf8Length(const std::string &s, size_t i)
{
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned int min = 0;
    unsigned int cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        cp = c & 0x1f;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        cp = c & 0x0f;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

void appendEscaped(std::string &out, const std::string &value)
{
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x80 && c >= 0x20 && c != 0x7f) {
            out += char(c);
        } else if (const size_t n = c >= 0x80 ? utf8Length(value, i) : 0;
                   n > 0 && !(c == 0xc2 && static_cast<unsigned char>(value[i + 1]) < 0xa0)) {
            // Kept, but for U+0080..U+009F: terminals take those as controls.
            out.append(value, i, n);
            i += n;
            continue;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
        ++i;
    }
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The four hex digits after key ("VID_") where they stand alone in id, or "".
std::string hexAfter(const std::string &id, const std::string &key)
{
    const std::string lowId = lower(id);
    const std::string lowKey = lower(key);
    for (size_t at = lowId.find(lowKey); at != std::string::npos; at = lowId.find(lowKey, at + 1)) {
        const size_t start = at + lowKey.size();
        if (start + 4 > lowId.size())
            break;
        const std::string digits = lowId.substr(start, 4);
        bool hex = true;
        for (char c : digits)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        const bool ends = start + 4 == lowId.size()
            || !std::isxdigit(static_cast<unsigned char>(lowId[start + 4]));
        if (hex && ends && (at == 0 || !std::isalnum(static_cast<unsigned char>(lowId[at - 1]))))
            return digits;
    }
    return std::string();
}

// The adapter's serial number from a device instance ID. A USB device with a
// serial number is "USB\VID_v&PID_p\SERIAL"; without one, Windows makes up
// the last part from the port it is in, and that always holds a '&'. FTDI's
// own bus names its ports "FTDIBUS\VID_v+PID_p+SERIAL\0000" (SERIAL ends in
// the port's letter).
std::string serialFromInstance(const std::string &id)
{
    const size_t first = id.find('\\');
    if (first == std::string::npos)
        return std::string();
    const std::string bus = lower(id.substr(0, first));
    const size_t second = id.find('\\', first + 1);
    if (bus == "usb") {
        if (second == std::string::npos)
            return std::string();
        const std::string last = id.substr(second + 1);
        return last.find('&') == std::string::npos && last.find('\\') == std::string::npos
            ? last
            : std::string();
    }
    if (bus == "ftdibus") {
        const std::string middle = id.substr(
            first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        const size_t plus = middle.find('+', middle.find('+') + 1);
        if (middle.find('+') == std::string::npos || plus == std::string::npos)
            return std::string();
        return middle.substr(plus + 1);
    }
    return std::string();
}

} // namespace

std::string formatPortFields(const PortFields &f)
{
    const std::pair<const char *, const std::string *> order[] = {
        {"desc", &f.desc},
        {"vid", &f.vid},
        {"pid", &f.pid},
        {"serial", &f.serial},
        {"manufacturer", &f.manufacturer},
        {"location", &f.location},
        {"driver", &f.driver},
    };
    std::string line;
    for (const auto &[key, value] : order) {
        if (value->empty())
            continue;
        if (!line.empty())
            line += '\t';
        line += key;
        line += '=';
        appendEscaped(line, *value);
    }
    return line;
}

PortFields fieldsFromRecord(const PortRecord &record)
{
    PortFields f;
    f.desc = record.friendlyName;
    // The instance ID names the device itself; the hardware ID is the fallback.
    for (const std::string *id : {&record.instanceId, &record.hardwareId}) {
        if (f.vid.empty() && f.pid.empty()) {
            const std::string vid = hexAfter(*id, "VID_");
            const std::string pid = hexAfter(*id, "PID_");
            if (!vid.empty() && !pid.empty()) {
                f.vid = vid;
                f.pid = pid;
            }
        }
    }
    f.serial = serialFromInstance(record.instanceId);
    f.manufacturer = record.manufacturer;
    f.location = record.location;
    f.driver = record.service;
    return f;
}

} // namespace vesk
