// A port's description as describePort() writes it: the fields a system knows
// about the hardware behind a port, and the one line they are written as.
#ifndef VESK_PORTDESCRIPTION_H
#define VESK_PORTDESCRIPTION_H

#include <string>

namespace vesk {

// Each field is UTF-8 text; an empty one is unknown and left out of the line.
struct PortFields
{
    std::string desc; // for people: "FT232R USB UART", "16550A UART"
    std::string vid; // four lower-case hex digits, USB or PCI
    std::string pid;
    std::string serial; // the adapter's own serial number (USB)
    std::string manufacturer;
    std::string location; // where it sits: USB path, PCI address, I/O port
    std::string driver;
};

// The fields as one line, in the order above: key=value, joined by tabs. In
// a value a backslash, a tab and a line break are written as \\, \t, \n and \r,
// each byte of any other control character (C0, DEL, U+0080..U+009F) and each
// byte that is not UTF-8 as \xHH, so a line splits at its tabs and each field
// at its first '='.
std::string formatPortFields(const PortFields &fields);

// What Windows' device records give for a port of class Ports, in UTF-8. The
// SetupAPI layer fills it; the rest is read from it here, so it can be tried
// with made-up records on any system.
struct PortRecord
{
    std::string friendlyName; // "USB Serial Port (COM3)"
    std::string hardwareId; // the first of the hardware IDs: "USB\VID_0403&PID_6001&REV_0600"
    std::string instanceId; // "USB\VID_0403&PID_6001\A6008ISP" or
                            // "FTDIBUS\VID_0403+PID_6001+A6008ISPA\0000"
    std::string manufacturer;
    std::string location;
    std::string service; // the driver's service name
};

PortFields fieldsFromRecord(const PortRecord &record);

// The description of a port, by its bare name and the path resolvePort() made
// of it (portinfo_linux.cpp, portinfo_win.cpp). Fields the system does not
// know stay empty. Returns 0 or an error code (VESK_E_NO_SUCH_PORT, ...).
int describePortName(
    const std::string &name, const std::string &path, PortFields &fields, int &osError);

} // namespace vesk

#endif
