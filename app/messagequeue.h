#ifndef MESSAGEQUEUE_H
#define MESSAGEQUEUE_H

#include <QString>
#include <QStringList>

// Notices the user must not miss (the trace's state, a problem with the
// command line) share the message line with the results of what the user
// does. A notice never takes the line from a message that still has its time
// there: it waits, and shows once the line has cleared, for its own full time.
// At start-up two notices can come at once; each is shown, one after the other.
class MessageQueue
{
public:
    // lineBusy: another message is still on the line for its time. True when
    // text is to be shown now; otherwise it waits for next().
    bool post(const QString &text, bool lineBusy);

    // The line has cleared: the oldest waiting notice, taken off the queue,
    // or an empty string when none waits.
    QString next();

private:
    QStringList m_waiting;
};

#endif // MESSAGEQUEUE_H
