#ifndef INISETTINGS_H
#define INISETTINGS_H

#include <QString>

// Reads one value from an INI file, matching group and key names without
// regard to letter case on every platform (as the Windows INI rules do); the
// value is returned exactly. Missing file, group or key give an empty string.
QString iniValue(const QString &filePath, const QString &group, const QString &key);

// Whether a file beside the program may be read at start-up: a regular file
// (after links) of at most maxBytes. Anything else, a FIFO, a device, a
// directory or a huge file, could stall start-up or exhaust memory.
bool isReadableAppFile(const QString &filePath, qint64 maxBytes);

#endif // INISETTINGS_H
