#include "commandline.h"

#include <QDir>
#include <QFile>

// The bytes the command line gave for the trace's name. Qt decodes arguments
// from the locale's encoding, and a name not valid in it (any bytes but '/'
// and NUL make a Linux file name) would come back as another name.
static QByteArray traceArgumentBytes(const QString &path)
{
    QFile commandLine(QStringLiteral("/proc/self/cmdline"));
    if (!commandLine.open(QIODevice::ReadOnly))
        return QByteArray();
    const QList<QByteArray> arguments = commandLine.readAll().split('\0');
    // From the end: of several --trace, the last one counts.
    for (int i = arguments.size() - 2; i >= 0; --i) {
        if (arguments.at(i) == "--trace" && QFile::decodeName(arguments.at(i + 1)) == path)
            return arguments.at(i + 1);
    }
    return QByteArray();
}

void setTraceVariable(const QString &path)
{
    const QByteArray given = traceArgumentBytes(path);
    qputenv("VESK_TRACE", given.isEmpty() ? QFile::encodeName(path) : given);
}

QString supportTraceFile()
{
    // A relative XDG_STATE_HOME is not to be used (XDG base directories):
    // it would put the trace wherever the program was started.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vesk/vesk-trace.log");
}
