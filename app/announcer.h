#ifndef ANNOUNCER_H
#define ANNOUNCER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QWidget;

// What a screen reader says of the results a window shows, and the one way it
// is made to say it. The parts of a result that arrive in one go (a message,
// its reason, the lamp, the values read after Connect) are spoken as one
// utterance once the slot that made them has returned: each result is heard
// once, and a message replaced in the same go (removal after its Disconnect)
// is not heard at all.
//
// Each utterance is a notification that appears in the window's status bar:
// Orca speaks it as it stands, with no role before it, wherever the focus is.
// (Qt 5 tells a changed name or description without its text, which Orca
// cannot speak.)
class Announcer : public QObject
{
    Q_OBJECT

public:
    // statusBar: the strip that holds the window's messages, shown to screen
    // readers as its status bar; messageLine: the label whose text, with the
    // reason a failure gives it as its description (FailureReason), every
    // message says.
    Announcer(QWidget *statusBar, QLabel *messageLine, QObject *parent = nullptr);

    // The message line has a new text (and maybe a reason).
    void messageShown();
    // The connection lamp now says state; spoken only when that changed.
    void lampChanged(const QString &state);
    // The values Connect read from the device.
    void deviceRead(int position, const QString &firmware, const QString &serial);
    // The serial number the service window read.
    void serialRead(const QString &serial);
    // The position, or the lamp's state while none is read, as asked for.
    void position(bool known, int position);
    // Speaks the entry the user moves to in combo, with its list closed
    // (Qt's combo box tells no screen reader of it).
    void followChoices(QComboBox *combo);

    // What the lamp says, for its description and for speech (LampState).
    static QString lampText(int lampState);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void add(const QString &part);
    void speak();

    QWidget *m_statusBar;
    QLabel *m_messageLine;
    QStringList m_parts;
    bool m_messagePending;
    // Whether the window has been active since it was made.
    bool m_windowShownBefore;
    QString m_lampState;
    QPointer<QWidget> m_last;
};

#endif // ANNOUNCER_H
