/*
 * veskLibrary - access to VESK hole-position devices over a serial port.
 *
 * Plain C interface, exported by undecorated name. Every function is
 * synchronous and bounded in time (see "Timing" below); none of them throws,
 * keeps a pointer it was given or writes past a buffer's stated size.
 *
 * Results: 0 or a positive value on success, one of the negative VESK_E_*
 * codes on failure. veskErrorText() turns a code into a short English text.
 * Each function's comment ends with what it gives: "Returns:" on success, and
 * "Errors:" naming every code it can fail with.
 *
 * Texts cross this interface in the local 8-bit encoding. Every function that
 * fills a caller's buffer NUL-terminates it whenever size > 0; a value that
 * does not fit (with its NUL) gives VESK_E_BUFFER_TOO_SMALL and an empty
 * string, never a silently cut one.
 *
 * Handles are positive and never reused within a process, so a stale handle
 * can never reach a device opened later. Handle 0 means "no device".
 *
 * Timing: a call that talks to the device waits at most VESK_ANSWER_TIMEOUT_MS
 * for an answer (writeDevSerial: VESK_STORE_TIMEOUT_MS, since the device first
 * stores the value in its non-volatile memory, plus VESK_ANSWER_TIMEOUT_MS when
 * it has to read the value back). Once a device has failed to answer, getHolePos() on
 * that handle returns within VESK_QUICK_TIMEOUT_MS until the device answers again, so a caller
 * polling from a user-interface thread never freezes.
 *
 * Trace: with VESK_TRACE=<file> in the environment when the first call is
 * made, every request, reply and result is appended to that file for support
 * (docs/trace.md). Tracing never changes a result; veskTraceState() tells
 * whether the trace asked for is being written. On Windows the file's name is
 * read from the wide (UTF-16) environment, so any name works, outside the
 * system's code page too: set it with _wputenv_s (or SetEnvironmentVariableW
 * for a program started later); a value set through the 8-bit _putenv reaches
 * the library as the C runtime converted it, through the ANSI code page. On
 * Linux it is the bytes of the name. The library's messages about the trace
 * on the standard error output are UTF-8 on Windows (a console is given their
 * characters), whatever the code page; on Linux the name's bytes as given.
 *
 * Threads: every function may be called from any thread. Calls on different
 * handles run side by side; calls on one handle take turns, so a call may
 * first wait for the one in progress on that handle (the timing above is per
 * call, from the moment it has the handle). Closing a handle while another
 * thread is in a call on it is safe: closeSerial waits for that call to end,
 * and calls that come later get VESK_E_BAD_HANDLE.
 *
 * Process exit: the library's state is never destroyed, so every function
 * keeps working while the process exits, from global and static destructors
 * and from threads that are still running when main returns: closeSerial on
 * an open handle still returns 0, and a call racing with the exit neither
 * crashes nor closes a port twice. Handles left open at exit are not closed
 * by the library; the system closes their ports (without putting the ports'
 * settings back, which only closeSerial does).
 */
#ifndef VESKLIBRARY_H
#define VESKLIBRARY_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(VESKLIBRARY_BUILD)
#define VESK_API __declspec(dllexport)
#else
#define VESK_API __declspec(dllimport)
#endif
#else
#define VESK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0 = no device, > 0 = an open device, < 0 = a failed open (an error code). */
typedef int32_t DeviceHandle;

/* Error codes. Every cause has its own code; the values never change. */
enum {
    VESK_OK = 0,
    VESK_E_BAD_ARGUMENT = -1, /* null pointer, negative size or count, bad name */
    VESK_E_NO_SUCH_PORT = -2, /* no port of that name */
    VESK_E_PERMISSION = -3, /* the port exists but may not be opened by this user */
    VESK_E_BUSY = -4, /* the port is open elsewhere (or already in this process) */
    VESK_E_NOT_DEVICE = -5, /* nothing answered the handshake as a VESK device */
    VESK_E_TIMEOUT = -6, /* the device did not answer in time */
    VESK_E_PROTOCOL = -7, /* corrupt or unexpected answer */
    VESK_E_REFUSED = -8, /* the device refused the request */
    VESK_E_GONE = -9, /* the device was unplugged or the port failed */
    VESK_E_BAD_HANDLE = -10, /* 0, negative, unknown or already closed handle */
    VESK_E_BUFFER_TOO_SMALL = -11, /* the value does not fit the caller's buffer */
    VESK_E_TOO_LONG = -12, /* a serial number longer than VESK_SERIAL_MAX bytes */
    VESK_E_SYSTEM = -13, /* any other operating-system failure */
    VESK_E_UNCONFIRMED = -14, /* a write was sent, but whether it was stored is unknown */
    VESK_E_FRAME_IN_VALUE
    = -15 /* a value holding a whole frame, which the device would take as a request */
};

/* Limits, in bytes, without the terminating NUL. */
#define VESK_SERIAL_MAX 31
#define VESK_VERSION_MAX 63

