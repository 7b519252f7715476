// vesk-port-holder PORT: another program on a port, for the tests that need
// two processes. Opens PORT and prints "open R" (R: the handle or the error
// code); if it opened, answers one command per line on its input until the
// input ends, and then exits without closing (the system closes the port):
//   pos     prints "pos R", R from getHolePos
//   close   closes the port and prints "close R"; the program keeps running,
//           so what the close itself releases can be told from its exit
// Every line is flushed at once: the test reads them through a pipe.
#include "veskLibrary.h"

#include <cstdio>
#include <cstring>

namespace {

void say(const char *what, int value)
{
    std::printf("%s %d\n", what, value);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vesk-port-holder PORT\n");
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
