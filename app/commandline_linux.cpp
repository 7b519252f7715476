#include "commandline.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The home folder as the XDG base directories take it: HOME when it is an
// absolute path, else the password database's. Empty when neither is: "/" or
// the working folder would put the trace where nobody looks for it.
QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return home;
    if (const passwd *user = getpwuid(getuid())) {
        const QString entry = QFile::decodeName(user->pw_dir);
        if (!entry.isEmpty() && QDir::isAbsolutePath(entry))
            return entry;
    }
    return QString();
}

} // namespace

void setTraceVariable(const QString &path) { qputenv("VESK_TRACE", QFile::encodeName(path)); }

void makeTraceFolder(const QString &folder)
{
    // For the user alone, as the XDG rules ask of the state folder: the trace
    // holds the device's serial number and the user's paths. Folders that are
    // there keep their modes.
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (int slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        mkdir(path.left(slash).constData(), 0700);
    mkdir(path.constData(), 0700);
}

QString supportTraceFile()
{
    // A relative XDG_STATE_HOME is not to be used (XDG base directories):
    // it would put the trace wherever the program was started.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        const QString home = homeFolder();
        if (home.isEmpty())
            return QString();
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/vesk/vesk-trace.log");
}
