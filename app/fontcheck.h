#ifndef FONTCHECK_H
#define FONTCHECK_H

#include <QString>

// Whether a TrueType/OpenType font file, or a collection of them, has a sound
// table directory: sane counts, and every font, directory and table inside the
// file. Only the directory is read, not the tables. The font code of the
// platform trusts these offsets and can crash on a file that was cut short or
// damaged, so a file that fails here is treated like a missing one.
bool hasSoundFontDirectory(const QString &filePath);

#endif // FONTCHECK_H
