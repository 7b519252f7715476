// What vesk-cli needs from the system it runs on: its output in the form the
// terminal or the file expects, the environment, and the user's interrupt.
// One implementation per system: console_linux.cpp, console_win.cpp.
#ifndef VESK_CLI_CONSOLE_H
#define VESK_CLI_CONSOLE_H

#include <string>
#include <vector>

namespace vesk::cli {

// The program's arguments after its name, as UTF-8. On Windows they are read
// from the UTF-16 command line, so a name outside the system's code page
// arrives whole; false when one is no valid text (a lone UTF-16 surrogate).
bool arguments(int argc, char **argv, std::vector<std::string> &out);

// A text from the command line (UTF-8) in the local 8-bit encoding that the
// library takes for port names and device texts; false when it has no exact
// form there: a look-alike ("best fit") could name another port.
bool toLocal(const std::string &utf8, std::string &local);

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
// false when the text did not all reach it (a full disk, a closed pipe), with
// errno telling why (EPIPE for a pipe whose reader has gone, on every system).
bool writeOut(const std::string &utf8);
void writeErr(const std::string &utf8);

// Whether standard output is a pipe whose reader has gone. A watch that has
// nothing new to print would otherwise never learn it and hold its port.
bool outputGone();

// Makes the folders leading to the file path (UTF-8) that are missing, for the user
// alone (mode 0700 where modes exist); one that cannot be made is left to
// whoever opens the file to report.
void makeFoldersFor(const char *path);

// Sets an environment variable of this process to a UTF-8 value (on Windows
// the wide variable, which the library reads); false when it cannot.
bool setEnvironment(const char *name, const char *value);

// From now on the user's interrupt (Ctrl-C, and the system asking the
// program to end) only makes interrupted() true, so a loop can end and
// close its port; a write to a pipe nobody reads fails (EPIPE) rather than
// ending the process.
void catchInterrupt();
bool interrupted();

} // namespace vesk::cli

#endif
