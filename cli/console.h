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

// Write UTF-8 text to standard output or error: to a console as its own
// characters, to a file or a pipe as UTF-8.
void writeOut(const std::string &utf8);
void writeErr(const std::string &utf8);

// Sets an environment variable of this process; false when it cannot.
bool setEnvironment(const char *name, const char *value);

// From now on the user's interrupt (Ctrl-C, and the system asking the
// program to end) only makes interrupted() true, so a loop can end and
// close its port.
void catchInterrupt();
bool interrupted();

} // namespace vesk::cli

#endif
