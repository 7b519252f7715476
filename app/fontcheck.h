#ifndef FONTCHECK_H
#define FONTCHECK_H

#include <QString>

// Whether a TrueType/OpenType font file, or a collection of them, has a sound
// table directory: sane counts, and every font, directory and table inside the
// file. Only the directory is read, not the tables. The font code of the
// platform trusts these offsets and can crash on a file that was cut short or
// damaged, so a file that fails here is treated like a missing one.
bool hasSoundFontDirectory(const QString &filePath);

// Whether a file is, byte for byte, the font this build ships (its size and
// SHA-256, known at build time). The platform's font code can crash on a font
// whose directory is sound but whose tables are damaged (a broken cmap under
// Wine), so nothing else may reach it.
bool isShippedFont(const QString &filePath, qint64 size, const char *sha256Hex);

#endif // FONTCHECK_H