/* Timing, in milliseconds. */
#define VESK_ANSWER_TIMEOUT_MS 200
#define VESK_QUICK_TIMEOUT_MS 5
#define VESK_STORE_TIMEOUT_MS 1000

/* Fills buf with the names of the serial ports, joined by ",", whole names
 * only, in natural order (COM2 before COM10). Never opens a port. On Linux:
 * every terminal the kernel has a device behind (/sys/class/tty) and /dev a
 * node for, except the active consoles and serial ports with no chip found,
 * plus the port folder's live links.
 * Returns: the number of names (0 or more).
 * Errors: VESK_E_BAD_ARGUMENT (buf null or size < 0), VESK_E_BUFFER_TOO_SMALL
 *     (the whole list and its NUL do not fit: never a part of the list),
 *     VESK_E_SYSTEM (the system's list of ports could not be read). */
VESK_API int32_t listPorts(char *buf, int32_t size);

/* Fills buf with what the system says about the hardware behind a port, by a
 * name as listPorts reports it, as one line of UTF-8 text (unlike the other
 * texts, which are in the local 8-bit encoding). Never opens the port and
 * never sends it a byte. The line is key=value fields, joined by a tab, in
 * this order, each only when the system knows it: desc, a description for
 * people ("FT232R USB UART", "16550A UART", "USB Serial Port (COM3)"); vid and
 * pid, the USB (or PCI) vendor and product IDs, four lower-case hex digits
 * each ("0403", "6001"); serial, the adapter's own serial number (not the VESK
 * device's); manufacturer, the adapter's maker; location, where it sits (a USB
 * path "1-1.2:1.0", a PCI address, an I/O port "io 0x3F8", a virtual port's
 * terminal); driver, the driver's name ("ftdi_sio", "cdc_acm", "FTDIBUS").
 * A value never holds a tab or a line break: in a value a backslash, tab,
 * line feed and carriage return are written \\, \t, \n and \r, each byte of
 * any other control character (C0, DEL, U+0080..U+009F) and each byte that is
 * not UTF-8 as \xHH (two lower-case hex digits).
 * Spaces and '=' stand as they are, so a field splits at its first '='.
 * A port the system knows nothing about gives an empty line. New keys may
 * come in later versions, after these: a reader skips keys it does not know.
 * On Linux the fields come from /sys, on Windows from the Ports device
 * records (SetupAPI).
 * Returns: the length of the line in bytes, without the NUL (0 or more).
 * Errors: VESK_E_BAD_ARGUMENT (name null, empty, longer than 4096 bytes or
 *     holding a slash or backslash; buf null or size < 0),
 *     VESK_E_NO_SUCH_PORT (no port of that name), VESK_E_BUFFER_TOO_SMALL
 *     (the line and its NUL do not fit: never a part of it), VESK_E_SYSTEM. */
VESK_API int32_t describePort(const char *name, char *buf, int32_t size);

/* Opens a port by name (as listPorts reports it, or a full path) and checks
 * that a VESK device answers. On Linux a bare name is a link in the port folder
 * or a serial port listPorts lists (its node under /dev); any other bare name
 * gives VESK_E_NO_SUCH_PORT without opening anything. Only serial ports and the
 * pseudo-terminals standing in for them are opened, whatever the path: consoles
 * (virtual terminals, /dev/console and the active kernel consoles, such as a
 * serial console), /dev/tty, the caller's own terminal and anything that is no
 * device at all (a folder, a file, a FIFO) give VESK_E_NO_SUCH_PORT, devices
 * that are no terminal (/dev/null) VESK_E_NOT_DEVICE, with nothing written to
 * them. A bound Bluetooth port (rfcommN) counts as a serial port. A node the system cannot class
 * (no /sys) is opened and judged by the open: a missing driver gives VESK_E_NO_SUCH_PORT. The
 * port's own settings are put back when it is closed, and after a failed
 * handshake. A port stays this program's until it is closed or the program
 * ends: on Windows the library also claims it by a name of its own, so
 * another program using the library finds it busy under any spelling even
 * where the system would let both open it (Wine).
 * Returns: a new handle (> 0).
 * Errors: VESK_E_BAD_ARGUMENT (name null, empty, longer than 4096 bytes or not
 *     a possible port name), VESK_E_NO_SUCH_PORT, VESK_E_PERMISSION (this user
 *     may not open the port; Linux, Windows reports it as busy), VESK_E_BUSY
 *     (open in another program, or already open or being opened in this process),
 *     VESK_E_NOT_DEVICE (no terminal, or no VESK answer to the handshake: none
 *     in time, a wrong one or a refusal), VESK_E_GONE (the port failed during
 *     the handshake), VESK_E_SYSTEM (any other system failure, also once
 *     2147483647 handles have been given out). */
VESK_API DeviceHandle openSerial(const char *name);

/* Closes a handle. A call on it in progress in another thread ends first.
 * Returns: 0.
 * Errors: VESK_E_BAD_HANDLE (0, negative, unknown or already closed handle,
 *     otherwise harmless). */
