#include "commandline.h"

#include <QDir>
#include <QFile>

void setTraceVariable(const QString &path) { qputenv("VESK_TRACE", QFile::encodeName(path)); }

QString supportTraceFile()
{
    // A relative XDG_STATE_HOME is invalid and ignored, as the base directory
    // specification says.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vesk/vesk-trace.log");
}
