/*
 * Reads the command line into an Options and holds the value checks that other parts of the
 * program share. parseOptions walks the arguments, deals with plain flags and the list of replay
 * files itself, and passes each other option with the word after it to setOption. That stores the
 * value, in some branches before checking it, so after a false result the Options may be half
 * filled and must not be used; main then prints the usage and exits.
 */
#include "options.h"

#include "veskLibrary.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace devsim {

// The defaults and limits are spelled out here by hand, so a change to the Options initialisers or
// to the constants has to be repeated in this text.
const char kUsage[]
    = "Usage: vesk-devsim [options]\n"
      "Plays a VESK device on a pseudo-terminal listed as a virtual serial port.\n"
      "Prints the port name as its first line, then serves until SIGINT or SIGTERM.\n"
      "\n"
      "  --name NAME       port name (default sim0; with --replay, the trace's)\n"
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
      "  --replay TRACE    answer as the device in a support trace did; a rotated\n"
      "                    trace is given as TRACE.1 TRACE. A request the trace does\n"
      "                    not have at that point is reported on standard error\n"
      "  --port-of PORT    the port of the trace to play (default: the first)\n"
      "  --speed X         play X times as fast (default 1; 0 answers at once)\n"
      "  --then-model      after a request the trace does not have, answer from the\n"
      "                    options above (the default)\n"
      "  --then-silent     after a request the trace does not have, answer nothing\n"
      "\n"
      "Commands on standard input, one per line, each answered by a line \"ok ...\" or\n"
      "\"error ...\": pos N, silent on|off, garbage on|off, delay MS, drop RATE,\n"
      "corrupt RATE, store-delay MS, lock on|off (refuse serial-number writes),\n"
      "serial TEXT, unplug (remove the port as a pulled cable would), plug, quit.\n";

namespace {

// Faster than this is as good as at once; slower than the least, a replay
// would take days.
constexpr double kMaxSpeed = 1000;
// At this speed one recorded minute takes 100 minutes to play.
constexpr double kMinSpeed = 0.01;
constexpr double kMaxCycleSeconds = 86400; // less than a day
constexpr size_t kMaxNameLength = 64;

} // namespace

// The name becomes a file name in the port folder, so a slash would lead elsewhere, and the ban on
// a leading dot also covers "." and "..". It is printed as a line of its own too, which a newline
// would break.
bool validName(const std::string &s)
{
    if (s.empty() || s[0] == '.' || s.size() > kMaxNameLength)
        return false;
    for (const char c : s) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and count as
        // control characters, refusing names with UTF-8 letters.
        if (c == '/' || c == ',' || static_cast<unsigned char>(c) <= 0x20)
            return false;
    }
    return true;
}

bool parseLong(const char *text, long min, long max, long &out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it. The range check alone would not do: an
    // overflowing --seed comes back as LONG_MAX, which is within its range.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // An unmoved end means no digits, as for an empty text; a character left at end means trailing
    // text, as in "12x". out keeps its old value on failure.
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool parseRate(const char *text, double &out)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused: its comparisons
    // are all false. Overflow gives infinity and fails here as well.
    if (end == text || *end != '\0' || !(v >= 0.0 && v <= 1.0))
        return false;
    out = v;
    return true;
}

// The length counts bytes, not characters. A command-line argument cannot contain a zero byte, but
// a write request or the state file can.
bool validSerial(const std::string &s)
{
    return !s.empty() && s.size() <= VESK_SERIAL_MAX && s.find('\0') == std::string::npos;
}

namespace {

// An option that takes a value; false (after a message) when it is not one of
// them or its value is bad.
bool setOption(const std::string &arg, const char *v, Options &opt)
{
    long number = 0;
    // Numeric options parse inside the condition, so a bad value matches no branch and ends in the
    // last one, as an unknown option does: "--holes 0" is reported there. The rates are stored by
    // parseRate itself, which is why their branches are empty.
    if (arg == "--name") {
        opt.name = v;
        // Keeps loadReplay from replacing the name with that of the traced port.
        opt.named = true;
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
            std::fprintf(
                stderr, "vesk-devsim: the serial number takes 1 to %d bytes\n", VESK_SERIAL_MAX);
            return false;
        }
    } else if (arg == "--port-of") {
        opt.replayPort = v;
    } else if (arg == "--speed") {
        char *end = nullptr;
        opt.speed = std::strtod(v, &end);
        // Zero needs its own test because it lies below kMinSpeed; 0.005 is refused.
        if (end == v || *end != '\0'
            || !(opt.speed == 0 || (opt.speed >= kMinSpeed && opt.speed <= kMaxSpeed))) {
            std::fprintf(
                stderr, "vesk-devsim: --speed takes 0, or %g to %g\n", kMinSpeed, kMaxSpeed);
            return false;
        }
    } else if (arg == "--state") {
        opt.stateFile = v;
    } else if (arg == "--position" && parseLong(v, 0, kMaxHole, number)) {
        // Not compared with the hole count, which may be given later on the command line.
        opt.position = number;
    } else if (arg == "--holes" && parseLong(v, 1, kMaxHole, number)) {
        opt.holes = number;
    } else if (arg == "--cycle") {
        char *end = nullptr;
        opt.cycle = std::strtod(v, &end);
        if (end == v || *end != '\0' || !(opt.cycle >= 0 && opt.cycle < kMaxCycleSeconds))
            return false;
    } else if (arg == "--delay" && parseLong(v, 0, kMaxDelayMs, number)) {
        opt.delayMs = number;
    } else if (arg == "--store-delay" && parseLong(v, 0, kMaxDelayMs, number)) {
        opt.storeDelayMs = number;
    } else if (arg == "--drop" && parseRate(v, opt.drop)) {
    } else if (arg == "--corrupt" && parseRate(v, opt.corrupt)) {
    } else if (arg == "--seed" && parseLong(v, 0, LONG_MAX, number)) {
        opt.seed = static_cast<unsigned long>(number);
        // A flag of its own, since 0 is a valid seed and cannot stand for "none given".
        opt.seeded = true;
    } else {
        std::fprintf(stderr, "vesk-devsim: bad value for %s: %s\n", arg.c_str(), v);
        return false;
    }
    return true;
}

} // namespace

bool parseOptions(int argc, char **argv, Options &opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Acts when it is reached, so a bad option before it still ends the parsing first.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--silent") {
            opt.silent = true;
        } else if (arg == "--garbage") {
            opt.garbage = true;
        } else if (arg == "--then-model" || arg == "--then-silent") {
            opt.thenSilent = arg == "--then-silent";
        } else if (i + 1 >= argc) {
            // The plain flags must be tested before this branch, or one given as the last word
            // would be refused. Past it, argv[i + 1] exists for the branches below.
            std::fprintf(stderr, "vesk-devsim: %s: unknown option or missing value\n", arg.c_str());
            return false;
        } else if (arg == "--replay") {
            // The first file is taken whatever it begins with, later ones up to a word with a
            // leading dash: "--replay t.1 t --speed 2" gives two files. Repeating the option adds
            // to the list.
            opt.replayFiles.push_back(argv[++i]);
            // More files follow for a rotated trace, older part first.
            while (i + 1 < argc && argv[i + 1][0] != '-')
                opt.replayFiles.push_back(argv[++i]);
        } else if (!setOption(arg, argv[++i], opt)) {
            return false;
        }
    }
    return true;
}

} // namespace devsim
