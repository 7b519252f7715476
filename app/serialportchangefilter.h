#ifndef SERIALPORTCHANGEFILTER_H
#define SERIALPORTCHANGEFILTER_H

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

class QWidget;

// Turns the system's serial-port arrival and removal notifications into two
// signals. On Windows they come as WM_DEVICECHANGE broadcasts to the watched
// window; elsewhere a watcher of the port folders stands in for them.
class SerialPortChangeFilter : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit SerialPortChangeFilter(QObject *window);
    ~SerialPortChangeFilter() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    void signal_serialPortInserted();
    void signal_serialPortRemoved(QString name);

private:
    // Log and emit; shared by every system's source of events.
    void reportInserted();
    void reportRemoved(const QString &name);

    // The system's own event source, one implementation per OS.
    void startWatching();
    void stopWatching();

    QWidget *m_widget;

    // State of the watcher where the system has no broadcasts (opaque here).
    struct PortWatch;
    PortWatch *m_portWatch = nullptr;
};

#endif // SERIALPORTCHANGEFILTER_H
