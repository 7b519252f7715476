// vesk-devsim: the command line, and the checks the console shares with it.
#ifndef VESK_DEVSIM_OPTIONS_H
#define VESK_DEVSIM_OPTIONS_H

#include <string>
#include <vector>

namespace devsim {

constexpr int kExitUsage = 1;
constexpr int kExitSetup = 2;

// Limits the command line and the console share. Positions and hole counts go
// over the line as 16 bits.
constexpr long kMaxHole = 65535;
constexpr long kMaxDelayMs = 10 * 60 * 1000;

extern const char kUsage[];

// What the simulated device is and how it misbehaves. Set from the command
// line, then changed by console commands while it runs.
struct Options
{
    std::string name = "sim0";
    bool named = false; // --name given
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
    // Playing a recorded trace back (replay.h) instead of the model alone.
    std::vector<std::string> replayFiles;
    std::string replayPort;
    double speed = 1;
    bool thenSilent = false;
};

// Fills opt from the command line; false (after a message) on a bad one.
// --help prints the usage and exits.
bool parseOptions(int argc, char **argv, Options &opt);

bool parseLong(const char *text, long min, long max, long &out);
bool parseRate(const char *text, double &out);
bool validSerial(const std::string &s);
bool validName(const std::string &s);

} // namespace devsim

#endif
