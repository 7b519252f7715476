// vesk-devsim: plays a VESK device on a pseudo-terminal registered as a virtual port.
#include "protocol.h"
#include "veskLibrary.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

constexpr int kExitUsage = 1;
constexpr int kExitSetup = 2;
constexpr size_t kMaxGarbage = 8;
constexpr size_t kMaxLine = 1024;
// After a close of the port, how long and how often to look whether its
// client's lock went with it: the kernel reports the close before it drops
// the closing file's locks.
constexpr auto kReleaseWindow = std::chrono::milliseconds(500);
constexpr auto kReleaseCheckInterval = std::chrono::milliseconds(2);

const char kUsage[]
    = "Usage: vesk-devsim [options]\n"
      "Plays a VESK device on a pseudo-terminal listed as a virtual serial port.\n"
      "Prints the port name as its first line, then serves until SIGINT or SIGTERM.\n"
      "\n"
      "  --name NAME       port name (default sim0)\n"
      "  --firmware TEXT   firmware version (default 1.0.0, at most 63 bytes)\n"
      "  --serial TEXT     serial number (default VS-000001, 1 to 31 bytes)\n"
      "  --state FILE      keep the serial number in FILE across restarts\n"
      "  --position N      hole position (default 1)\n"
      "  --holes N         number of holes (default 8)\n"
      "  --cycle SECONDS   step to the next hole every SECONDS (0 = never)\n"
      "  --delay MS        answer MS milliseconds late\n"
      "  --store-delay MS  take MS milliseconds more to store a serial number\n"
      "  --silent          never answer\n"
      "  --garbage         send noise before every answer\n"
      "  --drop RATE       lose one byte of an answer with probability RATE (0..1)\n"
      "  --corrupt RATE    damage one byte of an answer with probability RATE (0..1)\n"
      "  --seed N          seed of the fault generator\n"
      "\n"
      "Commands on standard input, one per line, each answered by a line \"ok ...\" or\n"
      "\"error ...\": pos N, silent on|off, garbage on|off, delay MS, drop RATE,\n"
      "corrupt RATE, store-delay MS, lock on|off (refuse serial-number writes),\n"
      "serial TEXT, unplug (remove the port as a pulled cable would), plug, quit.\n";

struct Options
{
    std::string name = "sim0";
    std::string firmware = "1.0.0";
    std::string serial = "VS-000001";
    std::string stateFile;
    long position = 1;
    long holes = 8;
    double cycle = 0;
    long delayMs = 0;
    long storeDelayMs = 0;
    bool silent = false;
    bool garbage = false;
    double drop = 0;
    double corrupt = 0;
    bool locked = false;
    unsigned long seed = 0;
    bool seeded = false;
};

struct PendingReply
{
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

int g_signalPipe[2] = {-1, -1};
// Closing our own controlling terminal on unplug sends us SIGHUP; that one is no reason to stop.
volatile sig_atomic_t g_closingTerminal = 0;

void onSignal(int sig)
{
    if (sig == SIGHUP && g_closingTerminal)
        return;
    const int saved = errno;
    const char c = 's';
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
    errno = saved;
}

bool parseLong(const char *text, long min, long max, long &out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool parseRate(const char *text, double &out)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0))
        return false;
    out = v;
    return true;
}

bool validSerial(const std::string &s)
{
    return !s.empty() && s.size() <= VESK_SERIAL_MAX && s.find('\0') == std::string::npos;
}

bool validName(const std::string &s)
{
    if (s.empty() || s[0] == '.' || s.size() > 64)
        return false;
    for (const char c : s) {
        if (c == '/' || c == ',' || static_cast<unsigned char>(c) <= 0x20)
            return false;
    }
    return true;
}

class Simulator
{
public:
    explicit Simulator(const Options &options)
        : m_opt(options)
        , m_rng(options.seeded ? options.seed : std::random_device {}())
    {
    }

    bool loadState();
    bool plug();
    void unplug();
    int run();

private:
    bool saveState(const std::string &serial);
    void onRequest(const Frame &request);
    void queueReply(
        uint8_t seq, uint8_t cmd, const uint8_t *payload, size_t len, long extraDelayMs = 0);
    void sendDue();
    void readMaster();
    void handleLine(const std::string &line);
    void onPortClosed();
    void releaseStaleExclusivity();
    bool portIsLocked() const;
    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    bool chance(double rate)
    {
        return rate > 0 && std::uniform_real_distribution<>(0, 1)(m_rng) < rate;
    }

