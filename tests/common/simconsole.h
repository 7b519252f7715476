// How the tests read vesk-devsim's console (devsim/console.cpp), the one rule
// for every driver of the simulator: SimProcess here, and SimControl in the
// Windows build, which reads the same output through a file.
#ifndef VESK_TEST_SIMCONSOLE_H
#define VESK_TEST_SIMCONSOLE_H

#include <string>

namespace vesktest {

// The simulator answers a command line it carried out with "ok " and the line
// as it read it, carriage returns dropped; one it refused with "error ...";
// an empty line not at all. Only the whole echo counts: an answer merely
// starting with "ok" may be to another command.
inline bool isAcknowledgement(const std::string &answer, const std::string &command)
{
    std::string echoed = "ok ";
    for (const char c : command) {
        if (c != '\r')
            echoed += c;
    }
    return answer == echoed;
}

} // namespace vesktest

#endif
