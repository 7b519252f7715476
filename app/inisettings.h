#ifndef INISETTINGS_H
#define INISETTINGS_H

#include <QString>

// Reads one value from an INI file, matching group and key names without
// regard to letter case on every platform (as the Windows INI rules do); the
// value is returned exactly. Missing file, group or key give an empty string.
QString iniValue(const QString &filePath, const QString &group, const QString &key);

#endif // INISETTINGS_H
