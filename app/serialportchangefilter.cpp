#include "serialportchangefilter.h"

#include <QDebug>
#include <QWidget>

SerialPortChangeFilter::SerialPortChangeFilter(QObject *window)
    : QObject(nullptr)
    , m_widget(qobject_cast<QWidget *>(window))
{
    if (!m_widget)
        return;
    // The filter may outlive its window by mistake; it must then stop asking
    // the window for its native handle instead of touching a dead object.
    connect(m_widget, &QObject::destroyed, this, [this] {
        m_widget = nullptr;
        stopWatching();
    });
    startWatching();
}

SerialPortChangeFilter::~SerialPortChangeFilter() { stopWatching(); }

void SerialPortChangeFilter::reportInserted()
{
    qDebug() << __LINE__ << "串口连接";
    emit signal_serialPortInserted();
}

void SerialPortChangeFilter::reportRemoved(const QString &name)
{
    qDebug() << __LINE__ << "串口断开" << name;
    emit signal_serialPortRemoved(name);
}
