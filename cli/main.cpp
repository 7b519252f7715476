// vesk-cli: command-line client of the device library.
#include "console.h"
#include "portlist.h"
#include "portnode.h"
#include "printable.h"
#include "reconnectdecision.h"
#include "veskLibrary.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exit codes, one per class of error.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1; // bad command line or argument
constexpr int kExitPort = 2; // no such port, permission denied, port busy
constexpr int kExitDevice = 3; // not a VESK device, timeout, protocol error, refused
constexpr int kExitGone = 4; // the device was unplugged
constexpr int kExitOther = 5; // anything else
constexpr int kExitUnconfirmed = 6; // a serial number was sent; whether it was stored is unknown
constexpr int kExitOutput = 7; // standard output closed or not writable (a full disk)
constexpr int kExitOtherDevice = 8; // watch --reconnect: another device came back on the port

constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr int kTextBufferSize = 64;

const char kUsage[]
    = "Usage: vesk-cli [--trace FILE] list [-v|--verbose]\n"
      "       vesk-cli [--trace FILE] info PORT\n"
      "       vesk-cli [--trace FILE] watch [--reconnect] PORT\n"
      "       vesk-cli [--trace FILE] serial PORT [--set VALUE]\n"
      "       vesk-cli --help\n"
      "\n"
      "  --help        this text\n"
      "  --trace FILE  append a trace of the traffic with the device to FILE\n"
      "                (the same as setting VESK_TRACE=FILE; missing folders are made)\n"
      "  list    the serial ports, one per line; with -v, each name is followed by a\n"
      "          tab and what the system says about the port's hardware, as tab-joined\n"
      "          fields: desc= vid= pid= serial= manufacturer= location= driver=\n"
      "          (those it knows; \\\\ \\t \\n \\r \\xHH escape a value's backslash, tab,\n"
      "          line breaks and other control bytes); opens no port\n"
      "  info    hole position, firmware version and serial number of the device\n"
      "  watch   the live hole position every 100 ms until interrupted; with\n"
      "          --reconnect, an unplugged device is waited for and watched again\n"
      "          when it returns on the port\n"
      "  serial  the serial number; with --set, store VALUE (1 to 31 bytes) first\n"
      "\n"
      "Exit codes: 0 success, 1 usage or bad argument, 2 port not available (missing,\n"
      "permission denied, busy), 3 device error (no VESK device, timeout, protocol error,\n"
      "refused), 4 device gone, 5 other failure, 6 serial number sent but not confirmed:\n"
      "the device may or may not hold it, read it back with \"vesk-cli serial PORT\", 7 the\n"
      "output could not be written (standard output closed, disk full), 8 another device\n"
      "came back on the port that watch --reconnect waited for.\n";

int exitCodeFor(int32_t code)
{
    switch (code) {
    case VESK_OK:
        return kExitOk;
    case VESK_E_BAD_ARGUMENT:
    case VESK_E_TOO_LONG:
    case VESK_E_FRAME_IN_VALUE:
        return kExitUsage;
    case VESK_E_NO_SUCH_PORT:
    case VESK_E_PERMISSION:
    case VESK_E_BUSY:
        return kExitPort;
    case VESK_E_NOT_DEVICE:
    case VESK_E_TIMEOUT:
    case VESK_E_PROTOCOL:
    case VESK_E_REFUSED:
        return kExitDevice;
    case VESK_E_GONE:
        return kExitGone;
    case VESK_E_UNCONFIRMED:
        return kExitUnconfirmed;
    default:
        return code > 0 ? kExitOk : kExitOther;
    }
}

using vesk::cli::printable;
using vesk::cli::writeErr;
using vesk::cli::writeOut;

// A text from the library, ready to be written.
std::string shown(const char *local)
{
    return vesk::cli::printable(vesk::cli::localToUtf8(local).c_str());
}

// What failed: a word, or a port as the command line named it (UTF-8).
int fail(const char *what, int32_t code)
{
    writeErr("vesk-cli: " + printable(what) + ": " + veskErrorText(code) + "\n");
    return exitCodeFor(code);
}

// Said on stderr once printing failed: the command's result did not reach its reader.
int outputFailed()
{
    const int error = errno;
    writeErr(std::string("vesk-cli: cannot write the output")
        + (error ? std::string(": ") + std::strerror(error) : std::string()) + "\n");
    return kExitOutput;
}

int print(const std::string &text) { return writeOut(text) ? kExitOk : outputFailed(); }