    Options m_opt;
    std::mt19937 m_rng;
    int m_master = -1;
    int m_slave = -1;
    // Reports every close of the terminal, to end a dead client's exclusive use.
    int m_closeWatch = -1;
    Clock::time_point m_releaseCheckUntil;
    std::string m_slavePath;
    std::string m_linkPath;
    FrameDecoder m_decoder;
    std::deque<PendingReply> m_pending;
    std::string m_stdinLine;
    bool m_stdinOpen = true;
    bool m_stdinOverlong = false;
    Clock::time_point m_nextStep;
};

void Simulator::say(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool Simulator::loadState()
{
    if (m_opt.stateFile.empty())
        return true;
    FILE *f = std::fopen(m_opt.stateFile.c_str(), "rb");
    if (!f)
        return errno == ENOENT; // first run: keep --serial
    char buf[VESK_SERIAL_MAX + 2] = {};
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string value(buf, n);
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    if (!validSerial(value)) {
        std::fprintf(
            stderr, "vesk-devsim: %s holds no valid serial number\n", m_opt.stateFile.c_str());
        return false;
    }
    m_opt.serial = value;
    return true;
}

// Temporary file and rename, so a crash leaves the old or the new value, never half of one.
bool Simulator::saveState(const std::string &serial)
{
    if (m_opt.stateFile.empty())
        return true;
    const std::string tmp = m_opt.stateFile + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = serial + '\n';
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(tmp.c_str(), m_opt.stateFile.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool Simulator::plug()
{
    if (m_master >= 0)
        return true;
    char dirBuf[4096];
    if (veskPortDirectory(dirBuf, sizeof dirBuf) != VESK_OK) {
        std::fprintf(stderr, "vesk-devsim: no port folder\n");
        return false;
    }
    const std::string dir = dirBuf;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(
            stderr, "vesk-devsim: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        std::fprintf(stderr,
            "vesk-devsim: %s must be a folder of this user that others cannot write to\n",
            dir.c_str());
        return false;
    }

    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        std::fprintf(stderr, "vesk-devsim: no pseudo-terminal: %s\n", std::strerror(errno));
        unplug();
        return false;
    }
    char slaveName[128];
    if (ptsname_r(m_master, slaveName, sizeof slaveName) != 0) {
        unplug();
        return false;
    }
    m_slavePath = slaveName;
    // Keeping the slave open ourselves means the host closing and reopening the
    // port never hangs up the master (which would give EIO here).
    m_slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        unplug();
        return false;
    }
    // In a new session the slave becomes our controlling terminal, so a host
    // running under Wine does not take it as its own.
    if (setsid() >= 0)
        ioctl(m_slave, TIOCSCTTY, 0);
    struct termios tio;
    if (tcgetattr(m_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
    }
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);

    m_linkPath = dir + '/' + m_opt.name;
    if (lstat(m_linkPath.c_str(), &st) == 0) {
        struct stat target;
        // A dangling link is left over from a simulator that was killed.
        if (S_ISLNK(st.st_mode) && stat(m_linkPath.c_str(), &target) != 0) {
            unlink(m_linkPath.c_str());
        } else {
            std::fprintf(stderr, "vesk-devsim: port %s already exists\n", m_linkPath.c_str());
            m_linkPath.clear();
            unplug();
            return false;
        }
    }
    if (symlink(slaveName, m_linkPath.c_str()) != 0) {
        std::fprintf(stderr, "vesk-devsim: cannot create %s: %s\n", m_linkPath.c_str(),
            std::strerror(errno));
        m_linkPath.clear();
        unplug();
        return false;
    }
    // A pseudo-terminal stays in being while we hold its master, and with it
    // the exclusive-use flag a client set: unlike a serial port, whose last
    // close ends it. A client that was killed never clears it itself.
    m_closeWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_closeWatch < 0
        || inotify_add_watch(m_closeWatch, slaveName, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        std::fprintf(stderr, "vesk-devsim: cannot watch %s: %s\n", slaveName, std::strerror(errno));
        unplug();
        return false;
    }
    m_decoder.reset();
    return true;
}

