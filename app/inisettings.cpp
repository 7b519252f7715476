#include "inisettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextCodec>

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

// Whether the file starts with a UTF-16 byte-order mark, as Notepad's "Unicode"
// (little-endian) and "Unicode big endian" save it.
bool isUtf16(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray mark = file.read(2);
    return mark == "\xFF\xFE" || mark == "\xFE\xFF";
}

// The INI reader takes 8-bit text only: a UTF-16 file is read through a UTF-8
// copy, closed again so that the reader may open it on every system. Returns
// false when no copy can be made.
bool makeUtf8Copy(const QString &filePath, QTemporaryFile &copy)
{
    QFile file(filePath);
    // The codec takes the byte order from the mark, and drops it.
    QTextCodec *codec = QTextCodec::codecForName("UTF-16");
    if (!codec || !file.open(QIODevice::ReadOnly) || !copy.open())
        return false;
    const QByteArray utf8 = codec->toUnicode(file.readAll()).toUtf8();
    const bool written = copy.write(utf8) == utf8.size() && copy.flush();
    copy.close();
    return written;
}
} // namespace

QString iniValue(const QString &filePath, const QString &group, const QString &key)
{
    if (!isReadableAppFile(filePath, kMaxIniBytes))
        return QString();

    QTemporaryFile utf8Copy;
    QString readPath = filePath;
    if (isUtf16(filePath)) {
        if (!makeUtf8Copy(filePath, utf8Copy))
            return QString();
        readPath = utf8Copy.fileName();
    }
    QSettings settings(readPath, QSettings::IniFormat);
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
