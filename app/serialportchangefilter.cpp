// Temporary: replaced by the real per-OS sources.
#include "serialportchangefilter.h"

#include <QWidget>

SerialPortChangeFilter::SerialPortChangeFilter(QObject *window)
    : QObject(nullptr)
    , m_widget(qobject_cast<QWidget *>(window))
{
}

SerialPortChangeFilter::~SerialPortChangeFilter() = default;

bool SerialPortChangeFilter::nativeEventFilter(const QByteArray &, void *, long *)
{
    return false;
}