// The library's "permission denied" cannot tell who may open the port: the
// node's owner, group and mode can. Joining dialout helps only where the
// port's group is dialout.
int failOpen(const char *port, int32_t code)
{
    vesk::PortNode node;
    std::string local;
    if (code != VESK_E_PERMISSION || !vesk::cli::toLocal(port, local)
        || !vesk::findPortNode(local.c_str(), node))
        return fail(port, code);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", node.mode);
    std::string why = shown(node.path.c_str()) + ": owner " + shown(node.owner.c_str()) + ", group "
        + shown(node.group.c_str()) + ", mode " + mode;
    if (node.group == "dialout")
        why += ": join the dialout group and log in again";
    writeErr("vesk-cli: " + printable(port) + ": " + veskErrorText(code) + " (" + why + ")\n");
    return exitCodeFor(code);
}

// With verbose, each name is followed by a tab and its description's fields
// (describePort: key=value, joined by tabs, escaped so that no value holds a
// tab). A port that went since it was listed, or whose description cannot be
// read, keeps its line with the name alone. No port is opened.
int listCommand(bool verbose)
{
    std::string list;
    const int32_t n = vesk::readPortList(&list);
    if (n < 0)
        return fail("list", n);
    std::string lines;
    for (char *name = std::strtok(&list[0], ","); name; name = std::strtok(nullptr, ",")) {
        lines += shown(name);
        std::string fields;
        if (verbose && vesk::readPortDescription(name, &fields) > 0)
            lines += '\t' + fields;
        lines += '\n';
    }
    return print(lines);
}

