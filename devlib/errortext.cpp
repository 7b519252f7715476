/*
 * Turns a result code into a string literal through one switch, so nothing is allocated and the
 * pointer stays good for the life of the program.
 */
#include "errortext.h"

#include "veskLibrary.h"

// The # operator takes its operand unexpanded, so VESK_STR hands its argument through a second
// macro; used directly, VESK_STR2 would put the name VESK_SERIAL_MAX in the text instead of the
// limit.
#define VESK_STR2(x) #x
#define VESK_STR(x) VESK_STR2(x)

namespace vesk {

const char *errorText(int32_t code)
{
    // Failures are negative; a positive result counts as success just as 0 does.
    if (code >= 0)
        return "success";
    switch (code) {
    case VESK_E_BAD_ARGUMENT:
        return "invalid argument";
    case VESK_E_NO_SUCH_PORT:
        return "no such serial port";
    case VESK_E_PERMISSION:
#ifdef _WIN32
        return "access to the serial port denied";
#else
        // Whether the dialout group would help depends on the port's group,
        // which the caller can name (vesk-cli does).
        return "permission denied on the serial port";
#endif
    case VESK_E_BUSY:
        return "serial port busy (open in another program or already open)";
    case VESK_E_NOT_DEVICE:
        return "no VESK device answers on this port";
    case VESK_E_TIMEOUT:
        return "the device did not answer in time";
    case VESK_E_PROTOCOL:
        return "corrupt or unexpected answer from the device";
    case VESK_E_REFUSED:
        return "the device refused the request";
    case VESK_E_GONE:
        return "device gone (unplugged or port failed)";
    case VESK_E_BAD_HANDLE:
        return "invalid or closed device handle";
    case VESK_E_BUFFER_TOO_SMALL:
        return "buffer too small for the value";
    case VESK_E_TOO_LONG:
        return "serial number too long (at most " VESK_STR(VESK_SERIAL_MAX) " bytes)";
    case VESK_E_SYSTEM:
        return "operating system error";
    case VESK_E_UNCONFIRMED:
        return "sent, but the device did not confirm it: read the serial number back";
    case VESK_E_FRAME_IN_VALUE:
        return "the value contains a whole protocol frame, which the device would take as a "
               "request: not sent, choose another value";
    // A negative code without a case above ends here, so a new VESK_E_ code needs its own case.
    default:
        return "unknown error";
    }
}

} // namespace vesk
