// vesk-port-holder PORT: another program on a port, for the tests that need
// two processes. Opens PORT and prints "open R" (R: the handle or the error
// code); if it opened, answers one command per line on its input until the
// input ends, and then exits without closing (the system closes the port):
//   pos     prints "pos R", R from getHolePos
//   close   closes the port and prints "close R"; the program keeps running,
//           so what the close itself releases can be told from its exit
// vesk-port-holder --squat PORT: a program that took the name of PORT's claim
// for a mutex (PORT in upper case, such as COM3). Prints "squat 0", or
// "squat E" with the system's error, and holds it until its input ends.
// Every line is flushed at once: the test reads them through a pipe.
#include "veskLibrary.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const char *what, int value)
{
    std::printf("%s %d\n", what, value);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--squat") == 0) {
        const std::string name = std::string("Local\\veskLibrary port //./") + argv[2];
        const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
        say("squat", mutex ? 0 : int(GetLastError()));
        char line[64];
        while (mutex && std::fgets(line, sizeof line, stdin)) { }
        return mutex ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: vesk-port-holder PORT | --squat PORT\n");
        return 2;
    }
    const DeviceHandle h = openSerial(argv[1]);
    say("open", h);
    if (h <= 0)
        return 1;
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "pos", 3) == 0) {
            say("pos", getHolePos(h));
        } else if (std::strncmp(line, "close", 5) == 0) {
            say("close", closeSerial(h));
        }
    }
    return 0;
}
