#ifndef ELIDEDTEXT_H
#define ELIDEDTEXT_H

#include <QString>

class QLabel;

// Shows text in label whole when it fits, else cut at the label's edge and
// ended with "…": a value cut mid-glyph would read as a complete, shorter one.
// The label's tooltip and accessible name keep the whole text, for the mouse
// and for a screen reader. The cut is made again when the label's width or
// font changes. An empty text clears all three.
void setElidedText(QLabel *label, const QString &text);

// pattern with %1 replaced by part, for a text from outside (a command-line
// argument) named in a message shown in label: control characters, which would
// break the line, are shown as "?", and part is cut with "…" so that the whole
// message fits the label's width.
QString fittedMessage(const QLabel *label, const QString &pattern, const QString &part);

#endif // ELIDEDTEXT_H
