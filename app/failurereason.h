#ifndef FAILUREREASON_H
#define FAILUREREASON_H

#include <QByteArray>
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
    // The same for a failure to open port (the library's name for it): a
    // denied one names its node's owner, group and mode, which say who may
    // open it; the dialout group is named only when it is the port's.
    static QString text(int code, const QByteArray &port);

    // Gives label the reason for code (on port, when opening it failed), or
    // takes a reason away (clear) once the message it belonged to is gone.
    static void show(QWidget *label, int code, const QByteArray &port = QByteArray());
    static void clear(QWidget *label);
};

#endif // FAILUREREASON_H
