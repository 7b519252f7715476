#ifndef DEVICETEXT_H
#define DEVICETEXT_H

#include "localtext.h"

#include <QByteArray>
#include <QString>

// Texts cross the device library in the local 8-bit encoding. A buffer the
// library filled to its last byte carries no NUL, so never read past it.
inline QString deviceText(const char *buffer, int size)
{
    return fromLocalBytes(buffer, static_cast<int>(qstrnlen(buffer, uint(size))));
}

// Encodes text for the library; false when a character has no local 8-bit form.
inline bool toDeviceText(const QString &text, QByteArray *bytes)
{
    return toLocalBytes(text, bytes);
}

#endif // DEVICETEXT_H
