// The port list as the library's clients read it. The window, its port watcher
// and vesk-cli all ask with these sizes, so the watcher never reports a port
// that the window cannot list.
#ifndef VESK_PORTLIST_H
#define VESK_PORTLIST_H

#include "veskLibrary.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace vesk {

// The list is asked for with the first size, then with twice the size while it
// does not fit, up to the last: a bound on what a port folder can make a
// client take.
constexpr int32_t kPortListFirstSize = 1024;
constexpr int32_t kPortListMaxSize = 64 * 1024;
static_assert(kPortListMaxSize % kPortListFirstSize == 0
        && ((kPortListMaxSize / kPortListFirstSize) & (kPortListMaxSize / kPortListFirstSize - 1))
            == 0,
    "doubling the first size must reach the last exactly");

// Reads the library's port list: the names joined by commas, without the NUL.
// Returns what listPorts returned last: the number of names, or an error
// (VESK_E_BUFFER_TOO_SMALL when not even kPortListMaxSize bytes hold the
// list). On an error list is left as it was.
inline int32_t readPortList(std::string *list)
{
    std::string buffer;
    int32_t result = VESK_E_BUFFER_TOO_SMALL;
    for (int32_t size = kPortListFirstSize;
         result == VESK_E_BUFFER_TOO_SMALL && size <= kPortListMaxSize; size *= 2) {
        buffer.assign(size_t(size), '\0');
        result = listPorts(&buffer[0], size);
    }
    if (result < 0)
        return result;
    // A buffer filled to its last byte carries no NUL: never read past it.
    list->assign(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
    return result;
}

// Reads a port's description line (describePort), asked for as the list is.
// Returns what describePort returned last; on an error line is left as it was.
inline int32_t readPortDescription(const char *name, std::string *line)
{
    std::string buffer;
    int32_t result = VESK_E_BUFFER_TOO_SMALL;
    for (int32_t size = kPortListFirstSize;
         result == VESK_E_BUFFER_TOO_SMALL && size <= kPortListMaxSize; size *= 2) {
        buffer.assign(size_t(size), '\0');
        result = describePort(name, &buffer[0], size);
    }
    if (result < 0)
        return result;
    line->assign(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
    return result;
}

} // namespace vesk

#endif // VESK_PORTLIST_H
