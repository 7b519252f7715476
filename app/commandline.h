#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

// The program's own arguments, read after Qt has taken its options (-style, ...):
//   [-debug] [--trace FILE | --support-trace]
// -debug counts only as the first one. --support-trace traces into the user's
// own default file (supportTraceFile()), for menu entries, whose command lines
// neither the Windows shell nor the desktop expand variables in.
struct CommandLine
{
    enum class Problem {
        None,
        UnknownArgument, // badArgument is the first one not understood
        MissingTraceFile, // --trace at the end, or with an empty name
        NoSupportTraceFolder, // --support-trace with no home folder to put it in
    };

    bool debug = false;
    // The trace file asked for; empty when none was (an inherited VESK_TRACE stays).
    QString traceFile;
    Problem problem = Problem::None;
    QString badArgument;
};

// arguments as QCoreApplication::arguments() gives them, the program first.
CommandLine parseCommandLine(const QStringList &arguments);

// The user's default trace file: %LOCALAPPDATA%\VESK\vesk-trace.log on Windows,
// $XDG_STATE_HOME/vesk/vesk-trace.log (~/.local/state/vesk/...) elsewhere,
// where an unset or relative HOME gives way to the password database's home.
// Empty when there is no home folder at all. One implementation per OS.
QString supportTraceFile();

// Makes the device library trace into path: creates its folder (a fresh
// user's has none; on Linux the folders made are the user's alone, mode 0700)
// and sets VESK_TRACE over any inherited value. Must come
// before the first library call, since the library reads VESK_TRACE once.
// A folder that cannot be made is left to the library, whose failure to open
// the file the window then shows.
void useTraceFile(const QString &path);

#endif // COMMANDLINE_H
