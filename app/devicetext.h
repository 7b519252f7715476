#ifndef DEVICETEXT_H
#define DEVICETEXT_H

#include "localtext.h"
#include "veskLibrary.h"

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

// The library's port list: the names joined by commas, without the NUL. Asked
// with firstSize bytes first; a list that does not fit (many ports, long names)
// is asked again with twice the buffer, up to maxSize. False when it cannot be
// read, so that a passing failure is not taken for an empty list.
inline bool readPortListBytes(int firstSize, int maxSize, QByteArray *list)
{
    for (int size = firstSize; size <= maxSize; size *= 2) {
        QByteArray buffer(size, '\0');
        const int32_t result = listPorts(buffer.data(), size);
        if (result == VESK_E_BUFFER_TOO_SMALL)
            continue;
        if (result < 0)
            return false;
        *list = buffer.left(int(qstrnlen(buffer.constData(), uint(size))));
        return true;
    }
    return false;
}

#endif // DEVICETEXT_H
