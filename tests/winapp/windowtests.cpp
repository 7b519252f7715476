// One executable for the window tests of the Windows build: each static-Qt
// link takes about 20 s, so the test programs are linked together and the
// first argument picks one. The rest goes to that test as its own command line.
#include <cstdio>
#include <cstring>

// Each test's QTEST_MAIN, renamed when compiled into this program.
int vesk_test_veskwidget(int argc, char **argv);
int vesk_test_devdebugwidget(int argc, char **argv);
int vesk_test_failurereason(int argc, char **argv);
int vesk_test_startup(int argc, char **argv);
int vesk_test_devicechangemessage(int argc, char **argv);
int vesk_test_winfilter(int argc, char **argv);
int vesk_test_notices(int argc, char **argv);
int vesk_test_windowdrag(int argc, char **argv);
int vesk_test_portcombobox(int argc, char **argv);

namespace {
struct Entry
{
    const char *name;
    int (*run)(int, char **);
};

constexpr Entry kTests[] = {
    {"tst_veskwidget", vesk_test_veskwidget},
    {"tst_devdebugwidget", vesk_test_devdebugwidget},
    {"tst_failurereason", vesk_test_failurereason},
    {"tst_startup", vesk_test_startup},
    {"tst_devicechangemessage", vesk_test_devicechangemessage},
    {"tst_winfilter", vesk_test_winfilter},
    {"tst_notices", vesk_test_notices},
    {"tst_windowdrag", vesk_test_windowdrag},
    {"tst_portcombobox", vesk_test_portcombobox},
};
} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2) {
        for (const Entry &test : kTests) {
            if (std::strcmp(argv[1], test.name) == 0) {
                // The test sees the program's name, then its own arguments.
                argv[1] = argv[0];
                return test.run(argc - 1, argv + 1);
            }
        }
    }
    std::fputs("usage: vesk-window-tests TEST [QtTest options]; TEST is one of:\n", stderr);
    for (const Entry &test : kTests)
        std::fprintf(stderr, "  %s\n", test.name);
    return 2;
}
