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
    QWidget *m_widget;
};

#endif // SERIALPORTCHANGEFILTER_H
