"""Python binding of veskLibrary, the VESK device library, through ctypes.

No packages beyond Python's own. The library is looked for in the file named by
the environment variable VESK_LIBRARY (a file, or the folder holding it), else
beside this file: veskLibrary.dll on Windows, libveskLibrary.so on Linux.

    import vesk
    print(vesk.list_ports())
    print(vesk.describe_port("COM3"))   # {'desc': 'USB Serial Port (COM3)', 'vid': '0403', ...}
    with vesk.Device("COM3") as device:
        print(device.position, device.firmware, device.serial)

Every failure of the library raises VeskError with the library's code (one of
the VESK_E_* values of veskLibrary.h, negative) and its text.
"""

import ctypes
import locale
import os

__all__ = ["Device", "VeskError", "list_ports", "describe_port", "error_text", "library_path"]

ENVIRONMENT_VARIABLE = "VESK_LIBRARY"
LIBRARY_NAME = "veskLibrary.dll" if os.name == "nt" else "libveskLibrary.so"

# Error codes of veskLibrary.h, for comparing with VeskError.code.
VESK_OK = 0
VESK_E_BAD_ARGUMENT = -1
VESK_E_NO_SUCH_PORT = -2
VESK_E_PERMISSION = -3
VESK_E_BUSY = -4
VESK_E_NOT_DEVICE = -5
VESK_E_TIMEOUT = -6
VESK_E_PROTOCOL = -7
VESK_E_REFUSED = -8
VESK_E_GONE = -9
VESK_E_BAD_HANDLE = -10
VESK_E_BUFFER_TOO_SMALL = -11
VESK_E_TOO_LONG = -12
VESK_E_SYSTEM = -13
VESK_E_UNCONFIRMED = -14
VESK_E_FRAME_IN_VALUE = -15

VESK_SERIAL_MAX = 31
VESK_VERSION_MAX = 63

# The port list is asked for again with a larger buffer while it does not fit.
_PORT_LIST_FIRST_SIZE = 4096
_PORT_LIST_LAST_SIZE = 1 << 20

# Texts cross the library's interface in the system's 8-bit encoding.
_ENCODING = "mbcs" if os.name == "nt" else (locale.getpreferredencoding(False) or "utf-8")


def _port_bytes(name):
    """A port name as the library takes it; bytes pass unchanged."""
    if isinstance(name, bytes):
        return name
    # On Linux a name is a file name's bytes: os.fsdecode keeps those that are no
    # text as surrogates, and os.fsencode gives them back, so a listed name opens.
    return name.encode(_ENCODING) if os.name == "nt" else os.fsencode(name)


def _port_name(data):
    return data.decode(_ENCODING, "replace") if os.name == "nt" else os.fsdecode(data)


def library_path():
    """The library file this module loads."""
    chosen = os.environ.get(ENVIRONMENT_VARIABLE)
    if chosen:
        return os.path.join(chosen, LIBRARY_NAME) if os.path.isdir(chosen) else chosen
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)


def _load():
    path = library_path()
    if not os.path.isfile(path):
        raise OSError(
            "%s not found at %s: put it beside vesk.py or name it in %s"
            % (LIBRARY_NAME, path, ENVIRONMENT_VARIABLE)
        )
    library = ctypes.CDLL(path)
    int32, text, handle = ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32
    for name, result, arguments in (
        ("listPorts", int32, [text, int32]),
        ("describePort", int32, [text, text, int32]),
        ("openSerial", handle, [text]),
        ("closeSerial", int32, [handle]),
        ("getHolePos", int32, [handle]),
        ("getDeviceSoftVersion", int32, [handle, text, int32]),
        ("getSerialNumber", int32, [handle, text, int32]),
        ("writeDevSerial", int32, [handle, text, int32]),
        ("veskErrorText", text, [int32]),
    ):
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


_library = _load()


def error_text(code):
    """The library's short English text for a result code."""
    return _library.veskErrorText(code).decode("ascii", "replace")


class VeskError(Exception):
    """A failure reported by the library: code (negative) and its text."""

    def __init__(self, code, text=None, context=None):
        self.code = code
        self.text = text if text is not None else error_text(code)
        message = "%s (%d)" % (self.text, code)
        super().__init__("%s: %s" % (context, message) if context else message)


def _check(result, context):
    if result < 0:
        raise VeskError(result, context=context)
    return result


