/*
 * Runs the wait for a lost port as a small state machine. start() arms it, portsListed() begins a
 * round of tries once the port is listed, and tryOpen() either ends the wait with a signal or sets
 * the timer for another try. remember() must come first, since start() does nothing without a
 * port.
 */
#include "reconnectwait.h"

#include "reconnectdecision.h"
#include "veskLibrary.h"

#include <QTimer>

namespace {
// As Connect reads it.
constexpr int kSerialBufferSize = 64;
} // namespace

ReconnectWait::ReconnectWait(QObject *parent)
    : QObject(parent)
    , m_retry(new QTimer(this))
    , m_waiting(false)
    , m_armed(false)
    , m_triesLeft(0)
{
    m_retry->setSingleShot(true);
    m_retry->setInterval(vesk::kReopenIntervalMs);
    connect(m_retry, &QTimer::timeout, this, &ReconnectWait::tryOpen);
}

void ReconnectWait::remember(const QString &name, const QByteArray &port, const QByteArray &serial)
{
    m_name = name;
    m_port = port;
    m_serial = serial;
}

void ReconnectWait::start()
{
    if (m_port.isEmpty())
        return;
    m_waiting = true;
    m_armed = true;
    m_triesLeft = 0;
    m_retry->stop();
}

void ReconnectWait::stop()
{
    m_waiting = false;
    m_retry->stop();
}

bool ReconnectWait::isRetrying() const { return m_retry->isActive(); }

void ReconnectWait::portsListed(const QList<QByteArray> &ports)
{
    // An arrival while tries are still due changes nothing: they go on.
    if (!m_waiting || !m_armed || m_retry->isActive() || !ports.contains(m_port))
        return;
    // The first try runs at once, so eight tries have seven pauses of 250 ms: 1750 ms plus the
    // time the calls take.
    m_triesLeft = vesk::kReopenTries;
    tryOpen();
}

void ReconnectWait::portRemoved(const QString &name)
{
    if (!m_waiting || name != m_name)
        return;
    m_retry->stop();
    m_armed = true;
}

void ReconnectWait::tryOpen()
{
    if (!m_waiting)
        return;
    --m_triesLeft;
    const DeviceHandle handle = openSerial(m_port.constData());
    if (handle >= 0) {
        char buffer[kSerialBufferSize] = {};
        const int32_t result = getSerialNumber(handle, buffer, kSerialBufferSize);
        const vesk::ReturnedDevice found
            = vesk::judgeReturned(result, buffer, kSerialBufferSize, m_serial.toStdString());
        if (found == vesk::ReturnedDevice::Same) {
            // Ended before the signal, so that a receiver which starts a new wait does not have it
            // cancelled here.
            stop();
            emit reconnected(handle);
            return;
        }
        closeSerial(handle);
        if (found == vesk::ReturnedDevice::Other) {
            stop();
            emit otherDevice(QByteArray(buffer, int(qstrnlen(buffer, kSerialBufferSize))));
            return;
        }
    }
    if (m_triesLeft > 0)
        m_retry->start();
    else
        m_armed = false;
}
