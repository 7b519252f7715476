// The operating system's errors (errno on Linux, GetLastError() on Windows):
// mapped to the library's codes where they happen, and kept by number, so a
// trace can name the system's own reason. One implementation file per OS.
#ifndef VESK_OSERROR_H
#define VESK_OSERROR_H

#include <string>

namespace vesk {

// The code for a failure to find or open a port.
int openErrorToCode(int osError);

// The code for a failure to read from or write to an open port.
int ioErrorToCode(int osError);

// The error as the trace shows it: "EIO(5)" on Linux, the number on Windows.
std::string osErrorName(int osError);

// Keeps the system's error for the caller and gives the library's code.
inline int openFailed(int err, int &osError)
{
    osError = err;
    return openErrorToCode(err);
}

inline int ioFailed(int err, int &osError)
{
    osError = err;
    return ioErrorToCode(err);
}

} // namespace vesk

#endif
