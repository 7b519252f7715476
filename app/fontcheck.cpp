#include "fontcheck.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

namespace {
// 'ttcf': the file is a collection with a list of fonts.
constexpr quint32 kCollectionTag = 0x74746366;
constexpr qint64 kCollectionHeaderSize = 12;
constexpr qint64 kFontOffsetSize = 4;
constexpr qint64 kFontHeaderSize = 12;
constexpr qint64 kTableRecordSize = 16;
// Far above any real file (collections hold a few fonts, a font a few dozen
// tables), yet small enough that reading the directory stays cheap.
constexpr quint32 kMaxFonts = 64;
constexpr quint32 kMaxTables = 512;

quint32 be32(const QByteArray &data, int at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

quint16 be16(const QByteArray &data, int at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData()) + at;
    return quint16(p[0] << 8 | p[1]);
}

// Reads exactly size bytes at offset, which must lie inside the file.
bool readAt(QFile &file, qint64 offset, qint64 size, QByteArray &out)
{
    if (offset < 0 || size < 0 || offset > file.size() || size > file.size() - offset)
        return false;
    if (!file.seek(offset))
        return false;
    out = file.read(size);
    return out.size() == size;
}

bool isFontVersion(quint32 version)
{
    // TrueType 1.0, CFF ('OTTO'), Apple TrueType ('true'), PostScript ('typ1').
    return version == 0x00010000 || version == 0x4F54544F || version == 0x74727565
        || version == 0x74797031;
}

bool hasSoundFont(QFile &file, qint64 offset)
{
    QByteArray header;
    if (!readAt(file, offset, kFontHeaderSize, header) || !isFontVersion(be32(header, 0)))
        return false;
    const quint16 tables = be16(header, 4);
    if (tables == 0 || tables > kMaxTables)
        return false;
    QByteArray records;
    if (!readAt(file, offset + kFontHeaderSize, tables * kTableRecordSize, records))
        return false;
    for (int i = 0; i < tables; ++i) {
        const qint64 tableOffset = be32(records, i * kTableRecordSize + 8);
        const qint64 length = be32(records, i * kTableRecordSize + 12);
        if (tableOffset > file.size() || length > file.size() - tableOffset)
            return false;
    }
    return true;
}
} // namespace

bool hasSoundFontDirectory(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray header;
    if (!readAt(file, 0, kCollectionHeaderSize, header))
        return false;
    if (be32(header, 0) != kCollectionTag)
        return hasSoundFont(file, 0);
    const quint32 fonts = be32(header, 8);
    if (fonts == 0 || fonts > kMaxFonts)
        return false;
    QByteArray offsets;
    if (!readAt(file, kCollectionHeaderSize, fonts * kFontOffsetSize, offsets))
        return false;
    for (quint32 i = 0; i < fonts; ++i) {
        if (!hasSoundFont(file, be32(offsets, int(i * kFontOffsetSize))))
            return false;
    }
    return true;
}

bool isShippedFont(const QString &filePath, qint64 size, const char *sha256Hex)
{
    QFile file(filePath);
    if (size < 0 || !file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return hash.result().toHex() == QByteArray(sha256Hex);
}
