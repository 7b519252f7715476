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
