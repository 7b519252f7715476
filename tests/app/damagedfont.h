// Fonts damaged as an interrupted unzip or a broken copy leaves them, for the
// start-up test's font cases.
#ifndef VESK_TESTS_DAMAGEDFONT_H
#define VESK_TESTS_DAMAGEDFONT_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

inline void putBe32(QByteArray &data, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char(value >> (24 - 8 * i));
}

// The font at fontPath, damaged as an interrupted unzip or a broken copy leaves it.
// A single font is first put in a collection of one, for the collection cases.
inline QByteArray damagedFont(const QString &fontPath, const QString &damage)
{
    QFile file(fontPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray font = file.readAll();
    if (damage == QLatin1String("cut400"))
        return font.left(400);
    if (damage == QLatin1String("half"))
        return font.left(font.size() / 2);
    const bool collection = font.startsWith("ttcf");
    if (damage == QLatin1String("tables")) {
        // The first font's table count.
        const int at = collection ? int(qFromBigEndian<quint32>(font.constData() + 12)) : 0;
        font[at + 4] = char(0xFF);
        font[at + 5] = char(0xFF);
        return font;
    }
    if (damage.startsWith(QLatin1String("table:"))) {
        // A table's data zeroed (its directory stays sound): "table:cmap".
        const QByteArray tag = damage.mid(6).toLatin1();
        const int at = collection ? int(qFromBigEndian<quint32>(font.constData() + 12)) : 0;
        const int tables = qFromBigEndian<quint16>(font.constData() + at + 4);
        for (int i = 0; i < tables; ++i) {
            const char *record = font.constData() + at + 12 + 16 * i;
            if (QByteArray(record, 4) != tag)
                continue;
            const int offset = int(qFromBigEndian<quint32>(record + 8));
            const int length = int(qFromBigEndian<quint32>(record + 12));
            font.replace(offset, length, QByteArray(length, '\0'));
            return font;
        }
        return QByteArray();
    }
    if (!collection)
        font.prepend(QByteArray::fromHex("74746366000100000000000100000010"));
    if (damage == QLatin1String("fonts"))
        putBe32(font, 8, 0x7fffffff);
    else if (damage == QLatin1String("offset"))
        putBe32(font, 12, quint32(font.size()) + 4096);
    return font;
}

#endif
