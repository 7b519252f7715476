#include "messagequeue.h"

bool MessageQueue::post(const QString &text, bool lineBusy)
{
    if (!lineBusy)
        return true;
    // A trace that keeps changing while one message is up says the same thing
    // again: once is enough.
    if (m_waiting.isEmpty() || m_waiting.last() != text)
        m_waiting.append(text);
    return false;
}

QString MessageQueue::next() { return m_waiting.isEmpty() ? QString() : m_waiting.takeFirst(); }
