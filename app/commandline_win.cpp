#include "commandline.h"

#include <QDir>
#include <QStandardPaths>

#include <stdlib.h>

void setTraceVariable(const QString &path)
{
    // The wide variable, which the library reads: a user folder outside the
    // local code page keeps its name.
    const QString native = QDir::toNativeSeparators(path);
    _wputenv_s(L"VESK_TRACE", reinterpret_cast<const wchar_t *>(native.utf16()));
}

void makeTraceFolder(const QString &folder) { QDir().mkpath(folder); }

QString supportTraceFile()
{
    // The known folder behind %LOCALAPPDATA%, of whoever starts the program:
    // a shortcut made by an installer for all users cannot name it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/VESK/vesk-trace.log");
}
