#include "localtext.h"

#include <QTextCodec>

QString fromLocalBytes(const char *bytes, int size)
{
    return QTextCodec::codecForLocale()->toUnicode(bytes, size);
}

bool toLocalBytes(const QString &text, QByteArray *bytes)
{
    // The codecs here count what they could not encode.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    *bytes = QTextCodec::codecForLocale()->fromUnicode(text.constData(), text.size(), &state);
    return state.invalidChars == 0;
}