VESK_API int32_t closeSerial(DeviceHandle handle);

/* The device's current hole position.
 * Returns: the position, 0 to 65535.
 * Errors: VESK_E_BAD_HANDLE, VESK_E_TIMEOUT, VESK_E_PROTOCOL, VESK_E_REFUSED,
 *     VESK_E_GONE, VESK_E_SYSTEM. */
VESK_API int32_t getHolePos(DeviceHandle handle);

/* Firmware version text into buf: 0 to VESK_VERSION_MAX bytes.
 * Returns: 0.
 * Errors: VESK_E_BAD_HANDLE (any bad handle, before the other arguments),
 *     VESK_E_BAD_ARGUMENT (buf null or size < 0), VESK_E_BUFFER_TOO_SMALL
 *     (size 0, or the text and its NUL do not fit), VESK_E_TIMEOUT,
 *     VESK_E_PROTOCOL (a corrupt or unexpected answer, also a text too long or
 *     holding a NUL), VESK_E_REFUSED, VESK_E_GONE, VESK_E_SYSTEM. */
VESK_API int32_t getDeviceSoftVersion(DeviceHandle handle, char *buf, int32_t size);

/* Serial number text into buf: 1 to VESK_SERIAL_MAX bytes.
 * Returns: 0.
 * Errors: VESK_E_BAD_HANDLE (any bad handle, before the other arguments),
 *     VESK_E_BAD_ARGUMENT (buf null or size < 0), VESK_E_BUFFER_TOO_SMALL
 *     (size 0, or the text and its NUL do not fit), VESK_E_TIMEOUT,
 *     VESK_E_PROTOCOL (a corrupt or unexpected answer, also an empty text or
 *     one too long or holding a NUL), VESK_E_REFUSED, VESK_E_GONE,
 *     VESK_E_SYSTEM. */
VESK_API int32_t getSerialNumber(DeviceHandle handle, char *buf, int32_t size);

/* Stores a new serial number of count bytes (no NUL counted): 1 to
 * VESK_SERIAL_MAX bytes, none of them NUL. A value that holds a whole valid
 * frame is refused before anything is sent: the device could take that frame
 * as a request. When the device's answer to the write is lost or damaged, the
 * library asks once for the stored value: 0 if it is the new one, the error of
 * the write if it is another. Any error means the value was not stored, except
 * VESK_E_UNCONFIRMED: the write was sent but neither answer came, so it is
 * unknown whether the device stored it (read it back when it answers again).
 * Returns: 0, once the device has confirmed that it holds the value.
 * Errors: VESK_E_BAD_HANDLE (any bad handle, before the other arguments),
 *     VESK_E_BAD_ARGUMENT (bytes null, count 0 or less, or a NUL in the value),
 *     VESK_E_TOO_LONG (count over VESK_SERIAL_MAX), VESK_E_FRAME_IN_VALUE,
 *     VESK_E_REFUSED, VESK_E_TIMEOUT, VESK_E_PROTOCOL, VESK_E_GONE,
 *     VESK_E_SYSTEM, VESK_E_UNCONFIRMED. */
VESK_API int32_t writeDevSerial(DeviceHandle handle, const char *bytes, int32_t count);

/* A short English text for a result code: "success" for 0 and above,
 * "unknown error" for a code the library does not have.
 * Returns: the text, never null, valid for as long as the process runs.
 * Errors: none. */
VESK_API const char *veskErrorText(int32_t code);

/* The folder whose links are listed as virtual ports (Linux; empty elsewhere).
 * Each link names a terminal; it is listed, and opens, only while that terminal
 * exists, is serial-port-like (a pseudo-terminal or a serial port, never
 * /dev/null or a console) and is not newer than the link, compared in the unit
 * the link's time is kept in, whole seconds on some file systems (a terminal
 * whose number was handed out again after its owner died is another
 * program's).
 * Returns: 0.
 * Errors: VESK_E_BAD_ARGUMENT (buf null or size < 0), VESK_E_BUFFER_TOO_SMALL
 *     (the path and its NUL do not fit), VESK_E_SYSTEM. */
VESK_API int32_t veskPortDirectory(char *buf, int32_t size);

/* Whether the support trace is written. Lets a program without a console say
 * that it is not, or that it has lost lines (asked again from time to time:
 * a disk fills while the program runs).
 * Returns: 1 while it is written, 2 while lines are being lost (the last line
 *     could not be written whole, as on a full disk; said once on the
 *     standard error output; 1 again once a line is), 0 when VESK_TRACE was
 *     not set at the library's first call.
 * Errors: VESK_E_SYSTEM (VESK_TRACE was set, but the file could not be opened
 *     or tracing has stopped since; the reason went once to the standard error
 *     output). */
VESK_API int32_t veskTraceState(void);

#ifdef __cplusplus
}
#endif

#endif /* VESKLIBRARY_H */
