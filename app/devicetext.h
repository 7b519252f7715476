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

// Encodes text for the library; false when the text would not reach it as it
// stands: a character with no local 8-bit form, bytes that decode to another
// text, or a replacement character, which stands for bytes that could not be
// shown and would be stored as itself.
inline bool toDeviceText(const QString &text, QByteArray *bytes)
{
    return !text.contains(QChar::ReplacementCharacter) && toLocalBytes(text, bytes)
        && fromLocalBytes(bytes->constData(), bytes->size()) == text;
}

#endif // DEVICETEXT_H