// Like a pulled cable: the port disappears from the list first, then the line dies.
void Simulator::unplug()
{
    if (!m_linkPath.empty()) {
        char target[256] = {};
        const ssize_t n = readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (n > 0 && m_slavePath == std::string(target, size_t(n)))
            unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
    if (m_closeWatch >= 0)
        close(m_closeWatch);
    m_closeWatch = -1;
    m_releaseCheckUntil = {};
    g_closingTerminal = 1;
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
    g_closingTerminal = 0;
    m_master = m_slave = -1;
    m_pending.clear();
}

void Simulator::onPortClosed()
{
    char events[4096];
    while (read(m_closeWatch, events, sizeof events) > 0) { }
    m_releaseCheckUntil = Clock::now() + kReleaseWindow;
    releaseStaleExclusivity();
}

// Our library takes a lock before it makes the port exclusive, and the lock
// goes with the process. Exclusive use with no lock left is a client's that
// died (or a program's that does not lock and is gone): end it, as the last
// close of a serial port would.
void Simulator::releaseStaleExclusivity()
{
    int exclusive = 0;
    if (m_slave < 0 || ioctl(m_slave, TIOCGEXCL, &exclusive) != 0 || !exclusive) {
        m_releaseCheckUntil = {};
        return;
    }
    if (portIsLocked()) {
        if (Clock::now() >= m_releaseCheckUntil)
            m_releaseCheckUntil = {}; // still in use: its client lives
        return;
    }
    ioctl(m_slave, TIOCNXCL);
    m_releaseCheckUntil = {};
}

// Whether any process holds a lock on our terminal. /proc/locks names each
// locked file by device and inode, so looking takes no lock of our own that a
// client opening right now could run into.
bool Simulator::portIsLocked() const
{
    struct stat st;
    if (fstat(m_slave, &st) != 0)
        return true;
    char key[64];
    std::snprintf(key, sizeof key, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
        static_cast<unsigned long long>(st.st_ino));
    FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return true; // cannot tell: leave it as it is
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof line, locks))
        found = std::strstr(line, key) != nullptr;
    std::fclose(locks);
    return found;
}

// Answers leave in the order of their requests: one that is due waits behind
// an earlier one that is not, as on a device that works through them in turn.
void Simulator::queueReply(
    uint8_t seq, uint8_t cmd, const uint8_t *payload, size_t len, long extraDelayMs)
{
    uint8_t frame[kMaxFrame];
    const size_t size = encodeFrame(seq, cmd, payload, len, frame);
    PendingReply reply;
    reply.due = Clock::now() + std::chrono::milliseconds(m_opt.delayMs + extraDelayMs);
    if (m_opt.garbage) {
        // Noise that often looks like a frame start, to exercise resynchronisation.
        const size_t count = 1 + m_rng() % kMaxGarbage;
        for (size_t i = 0; i < count; ++i)
            reply.bytes.push_back(i == 0 && m_rng() % 2 ? kFrameStart : uint8_t(m_rng()));
    }
    const size_t start = reply.bytes.size();
    reply.bytes.insert(reply.bytes.end(), frame, frame + size);
    if (chance(m_opt.corrupt))
        reply.bytes[start + 1 + m_rng() % (size - 1)] ^= uint8_t(1 + m_rng() % 255);
    if (chance(m_opt.drop))
        reply.bytes.erase(reply.bytes.begin() + long(start + m_rng() % size));
    m_pending.push_back(std::move(reply));
}

