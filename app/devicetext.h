#ifndef DEVICETEXT_H
#define DEVICETEXT_H

#include <QByteArray>
#include <QString>
#include <QTextCodec>

// Texts cross the device library in the local 8-bit encoding. A buffer the
// library filled to its last byte carries no NUL, so never read past it.
inline QString deviceText(const char *buffer, int size)
{
    return QString::fromLocal8Bit(buffer, static_cast<int>(qstrnlen(buffer, uint(size))));
}

// Encodes text for the library; false when a character has no local 8-bit form,
// since the codec would otherwise quietly send a substitute byte instead.
inline bool toDeviceText(const QString &text, QByteArray *bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    *bytes = QTextCodec::codecForLocale()->fromUnicode(text.constData(), text.size(), &state);
    return state.invalidChars == 0;
}

#endif // DEVICETEXT_H
