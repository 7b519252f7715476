// Windows: every top-level window receives the device-change broadcasts, so
// the filter only has to pick the ones sent to its own window.
#include "devicechangemessage.h"
#include "serialportchangefilter.h"

#include <QWidget>

#include <windows.h>

void SerialPortChangeFilter::startWatching()
{
    // Broadcasts need no registration.
}

void SerialPortChangeFilter::stopWatching() { }

bool SerialPortChangeFilter::nativeEventFilter(
    const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(eventType)
    Q_UNUSED(result)
    if (!m_widget || !message)
        return false;

    const MSG *msg = static_cast<const MSG *>(message);
    DeviceChangeMessage decoded;
    decoded.message = msg->message;
    decoded.window = reinterpret_cast<std::uintptr_t>(msg->hwnd);
    decoded.wParam = static_cast<std::uintptr_t>(msg->wParam);
    decoded.lParam = reinterpret_cast<const void *>(msg->lParam);

    // internalWinId() does not create a native window as a side effect; a
    // window without one yet cannot be the target.
    const auto watched = static_cast<std::uintptr_t>(m_widget->internalWinId());
    const PortChange change = decodeDeviceChange(decoded, watched);
    switch (change.kind) {
    case PortChange::Inserted:
        reportInserted();
        break;
    case PortChange::Removed:
        reportRemoved(change.portName);
        break;
    case PortChange::None:
        break;
    }
    return false;
}