void Simulator::onRequest(const Frame &req)
{
    if (req.cmd & kReplyFlag)
        return; // our own kind of frame echoed back: not a request
    const uint8_t reply = req.cmd | kReplyFlag;
    auto refuse = [&](RefuseReason reason) {
        const uint8_t payload[2] = {req.cmd, reason};
        queueReply(req.seq, kCmdRefused, payload, sizeof payload);
    };
    switch (req.cmd) {
    case kCmdIdentify: {
        uint8_t payload[sizeof kIdentifyMagic + 3];
        std::memcpy(payload, kIdentifyMagic, sizeof kIdentifyMagic);
        payload[4] = kProtocolVersion;
        payload[5] = uint8_t(m_opt.holes >> 8);
        payload[6] = uint8_t(m_opt.holes);
        queueReply(req.seq, reply, payload, sizeof payload);
        break;
    }
    case kCmdPosition: {
        const uint8_t payload[2] = {uint8_t(m_opt.position >> 8), uint8_t(m_opt.position)};
        queueReply(req.seq, reply, payload, sizeof payload);
        break;
    }
    case kCmdVersion:
        queueReply(req.seq, reply, reinterpret_cast<const uint8_t *>(m_opt.firmware.data()),
            m_opt.firmware.size());
        break;
    case kCmdSerial:
        queueReply(req.seq, reply, reinterpret_cast<const uint8_t *>(m_opt.serial.data()),
            m_opt.serial.size());
        break;
    case kCmdWriteSerial: {
        const std::string value(reinterpret_cast<const char *>(req.payload), req.len);
        if (m_opt.locked)
            refuse(kRefuseLocked);
        else if (req.len == 0 || req.len > VESK_SERIAL_MAX)
            refuse(kRefuseBadLength);
        else if (!validSerial(value))
            refuse(kRefuseBadValue);
        else if (!saveState(value))
            refuse(kRefuseStorage);
        else {
            m_opt.serial = value;
            // Answer with what is now stored, which is what the host checks.
            queueReply(req.seq, reply, reinterpret_cast<const uint8_t *>(m_opt.serial.data()),
                m_opt.serial.size(), m_opt.storeDelayMs);
        }
        break;
    }
    default:
        refuse(kRefuseUnknownCommand);
        break;
    }
}

void Simulator::readMaster()
{
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n <= 0)
            return;
        if (m_opt.silent)
            continue;
        size_t used = 0;
        while (used < size_t(n)) {
            Frame frame;
            bool got = false;
            used += m_decoder.decode(buf + used, size_t(n) - used, frame, got);
            if (got)
                onRequest(frame);
        }
    }
}

void Simulator::sendDue()
{
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.front().due <= now) {
        const auto &bytes = m_pending.front().bytes;
        // A host that stopped reading loses answers, as with a real line.
        [[maybe_unused]] ssize_t n = write(m_master, bytes.data(), bytes.size());
        m_pending.pop_front();
    }
}

void Simulator::handleLine(const std::string &line)
{
    const size_t space = line.find(' ');
    const std::string cmd = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    long number = 0;
    double rate = 0;
    if (cmd.empty())
        return;
    if (cmd == "pos" && parseLong(arg.c_str(), 0, 65535, number)) {
        m_opt.position = number;
    } else if ((cmd == "silent" || cmd == "garbage" || cmd == "lock")
        && (arg == "on" || arg == "off")) {
        bool &flag = cmd == "silent" ? m_opt.silent
            : cmd == "garbage"       ? m_opt.garbage
                                     : m_opt.locked;
        flag = arg == "on";
        if (cmd == "silent" && flag)
            m_pending.clear(); // a device that stopped answering sends nothing more
    } else if (cmd == "delay" && parseLong(arg.c_str(), 0, 600000, number)) {
        m_opt.delayMs = number;
    } else if (cmd == "store-delay" && parseLong(arg.c_str(), 0, 600000, number)) {
        m_opt.storeDelayMs = number;
    } else if (cmd == "drop" && parseRate(arg.c_str(), rate)) {
        m_opt.drop = rate;
    } else if (cmd == "corrupt" && parseRate(arg.c_str(), rate)) {
        m_opt.corrupt = rate;
    } else if (cmd == "serial" && validSerial(arg)) {
        if (!saveState(arg)) {
            say("error %s: cannot store", cmd.c_str());
            return;
        }
        m_opt.serial = arg;
    } else if (cmd == "unplug") {
        unplug();
    } else if (cmd == "plug") {
        if (!plug()) {
            say("error plug");
            return;
        }
    } else if (cmd == "quit") {
        onSignal(SIGTERM);
    } else {
        say("error unknown command: %s", line.c_str());
        return;
    }
    say("ok %s", line.c_str());
}

