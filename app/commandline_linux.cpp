#include "commandline.h"

#include <QDir>
#include <QFile>

void setTraceVariable(const QString &path) { qputenv("VESK_TRACE", QFile::encodeName(path)); }

QString supportTraceFile()
{
    // A relative XDG_STATE_HOME is not to be used (XDG base directories):
    // it would put the trace wherever the program was started.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vesk/vesk-trace.log");
}
