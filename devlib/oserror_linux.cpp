#include "oserror.h"
#include "veskLibrary.h"

#include <cerrno>
#include <cstring>

namespace vesk {

int openErrorToCode(int osError)
{
    switch (osError) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return VESK_E_NO_SUCH_PORT;
    case EACCES:
    case EPERM:
    case EROFS:
        return VESK_E_PERMISSION;
    case EBUSY:
    case EWOULDBLOCK:
        return VESK_E_BUSY;
    case EIO:
    case EPIPE:
        return VESK_E_GONE;
    case ENAMETOOLONG:
    case ELOOP:
        return VESK_E_BAD_ARGUMENT;
    default:
        return VESK_E_SYSTEM;
    }
}

int ioErrorToCode(int osError)
{
    // What a terminal answers once its device is unplugged (or a
    // pseudo-terminal once its other end has closed).
    switch (osError) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
        return VESK_E_GONE;
    default:
        return VESK_E_SYSTEM;
    }
}

std::string osErrorName(int osError)
{
    const char *name = strerrorname_np(osError);
    return std::string(name ? name : "errno") + '(' + std::to_string(osError) + ')';
}

} // namespace vesk