int Simulator::run()
{
    m_nextStep = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_opt.cycle));
    for (;;) {
        struct pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {g_signalPipe[0], POLLIN, 0};
        const int stdinIndex = m_stdinOpen ? int(count) : -1;
        if (m_stdinOpen)
            fds[count++] = {STDIN_FILENO, POLLIN, 0};
        const int masterIndex = m_master >= 0 ? int(count) : -1;
        if (m_master >= 0)
            fds[count++] = {m_master, POLLIN, 0};
        const int watchIndex = m_closeWatch >= 0 ? int(count) : -1;
        if (m_closeWatch >= 0)
            fds[count++] = {m_closeWatch, POLLIN, 0};

        auto wake = Clock::time_point::max();
        if (m_releaseCheckUntil != Clock::time_point {})
            wake = Clock::now() + kReleaseCheckInterval;
        if (!m_pending.empty())
            wake = std::min(wake, m_pending.front().due);
        if (m_opt.cycle > 0)
            wake = std::min(wake, m_nextStep);
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now())
                      .count();
            timeout = left > 0 ? int(left) + 1 : 0;
        }
        if (poll(fds, count, timeout) < 0 && errno != EINTR)
            return kExitSetup;

        if (fds[0].revents & POLLIN)
            return 0;
        if (masterIndex >= 0 && (fds[masterIndex].revents & POLLIN))
            readMaster();
        if (watchIndex >= 0 && (fds[watchIndex].revents & POLLIN))
            onPortClosed();
        else if (m_releaseCheckUntil != Clock::time_point {})
            releaseStaleExclusivity();
        if (stdinIndex >= 0 && fds[stdinIndex].revents) {
            char buf[256];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                m_stdinOpen = false; // end of input is no reason to stop
            } else {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\n') {
                        if (!m_stdinOverlong)
                            handleLine(m_stdinLine);
                        m_stdinLine.clear();
                        m_stdinOverlong = false;
                    } else if (m_stdinLine.size() < kMaxLine) {
                        if (buf[i] != '\r')
                            m_stdinLine += buf[i];
                    } else {
                        m_stdinOverlong = true;
                    }
                }
            }
        }
        if (m_opt.cycle > 0 && Clock::now() >= m_nextStep) {
            m_opt.position = m_opt.holes > 0 ? m_opt.position % m_opt.holes + 1 : m_opt.position;
            m_nextStep += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(m_opt.cycle));
        }
        if (m_master >= 0)
            sendDue();
    }
}

bool parseOptions(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *&out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char *v = nullptr;
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--silent") {
            opt.silent = true;
        } else if (arg == "--garbage") {
            opt.garbage = true;
        } else if (!value(v)) {
            std::fprintf(stderr, "vesk-devsim: %s: unknown option or missing value\n", arg.c_str());
            return false;
        } else if (arg == "--name") {
            opt.name = v;
            if (!validName(opt.name)) {
                std::fprintf(stderr, "vesk-devsim: bad port name\n");
                return false;
            }
        } else if (arg == "--firmware") {
            opt.firmware = v;
            if (opt.firmware.size() > VESK_VERSION_MAX)
                return false;
        } else if (arg == "--serial") {
            opt.serial = v;
            if (!validSerial(opt.serial)) {
                std::fprintf(stderr, "vesk-devsim: the serial number takes 1 to %d bytes\n",
                    VESK_SERIAL_MAX);
                return false;
            }
        } else if (arg == "--state") {
            opt.stateFile = v;
        } else if (arg == "--position" && parseLong(v, 0, 65535, number)) {
            opt.position = number;
        } else if (arg == "--holes" && parseLong(v, 1, 65535, number)) {
            opt.holes = number;
        } else if (arg == "--cycle") {
            char *end = nullptr;
            opt.cycle = std::strtod(v, &end);
            if (end == v || *end != '\0' || !(opt.cycle >= 0 && opt.cycle < 86400))
                return false;
        } else if (arg == "--delay" && parseLong(v, 0, 600000, number)) {
            opt.delayMs = number;
        } else if (arg == "--store-delay" && parseLong(v, 0, 600000, number)) {
            opt.storeDelayMs = number;
        } else if (arg == "--drop" && parseRate(v, opt.drop)) {
        } else if (arg == "--corrupt" && parseRate(v, opt.corrupt)) {
        } else if (arg == "--seed" && parseLong(v, 0, LONG_MAX, number)) {
            opt.seed = static_cast<unsigned long>(number);
            opt.seeded = true;
        } else {
            std::fprintf(stderr, "vesk-devsim: bad value for %s: %s\n", arg.c_str(), v);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return kExitSetup;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Simulator sim(options);
    if (!sim.loadState() || !sim.plug())
        return kExitSetup;
    // The name goes out only now that the link exists and requests are served.
    std::printf("%s\n", options.name.c_str());
    std::fflush(stdout);
    const int code = sim.run();
    sim.unplug();
    return code;
}
