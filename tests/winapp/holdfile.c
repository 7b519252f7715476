/* Holds a file open the way a document viewer can: with no sharing at all, so
 * that nobody else may open, replace or delete it while it is held. The
 * installer checks use it to hold a file of the installed program.
 *
 * Usage: vesk-holdfile PATH
 * Prints "holding" once the file is open, then holds it until its standard
 * input ends (or it is killed), and exits 0; 1 when the file cannot be opened,
 * 2 on bad usage. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fputs("usage: vesk-holdfile PATH\n", stderr);
        return 2;
    }
    const HANDLE file
        = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    fputs("holding\n", stdout);
    fflush(stdout);
    /* Closing its input ends the hold at a known moment: the handle is
     * closed before the process ends, so the file is free once it has. */
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