def list_ports():
    """The names of the serial ports, as open() takes them."""
    size = _PORT_LIST_FIRST_SIZE
    while True:
        buffer = ctypes.create_string_buffer(size)
        count = _library.listPorts(buffer, size)
        if count == VESK_E_BUFFER_TOO_SMALL and size < _PORT_LIST_LAST_SIZE:
            size *= 2
            continue
        _check(count, "listing the ports")
        names = buffer.value
        return [_port_name(name) for name in names.split(b",")] if names else []


# describePort writes these in a value as \\, \t, \n and \r; any other
# escaped byte as \xHH.
_ESCAPES = {ord("\\"): b"\\", ord("t"): b"\t", ord("n"): b"\n", ord("r"): b"\r"}


def _unescaped(value):
    """A description's value (bytes) as text: its escapes undone, bytes that
    are no UTF-8 kept as surrogates (os.fsencode-style), so nothing is lost."""
    out = bytearray()
    i = 0
    while i < len(value):
        if value[i] == ord("\\") and i + 1 < len(value):
            following = value[i + 1]
            if following in _ESCAPES:
                out += _ESCAPES[following]
                i += 2
                continue
            digits = value[i + 2:i + 4]
            if following == ord("x") and len(digits) == 2 and all(c in b"0123456789abcdefABCDEF" for c in digits):
                out.append(int(digits, 16))
                i += 4
                continue
        out.append(value[i])
        i += 1
    return out.decode("utf-8", "surrogateescape")


def describe_port(port):
    """What the system says about the hardware behind a port, as a dict in the
    library's order: desc, vid, pid, serial, manufacturer, location, driver,
    each only when known (an empty dict when nothing is). Keys the library may
    add later come after these. Never opens the port.

    port: a name as list_ports() gives it, or its bytes."""
    size = _PORT_LIST_FIRST_SIZE
    while True:
        buffer = ctypes.create_string_buffer(size)
        length = _library.describePort(_port_bytes(port), buffer, size)
        if length == VESK_E_BUFFER_TOO_SMALL and size < _PORT_LIST_LAST_SIZE:
            size *= 2
            continue
        _check(length, "describing %s" % (port,))
        fields = {}
        for field in buffer.value.split(b"\t") if buffer.value else []:
            key, equals, value = field.partition(b"=")
            if equals:
                fields[key.decode("ascii", "replace")] = _unescaped(value)
        return fields


class Device:
    """A VESK device on a serial port; open while in a with block.

    with Device("COM3") as device:
        device.write_serial("A-0001")
    """

    def __init__(self, port):
        """port: a name as list_ports() gives it, or its bytes."""
        self.port = port
        self._handle = 0

    def open(self):
        if self._handle > 0:
            raise VeskError(VESK_E_BUSY, context=self.port)
        self._handle = _check(_library.openSerial(_port_bytes(self.port)), self.port)
        return self

    def close(self):
        """Closes the device; harmless when it is not open."""
        handle, self._handle = self._handle, 0
        if handle > 0:
            _library.closeSerial(handle)

    @property
    def is_open(self):
        return self._handle > 0

    def __enter__(self):
        return self.open()

    def __exit__(self, *exception):
        self.close()
        return False

    def __repr__(self):
        return "Device(%r, %s)" % (self.port, "open" if self.is_open else "closed")

    def _text(self, function, size, what):
        buffer = ctypes.create_string_buffer(size)
        _check(function(self._handle_or_error(what), buffer, size), what)
        return buffer.value.decode(_ENCODING, "replace")

    def _handle_or_error(self, what):
        if self._handle <= 0:
            raise VeskError(VESK_E_BAD_HANDLE, context="%s of %s" % (what, self.port))
        return self._handle

    @property
    def position(self):
        """The current hole position (>= 0)."""
        return _check(_library.getHolePos(self._handle_or_error("position")), "position")

    @property
    def firmware(self):
        """The firmware version text."""
        return self._text(_library.getDeviceSoftVersion, VESK_VERSION_MAX + 1, "firmware")

    @property
    def serial(self):
        """The serial number stored in the device."""
        return self._text(_library.getSerialNumber, VESK_SERIAL_MAX + 1, "serial number")

    def write_serial(self, serial):
        """Stores a new serial number (1 to VESK_SERIAL_MAX bytes)."""
        data = serial.encode(_ENCODING)
        _check(
            _library.writeDevSerial(self._handle_or_error("serial number"), data, len(data)),
            "writing the serial number",
        )
