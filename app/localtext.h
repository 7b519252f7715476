#ifndef LOCALTEXT_H
#define LOCALTEXT_H

#include <QByteArray>
#include <QString>

// The system's local 8-bit encoding, in which texts cross the device library.
// One implementation per OS: Qt's own codec cannot tell on every system whether
// a character has a local form.

// Decodes size bytes (the caller cuts them at the first NUL).
QString fromLocalBytes(const char *bytes, int size);

// Encodes text; false, with bytes undefined, when a character has no form in
// the local encoding, since the encoder would otherwise quietly put a
// substitute byte in its place.
bool toLocalBytes(const QString &text, QByteArray *bytes);

#endif // LOCALTEXT_H
