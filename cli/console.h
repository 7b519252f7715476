// What vesk-cli needs from the system it runs on: its output in the form the
// terminal or the file expects, the environment, and the user's interrupt.
// One implementation per system: console_linux.cpp, console_win.cpp.
#ifndef VESK_CLI_CONSOLE_H
#define VESK_CLI_CONSOLE_H

#include <string>

namespace vesk::cli {

// A text in the local 8-bit encoding, as the library and the command line
// give it, as UTF-8. A byte that is no character there is kept as \xNN.
std::string localToUtf8(const char *text);

// Makes sure descriptors (handles) 0-2 are open before anything else opens a
// file: a closed one would otherwise be handed out for the port or the trace,
// and the output would be written onto the device. A closed one is opened on
// the null device. Returns false when standard output was closed: whatever a
// command printed would be lost.
bool openStandardStreams();

// Write UTF-8 text to standard output or error: to a console as its own
// characters, to a file or a pipe as UTF-8. Standard output is flushed at once;
// false when the text did not all reach it (a full disk, a closed pipe).
bool writeOut(const std::string &utf8);
void writeErr(const std::string &utf8);

// Makes the folders leading to the file path that are missing, for the user
// alone (mode 0700 where modes exist); one that cannot be made is left to
// whoever opens the file to report.
void makeFoldersFor(const char *path);

// Sets an environment variable of this process; false when it cannot.
bool setEnvironment(const char *name, const char *value);

// From now on the user's interrupt (Ctrl-C, and the system asking the
// program to end) only makes interrupted() true, so a loop can end and
// close its port.
void catchInterrupt();
bool interrupted();

} // namespace vesk::cli

#endif
