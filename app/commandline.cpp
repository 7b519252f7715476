#include "commandline.h"

#include <QDir>
#include <QFileInfo>

// The system-specific steps of useTraceFile(), in commandline_<os>.cpp.
void makeTraceFolder(const QString &folder);
void setTraceVariable(const QString &path);

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    int i = 1;
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("-debug")) {
        line.debug = true;
        ++i;
    }
    for (; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--trace")) {
            if (i + 1 < arguments.size() && !arguments.at(i + 1).isEmpty()) {
                line.traceFile = arguments.at(++i);
            } else if (line.problem == CommandLine::Problem::None) {
                line.problem = CommandLine::Problem::MissingTraceFile;
                line.badArgument = argument;
            }
        } else if (argument == QLatin1String("--support-trace")) {
            line.traceFile = supportTraceFile();
            if (line.traceFile.isEmpty() && line.problem == CommandLine::Problem::None) {
                line.problem = CommandLine::Problem::NoSupportTraceFolder;
                line.badArgument = argument;
            }
        } else if (line.problem == CommandLine::Problem::None) {
            // Said, and otherwise passed over: the rest of the line still
            // counts, so a trace asked for is not lost to a typing error.
            line.problem = CommandLine::Problem::UnknownArgument;
            line.badArgument = argument;
        }
    }
    // A later --trace FILE still gives a trace.
    if (line.problem == CommandLine::Problem::NoSupportTraceFolder && !line.traceFile.isEmpty())
        line.problem = CommandLine::Problem::None;
    return line;
}

void useTraceFile(const QString &path)
{
    makeTraceFolder(QFileInfo(path).absolutePath());
    setTraceVariable(path);
}
