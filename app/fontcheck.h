#ifndef FONTCHECK_H
#define FONTCHECK_H

#include <QString>

// Whether a file is, byte for byte, the font this build ships (its size and
// SHA-256, known at build time). The platform's font code trusts a font's
// offsets and can crash on a file that was cut short or damaged (a broken
// table directory, or a broken cmap under Wine), so nothing else may reach it:
// a file that fails here is treated like a missing one.
bool isShippedFont(const QString &filePath, qint64 size, const char *sha256Hex);

#endif // FONTCHECK_H
