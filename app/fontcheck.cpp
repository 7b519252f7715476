#include "fontcheck.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

bool isShippedFont(const QString &filePath, qint64 size, const char *sha256Hex)
{
    // The size first: a file cut short or replaced is turned away unread.
    QFile file(filePath);
    if (size < 0 || !file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return hash.result().toHex() == QByteArray(sha256Hex);
}
