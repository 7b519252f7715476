// vesk-exit-client: the library used while the process exits.
//   global PORT   a global object opens PORT and closes it in its destructor;
//                 exits 3 if that close did not return 0
//   thread PORT   a thread keeps calling on PORT's handle while main returns
//   close PORT    the same, and another thread closes the handle meanwhile
#include "veskLibrary.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// The common shape of a client: its device in a global object.
struct Panel
{
    DeviceHandle handle = 0;
    ~Panel()
    {
        if (handle > 0 && closeSerial(handle) != VESK_OK)
            _exit(3);
        // Closed means closed, in a destructor as anywhere else.
        if (handle > 0 && getHolePos(handle) != VESK_E_BAD_HANDLE)
            _exit(4);
    }
} g_panel;

std::atomic<long> g_calls {0};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const DeviceHandle h = openSerial(argv[2]);
    if (h <= 0) {
        std::fprintf(stderr, "open %s: %s\n", argv[2], veskErrorText(h));
        return 1;
    }
    if (std::strcmp(argv[1], "global") == 0) {
        g_panel.handle = h;
        return 0;
    }
    const bool closing = std::strcmp(argv[1], "close") == 0;
    if (!closing && std::strcmp(argv[1], "thread") != 0)
        return 2;
    // Detached: they are still in calls while main returns and the process's
    // static objects go.
    std::thread([h] {
        char buf[64];
        for (;;) {
            getHolePos(h);
            getSerialNumber(h, buf, sizeof buf);
            ++g_calls;
        }
    }).detach();
    if (closing) {
        std::thread([h] {
            while (g_calls.load() < 5)
                std::this_thread::yield();
            closeSerial(h);
        }).detach();
    }
    while (g_calls.load() < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
