// The operating-system side of the library: one implementation file per OS
// (serialport_linux.cpp, serialport_win.cpp), chosen by the build.
#ifndef VESK_SERIALPORT_H
#define VESK_SERIALPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

struct SerialPort;

// Each call that can fail returns 0 (or a count) or one of the library's error
// codes; where the operating system gave the reason, its own error number
// (errno, GetLastError()) is put in osError for the trace. osError is left
// alone otherwise, so the caller sets it to 0 first.

// Turns a name as passed to openSerial into the path that is opened. Two names
// of the same port resolve to the same path, so a second open can be told apart.
// Returns 0 or an error code (VESK_E_NO_SUCH_PORT, VESK_E_PERMISSION, ...).
int resolvePort(const std::string &name, std::string &path, int &osError);

// Opens a resolved path exclusively, raw, 115200 8N1, with input flushed.
int openPort(const std::string &path, SerialPort **port, int &osError);

// Closes without waiting for output to drain (the device may be gone).
void closePort(SerialPort *port);

// Writes all bytes within timeoutMs: 0, VESK_E_TIMEOUT, VESK_E_GONE or VESK_E_SYSTEM.
int writePort(SerialPort *port, const uint8_t *data, size_t size, int timeoutMs, int &osError);

// Reads what has arrived, waiting at most timeoutMs for the first byte.
// Returns the byte count (0 when nothing came in time) or an error code.
int readPort(SerialPort *port, uint8_t *buf, size_t size, int timeoutMs, int &osError);

// Appends the names of the present ports, unsorted; opens none of them.
int listPortNames(std::vector<std::string> &names, int &osError);

// The folder whose links count as virtual ports (empty where there is none).
std::string portDirectory();

} // namespace vesk

#endif
