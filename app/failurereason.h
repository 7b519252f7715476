#ifndef FAILUREREASON_H
#define FAILUREREASON_H

#include <QCoreApplication>
#include <QString>

class QWidget;

// The device library's reason for a failed call, in the window's language. The
// messages themselves stay short ("连接设备失败"); the reason goes into the
// message label's tooltip and accessible description, where the mouse and a
// screen reader find it.
class FailureReason
{
    Q_DECLARE_TR_FUNCTIONS(FailureReason)

public:
    // The text for a library result code; a code the library does not have
    // still names its number.
    static QString text(int code);

    // Gives label the reason for code, or takes a reason away (clear) once
    // the message it belonged to is gone.
    static void show(QWidget *label, int code);
    static void clear(QWidget *label);
};

#endif // FAILUREREASON_H
