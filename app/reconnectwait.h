#ifndef RECONNECTWAIT_H
#define RECONNECTWAIT_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

// Once the connected port is removed, waits for a port of the same name to
// come back and connects again if it holds the same device (the serial number
// it gave at Connect). No widgets: the window drives it and shows the results.
//
// Every try is one openSerial on the user-interface thread; tries that fail
// are repeated on a timer, never in a loop that blocks.
class ReconnectWait : public QObject
{
    Q_OBJECT

public:
    explicit ReconnectWait(QObject *parent = nullptr);

    // The device now connected: its port (as shown and as the library names
    // it) and the serial number it gave.
    void remember(const QString &name, const QByteArray &port, const QByteArray &serial);
    // A serial number written to the connected device and confirmed.
    void setSerial(const QByteArray &serial) { m_serial = serial; }

    // The connected port went: wait for it.
    void start();
    // Disconnect, or a Connect to any port: the wait ends.
    void stop();

    bool isWaiting() const { return m_waiting; }
    // Whether a try that failed is to be repeated.
    bool isRetrying() const;
    const QString &name() const { return m_name; }
    const QByteArray &port() const { return m_port; }
    const QByteArray &serial() const { return m_serial; }

    // The port list after an arrival. Holding the awaited port, that port is
    // opened and its serial number read; a failed try is repeated a few
    // times over the next two seconds, then the wait goes on for the port's
    // next arrival.
    void portsListed(const QList<QByteArray> &ports);
    // A port went. The awaited one going again ends its tries: the next
    // arrival of it is tried afresh.
    void portRemoved(const QString &name);

signals:
    // The same device is back: handle is open and now the caller's. The wait
    // has ended.
    void reconnected(int handle);
    // Another device came back under the name; its port has been closed
    // again and the wait has ended.
    void otherDevice(const QByteArray &serial);

private:
    void tryOpen();

    QTimer *m_retry;
    QString m_name;
    QByteArray m_port;
    QByteArray m_serial;
    bool m_waiting;
    // Whether the awaited port's arrival is to be tried; not once its tries
    // have run out, until it goes and comes back.
    bool m_armed;
    int m_triesLeft;
};

#endif // RECONNECTWAIT_H
