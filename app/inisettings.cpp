#include "inisettings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {
// The file holds one key. Anything far larger is not ours to parse and would
// only stall start-up.
constexpr qint64 kMaxIniBytes = 1024 * 1024;

QString findName(const QStringList &names, const QString &wanted)
{
    for (const QString &name : names) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    }
    return QString();
}
} // namespace

QString iniValue(const QString &filePath, const QString &group, const QString &key)
{
    if (!isReadableAppFile(filePath, kMaxIniBytes))
        return QString();

    QSettings settings(filePath, QSettings::IniFormat);
    const QString groupName = findName(settings.childGroups(), group);
    if (groupName.isEmpty())
        return QString();

    settings.beginGroup(groupName);
    const QString keyName = findName(settings.childKeys(), key);
    const QString value = keyName.isEmpty() ? QString() : settings.value(keyName).toString();
    settings.endGroup();
    return value;
}

bool isReadableAppFile(const QString &filePath, qint64 maxBytes)
{
    const QFileInfo info(filePath);
    return info.isFile() && info.size() <= maxBytes;
}