// Opens a port, named in UTF-8, and closes it again when leaving the scope.
// A name with no exact form in the library's encoding names no port.
class Device
{
public:
    explicit Device(const char *port)
    {
        std::string local;
        m_handle
            = vesk::cli::toLocal(port, local) ? openSerial(local.c_str()) : VESK_E_NO_SUCH_PORT;
    }
    ~Device()
    {
        if (m_handle > 0)
            closeSerial(m_handle);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    DeviceHandle handle() const { return m_handle; }

private:
    DeviceHandle m_handle;
};

int infoCommand(const char *port)
{
    Device dev(port);
    if (dev.handle() < 0)
        return failOpen(port, dev.handle());
    const int32_t pos = getHolePos(dev.handle());
    if (pos < 0)
        return fail("position", pos);
    char version[kTextBufferSize] = {};
    int32_t r = getDeviceSoftVersion(dev.handle(), version, sizeof version);
    if (r < 0)
        return fail("firmware version", r);
    char serial[kTextBufferSize] = {};
    r = getSerialNumber(dev.handle(), serial, sizeof serial);
    if (r < 0)
        return fail("serial number", r);
    return print("port: " + printable(port) + "\nposition: " + std::to_string(pos)
        + "\nfirmware: " + shown(version) + "\nserial: " + shown(serial) + "\n");
}

// The serial number of the device on handle, in *serial; the library's result.
int32_t readSerial(DeviceHandle handle, std::string *serial)
{
    char buffer[kTextBufferSize] = {};
    const int32_t r = getSerialNumber(handle, buffer, sizeof buffer);
    *serial = r < 0 ? std::string() : std::string(buffer, strnlen(buffer, sizeof buffer));
    return r;
}

// Opens the port again and again until the device that went is back on it.
// Its handle (>= 0) when it is; otherwise no handle, and the exit code: another
// device came back, or the user interrupted the wait.
DeviceHandle waitForReturn(const char *port, const std::string &remembered, int *exitCode)
{
    writeErr("vesk-cli: " + shown(port) + ": device gone, waiting for it to return\n");
    *exitCode = kExitOk;
    while (!vesk::cli::interrupted()) {
        const DeviceHandle handle = openSerial(port);
        if (handle >= 0) {
            std::string serial;
            const int32_t r = readSerial(handle, &serial);
            const vesk::ReturnedDevice found
                = vesk::judgeReturned(r, serial.c_str(), serial.size(), remembered);
            if (found == vesk::ReturnedDevice::Same) {
                writeErr("vesk-cli: " + shown(port) + ": device back\n");
                return handle;
            }
            closeSerial(handle);
            if (found == vesk::ReturnedDevice::Other) {
                writeErr("vesk-cli: " + shown(port) + ": another device came back (serial "
                    + shown(serial.c_str()) + ")\n");
                *exitCode = kExitOtherDevice;
                return -1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(vesk::kReopenIntervalMs));
    }
    return -1;
}

int watchCommand(const char *port, bool reconnect)
{
    DeviceHandle handle = openSerial(port);
    if (handle < 0)
        return failOpen(port, handle);
    // Closes whatever handle the watch holds when it ends.
    struct Closer
    {
        DeviceHandle &handle;
        ~Closer()
        {
            if (handle > 0)
                closeSerial(handle);
        }
    } closer {handle};
    // What identifies the device that may come back.
    std::string remembered;
    if (reconnect) {
        const int32_t r = readSerial(handle, &remembered);
        if (r < 0)
            return fail("serial number", r);
    }
    vesk::cli::catchInterrupt();
    int32_t last = INT32_MIN;
    auto next = std::chrono::steady_clock::now();
    while (!vesk::cli::interrupted()) {
        const int32_t pos = getHolePos(handle);
        // One line per change, so a silent device is reported once, not every poll.
        if (pos != last) {
            // Nobody reads a watch whose output is lost: it ends, and says so.
            if (!writeOut(pos >= 0 ? "position: " + std::to_string(pos) + "\n"
                                   : std::string("error: ") + veskErrorText(pos) + "\n"))
                return outputFailed();
            last = pos;
        }
        if (pos == VESK_E_GONE) {
            if (!reconnect)
                return kExitGone;
            closeSerial(handle);
            int exitCode = kExitOk;
            handle = waitForReturn(port, remembered, &exitCode);
            if (handle < 0)
                return exitCode;
            next = std::chrono::steady_clock::now();
            continue;
        }
        // Its reader gone, a watch with nothing new to say would hold the port for good.
        if (vesk::cli::outputGone()) {
            errno = EPIPE;
            return outputFailed();
        }
        next += kWatchInterval;
        std::this_thread::sleep_until(next);
    }
    return kExitOk;
}

int serialCommand(const char *port, const char *newValue)
{
    Device dev(port);
    if (dev.handle() < 0)
        return failOpen(port, dev.handle());
    if (newValue) {
        // The device holds its texts in the system's encoding, as the window writes them.
        std::string value;
        if (!vesk::cli::toLocal(newValue, value))
            return fail("serial number", VESK_E_BAD_ARGUMENT);
        const int32_t r = writeDevSerial(dev.handle(), value.c_str(), int32_t(value.size()));
        if (r < 0)
            return fail("write serial number", r);
        // Confirmed by the device as what it now holds: asking again could
        // only turn a stored value into a reported failure.
        return print(printable(newValue) + "\n");
    }
    char serial[kTextBufferSize] = {};
    const int32_t r = getSerialNumber(dev.handle(), serial, sizeof serial);
    if (r < 0)
        return fail("serial number", r);
    return print(shown(serial) + "\n");
}

int usage()
{
    writeErr(kUsage);
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    // Before the library opens anything: a command with nowhere to print does
    // not touch the device at all.
    if (!vesk::cli::openStandardStreams()) {
        writeErr("vesk-cli: standard output is closed\n");
        return kExitOutput;
    }
    // From here on the arguments are UTF-8 on every system; argv[0] is not used.
    std::vector<std::string> given;
    if (!vesk::cli::arguments(argc, argv, given)) {
        writeErr("vesk-cli: an argument is not valid text\n");
        return kExitUsage;
    }
    std::vector<char *> utf8Argv(1, argv[0]);
    for (std::string &argument : given)
        utf8Argv.push_back(&argument[0]);
    utf8Argv.push_back(nullptr);
    argc = int(given.size()) + 1;
    argv = utf8Argv.data();
    if (argc >= 3 && std::strcmp(argv[1], "--trace") == 0) {
        // The library reads VESK_TRACE at its first call, so it is set before any.
        if (!*argv[2] || !vesk::cli::setEnvironment("VESK_TRACE", argv[2]))
            return usage();
        // As the window does: a fresh folder is made, the library makes the file.
        vesk::cli::makeFoldersFor(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h")
        return print(kUsage);
    if (cmd == "list" && argc == 2)
        return listCommand(false);
    if (cmd == "list" && argc == 3
        && (std::strcmp(argv[2], "-v") == 0 || std::strcmp(argv[2], "--verbose") == 0))
        return listCommand(true);
    if (cmd == "info" && argc == 3)
        return infoCommand(argv[2]);
    if (cmd == "watch" && argc == 3)
        return watchCommand(argv[2], false);
    if (cmd == "watch" && argc == 4 && std::strcmp(argv[2], "--reconnect") == 0)
        return watchCommand(argv[3], true);
    if (cmd == "serial" && argc == 3)
        return serialCommand(argv[2], nullptr);
    if (cmd == "serial" && argc == 5 && std::strcmp(argv[3], "--set") == 0)
        return serialCommand(argv[2], argv[4]);
    return usage();
}
