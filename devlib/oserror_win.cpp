#include "oserror.h"
#include "veskLibrary.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace vesk {

namespace {

// ERROR_NO_SUCH_DEVICE, missing from some SDK headers.
constexpr DWORD kErrorNoSuchDevice = 433;

} // namespace

int openErrorToCode(int osError)
{
    switch (DWORD(osError)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
        return VESK_E_NO_SUCH_PORT;
    // A COM port that exists but cannot be opened is held by another program.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
    // The port's claim exists: another program has the port open (serialport_win.cpp).
    case ERROR_ALREADY_EXISTS:
        return VESK_E_BUSY;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return VESK_E_BAD_ARGUMENT;
    default:
        return VESK_E_SYSTEM;
    }
}

int ioErrorToCode(int osError)
{
    // Drivers report a removed device with different errors; all of them mean "gone".
    switch (DWORD(osError)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case kErrorNoSuchDevice:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return VESK_E_GONE;
    default:
        return VESK_E_SYSTEM;
    }
}

std::string osErrorName(int osError) { return std::to_string(DWORD(osError)); }

} // namespace vesk
